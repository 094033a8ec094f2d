// The &pol_gauss keys that had no allowed values: the convergence-measure switch takes 0 or 1,
// the stored cut-offs no negative distance and the erfc tolerance only what gives the Gaussian
// radii a meaning; each refusal names the key and the value, and the edges still read.
#include <gtest/gtest.h>

#include <string>

#include "kestro/pgm/tests/pgm_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::stop_of;

std::pair<int, std::string> read_group(const std::string& keys) {
    kestro::testing::reset_pgm();
    kestro::testing::Unit_input in(5, " &pol_gauss " + keys + " /\n");
    return stop_of([] { pol_gauss_mdin::pol_gauss_read_mdin(5); });
}

TEST(PgmRanges, RefusedValuesNameTheKey) {
    const std::string tol = "must be above 0 and below 0.5641895835";
    const std::pair<std::string, std::string> cases[] = {
        {"use_average = 2", "&pol_gauss: use_average = 2 must be 0 or 1"},
        {"use_average = -1", "&pol_gauss: use_average = -1 must be 0 or 1"},
        {"ee_damped_cut = -0.1", "&pol_gauss: ee_damped_cut = -0.1 must be at least 0"},
        {"ee_gauss_cut = -1", "&pol_gauss: ee_gauss_cut = -1 must be at least 0"},
        {"erfc_tol = 0", "&pol_gauss: erfc_tol = 0 " + tol},
        {"erfc_tol = -1e-5", "&pol_gauss: erfc_tol = -1e-05 " + tol},
        {"erfc_tol = 0.6", "&pol_gauss: erfc_tol = 0.6 " + tol},
    };
    kestro::testing::reset_pgm();
    for (const auto& [keys, message] : cases) {
        SCOPED_TRACE(keys);
        const auto [status, log] = read_group(keys);
        EXPECT_EQ(status, 1);
        EXPECT_NE(log.find(message), std::string::npos) << log;
    }
    kestro::testing::reset_pgm();
}

TEST(PgmRanges, EverydayValuesAndEdgesRead) {
    const char* const cases[] = {"use_average = 0",
                                 "use_average = 1",
                                 "ee_damped_cut = 0, ee_gauss_cut = 0",
                                 "ee_damped_cut = 4.5, ee_gauss_cut = 3.12342, erfc_tol = 1e-5",
                                 "erfc_tol = 0.56",
                                 "scf_cg_niter = -3"};
    for (const char* keys : cases) {
        SCOPED_TRACE(keys);
        EXPECT_EQ(read_group(keys).first, -1);
    }
    ASSERT_EQ(read_group("use_average = 1, erfc_tol = 0.3").first, -1);
    EXPECT_EQ(pgm_ctrl_int.use_average, 1);
    EXPECT_EQ(pgm_ctrl_dbl.erfc_tol, 0.3);
    kestro::testing::reset_pgm();
}

} // namespace
