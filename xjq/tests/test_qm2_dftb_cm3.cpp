// CM3 charges with hand-made parameter tables: the Mayer bond order of H2 is one, the charges
// keep the Mulliken sum, a pair given in the reversed order negates the correction, one element
// type reads nothing, a pair found only past the searched lines is not found, and the charge
// report shows both columns.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "xjq/qm2_dftb_cm3.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/tests/dftb_scc_region.h"
#include "xjq/tests/dftb_test_outcome.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::Scc_setup;

// Fixture that gives each test its own temporary directory. A test first calls load(), whose
// status -1 means the loading ran through, then cm3() for the corrected charges. The region lives
// in module globals, so a test that loads twice must release it between the loads; TearDown
// releases the last one.
class Dftb_cm3 : public testing::Temp_dir_test {
protected:
    // Loads the region with the CM3 table text in its parameter directory.
    dftb_test::Outcome load(const Scc_setup& c, const std::string& table, const std::string& tag) {
        const std::string dir = path(tag);
        std::filesystem::create_directories(dir);
        // An empty table text leaves the file absent, which is how the missing-file case is made.
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the loader runs.
        if (!table.empty())
            std::ofstream(dir + "/CM3_PARAMETERS.DAT") << table;
        dftb_test::prepare_scc_region(c, dir);
        // Must be set before the parameters are loaded, since the loader acts on it. It is a
        // global, so TearDown clears it again for later tests.
        qmmm_module::qmmm_nml.dftb_chg = 1;
        return dftb_test::run([] { qm2_dftb_load::qm2_dftb_load_params(0); });
    }
    std::vector<double> cm3() {
        // Run for its side effect: the converged SCC step leaves in scf_mchg the Mulliken charges
        // that the correction starts from.
        dftb_test::scc_energy();
        const auto& q = qmmm_module::qm2_struct.scf_mchg;
        const auto n = static_cast<std::size_t>(q.size());
        std::vector<double> out(n);
        qm2_dftb_cm3::qm2_dftb_cm3({q.data(), n}, out);
        return out;
    }
    void TearDown() override {
        qmmm_module::qmmm_nml.dftb_chg = 0;
        dftb_test::release_scc_region();
        Temp_dir_test::TearDown();
    }
};

const std::vector<double> water = {0, 0, 0, 0.96, 0.05, 0, -0.27, 0.91, 0.1};

// C-N lines match no pair in these molecules, so they only push the wanted line further down the
// table.
std::string filler(int lines) {
    std::string t;
    for (int k = 0; k < lines; ++k)
        t += "C   N     0.010000   0.020000\n";
    return t;
}

TEST_F(Dftb_cm3, HydrogenMoleculeHasBondOrderOneAndNoCorrection) {
    const auto o = load({{1, 1}, {0, 0, 0, 0.74, 0, 0}}, "", "h2");
    // One type: nothing read, so no file is needed beyond its existence check.
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("*     !! A FILE NEEDED BY DFTB WAS NOT FOUND !!    *"),
              std::string::npos);
    dftb_test::release_scc_region();
    // The text could not be parsed as a pair line, yet the load succeeds: with a single element
    // type the file has to exist but its content is not used.
    ASSERT_EQ(load({{1, 1}, {0, 0, 0, 0.74, 0, 0}}, "not read\n", "h2b").status, -1);
    const std::vector<double> q = cm3();
    // One-based, column-major index: element (1, 2) of a 2 x 2 matrix is 1 + 2 * (2 - 1) = 3.
    EXPECT_NEAR(m::cm3.cm3_bond_order(1 + 2 * 1), 1.0, 1e-12);
    EXPECT_NEAR(q[0], 0.0, 1e-12);
    EXPECT_NEAR(q[1], 0.0, 1e-12);
}

TEST_F(Dftb_cm3, SumKeptAndReversedPairNegates) {
    const std::string forward = filler(3) + "O   H     0.123456  -0.054321\n";
    const std::string reversed = filler(3) + "H   O     0.123456  -0.054321\n";
    ASSERT_EQ(load({{8, 1, 1}, water}, forward, "f").status, -1);
    // The tables are indexed by element type, not by atom, so the leading dimension is 2 although
    // water has three atoms.
    EXPECT_DOUBLE_EQ(m::cm3.cm3_d(1 + 2 * 1), 0.123456); // (O, H)
    EXPECT_DOUBLE_EQ(m::cm3.cm3_c(2 + 2 * 0), 0.054321); // (H, O) negated
    const std::vector<double> a = cm3();
    std::vector<double> mull(3);
    double sum_m = 0, sum_a = 0;
    for (int i = 0; i < 3; ++i) {
        mull[i] = qmmm_module::qm2_struct.scf_mchg(i + 1);
        sum_m += mull[i];
        sum_a += a[i];
    }
    EXPECT_NEAR(sum_a, sum_m, 1e-12);
    // Guards the sum check above: a correction of zero would also keep the sum.
    EXPECT_GT(std::abs(a[0] - mull[0]), 1e-3);
    dftb_test::release_scc_region();
    ASSERT_EQ(load({{8, 1, 1}, water}, reversed, "r").status, -1);
    const std::vector<double> b = cm3();
    // The Mulliken charges of the first load serve for both, because the geometry is the same and
    // only the pair order in the table differs.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(b[i] - mull[i], -(a[i] - mull[i]), 1e-12) << i;
}

TEST_F(Dftb_cm3, SearchLimits) {
    const struct {
        const char* name;
        std::string table;
        int status;
        const char* text;
    } cases[] = {
        {"on line 15", filler(14) + "O   H     0.1         0.2\n" + filler(5), -1,
         "|   O  (  1)   H  (  2)     0.100000     0.200000"},
        {"only on line 16", filler(15) + "O   H     0.1         0.2\n", 1,
         " CM3 parameters for bond between atoms O and H not found."},
        {"end of file first", filler(4), 1, "End of file!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = load({{8, 1}, {0, 0, 0, 0.97, 0, 0}}, c.table, c.name);
        EXPECT_EQ(o.status, c.status) << o.out;
        EXPECT_NE(o.out.find(c.text), std::string::npos) << o.out;
        dftb_test::release_scc_region();
    }
}

TEST_F(Dftb_cm3, ChargeReportShowsBothColumns) {
    ASSERT_EQ(load({{8, 1, 1}, water}, "O   H     0.123456  -0.054321\n", "p").status, -1);
    const std::vector<double> q = cm3();
    const auto& mull = qmmm_module::qm2_struct.scf_mchg;
    const std::vector<int> zs = {8, 1, 1};
    const auto o = dftb_test::run([&] { qm2_print_charges(3, 1, 3, {mull.data(), 3}, zs); });
    EXPECT_NE(o.out.find("  Atom    Element       Mulliken Charge       CM3 Charge\n"),
              std::string::npos)
        << o.out;
    // The expected row is built with ffmt from the same charges, so the check covers column order
    // and spacing as well as the values, rounded to three decimals.
    EXPECT_NE(o.out.find(ffmt::format("(\" \",i5,\"      \",A2,\"        \",F14.3,\"    \",F14.3)",
                                      {1, "O ", mull(1), q[0]})),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(" Total Charges: "), std::string::npos);
}

} // namespace
} // namespace kestro
