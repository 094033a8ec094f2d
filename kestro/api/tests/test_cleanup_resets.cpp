// The library clean-up rearms the first-call state of the output writers: the energy-file header
// and the overwrite status of the first restart of the next run.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/output/mdeng.h"
#include "kestro/output/restart_writers.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::Api_test;

void set_up() {
    const std::vector<double> x = testing::restart_coordinates("ala2_gas");
    const auto r = testing::setup_captured(testing::name_field(testing::topology_of("ala2_gas")), x,
                                           testing::gas_input());
    ASSERT_EQ(r.ierr, 0) << r.out << r.err;
}

std::string energy_record() {
    testing::Unit_capture file(15);
    const state::State_rec ener;
    const std::array<double, 3> onefac{1, 1, 1};
    mdeng(15, 1, 0.0, ener, onefac, 0, 0);
    return file.text();
}

TEST_F(Api_test, CleanupRearmsTheEnergyHeaderAndTheFirstRestart) {
    set_up();
    energy_record();
    EXPECT_EQ(energy_record().substr(0, 3), "L0 "); // a data record: the header is done
    ext_kestro_cleanup_();
    set_up();
    EXPECT_NE(energy_record().find("Nsteps"), std::string::npos);

    const std::string dir = testing::temp_path("cleanup");
    std::filesystem::create_directories(dir);
    file_io_dat::restrt = dir + "/md.rst";
    file_io_dat::owrite = "N";
    file_io_dat::ntwr = 1;
    const std::vector<double> x(9, 1.0), v(9, 0.0);
    mdwrit(1, 3, 1, 0, x, v, 0.0, 300, 7, 0);
    mdwrit(2, 3, 1, 0, x, v, 0.0, 300, 7, 0); // a later restart of the run reopens the file
    ext_kestro_cleanup_();
    set_up();
    {
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([&] { mdwrit(1, 3, 1, 0, x, v, 0.0, 300, 7, 0); }), 1);
        EXPECT_NE(log.text().find("exists (use -O to overwrite)"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kestro
