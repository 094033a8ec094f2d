// The adaptive QM/MM region update of a run without a periodic box: the coordinates are kept as
// given, their copy taken, and the regions relabelled from them.
#include "kestro/md/abfqmmm_update.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/qmmm/tests/abfqmmm_system.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace abfqmmm_test;

TEST(Abfqmmm_update, NonPeriodicRunKeepsItsCoordinates) {
    run_options::boxi.ntb = 0;
    System s;
    s.names = {"C1", "C2", "C3"};
    s.mass = {12, 12, 12};
    s.residue_pointer = {1, 2, 3, 4};
    s.residue_names = {"A", "B", "C"};
    load(s);
    label({1}, 3);
    auto& p = abfqmmm_module::abfqmmm_param;
    p.r_qm_in = p.r_qm_out = 2.0;
    user_regions();
    std::vector<double> x{0.5, 0, 0, 2.0, 0.5, 0, 9.0, 0, 0};
    const std::vector<double> given = x;
    abfqmmm_module::abfqmmm_update_qmatoms(x);
    EXPECT_EQ(x, given);
    EXPECT_EQ(std::vector<double>(p.coord.begin(), p.coord.end()), given);
    EXPECT_EQ(ids(), (Ints{3, 4, 7}));

    std::vector<double> short_x(6);
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { abfqmmm_module::abfqmmm_update_qmatoms(short_x); }), 1);
    EXPECT_EQ(log.text(), "ERROR: abfqmmm_update_qmatoms: the coordinates do not cover the 3 "
                          "atoms\n");
    p = {};
}

} // namespace
} // namespace kestro
