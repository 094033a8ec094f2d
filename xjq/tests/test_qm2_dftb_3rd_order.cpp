// Third-order parameters: the group read from the option file and from files of the parameter
// directory or of the user's naming, its refusals, and the built-in dU/dq table of the DFTB3
// method with its report and its stop for elements it lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_3rd_order.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/tests/dftb_test_outcome.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using namespace qm2_dftb_3rd_order;

using dftb_test::Outcome;
using dftb_test::run;

// Gives the tests a loaded C, H, H region with parameter files in a scratch folder. The DFTB data
// are global, so they are released before and after a test to keep one from seeing the arrays of
// another.
class Dftb_third_order : public ::testing::Test {
protected:
    void SetUp() override {
        dftb_test::release();
        // The files for C and H have to exist before the region is loaded from the same folder.
        dftb_test::write_set(folder.path(), {6, 1});
        dftb_test::region({6, 1, 1}, folder.path());
        const Outcome o = run([] { qm2_dftb_load::qm2_dftb_load_params(1); });
        // A status of -1 means the call returned instead of stopping the program. If loading
        // fails, the test body is not run.
        ASSERT_EQ(o.status, -1) << o.out;
        // The slash is needed because file names are appended directly to this path.
        skroot = folder.path() + "/";
    }
    void TearDown() override { dftb_test::release(); }
    // The option is taken from the global namelist record, so it is set just before the call. The
    // 3 is the number of atoms in the region.
    Outcome read(const std::string& option) {
        qmmm_module::qmmm_nml.dftb_3rd_order = option;
        return run([&] { qm2_dftb_read_3rd_order(3, skroot); });
    }
    testing::Scratch_folder folder{"dftb3rd"};
    m::Path skroot;
};

const std::string group = " &dftb_3rd_order\n gaussian_d0 = 1.5, gaussian_g0 = 0.25,\n"
                          " gaussian_q0 = -2.125, hubbard_deriv(1) = -0.1857,\n"
                          " hubbard_deriv(6) = -0.1492, debug_print = .true.\n /\n";

// Elements that the group does not name must read as zero, here checked at 8 and at 100, the
// highest index accepted.
void expect_values() {
    const auto& s = m::dftb_3rd_order_str;
    EXPECT_EQ(s.gaussian_d0, 1.5);
    EXPECT_EQ(s.gaussian_g0, 0.25);
    EXPECT_EQ(s.gaussian_q0, -2.125);
    EXPECT_EQ(s.hubbard_deriv(1), -0.1857);
    EXPECT_EQ(s.hubbard_deriv(6), -0.1492);
    EXPECT_EQ(s.hubbard_deriv(8), 0.0);
    EXPECT_EQ(s.hubbard_deriv(100), 0.0);
    EXPECT_EQ(s.debug_print, 1);
}

TEST_F(Dftb_third_order, GroupFromTheDirectoryFilesAndAnyPath) {
    for (const char* t : {"PA", "PR"}) {
        SCOPED_TRACE(t);
        const std::string file = skroot.str() + "DFTB_3RD_ORDER_" + t + ".DAT";
        // The leading line shows that text before the group is skipped. The temporary stream
        // closes at the end of the statement, so the file is complete when it is read.
        std::ofstream(file) << "a comment line\n" << group;
        const Outcome o = read(t);
        ASSERT_EQ(o.status, -1) << o.out;
        expect_values();
        // Derivatives are listed per atom, so hydrogen appears twice, and three decimals turn
        // -0.1857 into -0.186. The table itself keeps the full value.
        EXPECT_EQ(o.out, " \nQMMM: 3rd Order SCC-DFTB\nQMMM: ------------------\n"
                         "QMMM: Reading 3rd Order parameters from file:\n|      " +
                             file +
                             "\n \n\nQMMM: Gaussian Parameters:\n"
                             "QMMM:          D0 =       1.500\n"
                             "QMMM:          g0 =       0.250\n"
                             "QMMM:          q0 =      -2.125\n\n"
                             "QMMM: Hubbard Derivatives:\n"
                             "QMMM:      1  ( 6) C     -0.149\n"
                             "QMMM:      2  ( 1) H     -0.186\n"
                             "QMMM:      3  ( 1) H     -0.186\n");
    }
    // An option that is not one of the keywords is used as the path itself, without the parameter
    // directory in front.
    const std::string own = folder.path() + "/mine.in";
    std::ofstream(own) << group;
    const Outcome o = read(own);
    ASSERT_EQ(o.status, -1) << o.out;
    expect_values();
}

TEST_F(Dftb_third_order, GroupFromTheOptionFile) {
    // READ takes the group from unit 5 and has to pass over the cntrl group in front of it. The
    // mdin name set below is expected in the report.
    testing::Unit_input mdin(5, "title\n &cntrl\n /\n" + group);
    file_io_dat::mdin = "run.in";
    const Outcome o = read("READ");
    ASSERT_EQ(o.status, -1) << o.out;
    expect_values();
    EXPECT_NE(o.out.find("|      run.in\n"), std::string::npos) << o.out;
}

TEST_F(Dftb_third_order, Refusals) {
    const std::string r = " KESTRO BOMB in subroutine qm2_dftb_read_3rd_order\n";
    const std::string nofile = folder.path() + "/absent.dat";
    // An empty text means that no file is written, which the missing-file case uses with a path
    // that does not exist.
    struct Case {
        const char* name;
        std::string text; // written to bad.in
        std::string option;
        std::string head; // unit 6 from the routine line on
    };
    const std::string bad = folder.path() + "/bad.in";
    // A Gaussian value left out is refused by name rather than taken as zero, while a wrong key or
    // an index above 100 ends as a read error.
    const Case cases[] = {
        {"missing file", "", nofile, r + " Could not find the file:\n " + nofile + "\n"},
        {"no group", " &qmmm\n /\n", bad,
         r + " Could not find the \"dftb_3rd_order\" namelist in the file:\n " + bad + "\n"},
        {"no q0", " &dftb_3rd_order gaussian_d0 = 1, gaussian_g0 = 2 /\n", bad,
         r + " The dftb_3rd_order group gives no finite gaussian_q0 in:\n " + bad + "\n"},
        {"no d0", " &dftb_3rd_order gaussian_q0 = 1, gaussian_g0 = 2 /\n", bad,
         r + " The dftb_3rd_order group gives no finite gaussian_d0 in:\n " + bad + "\n"},
        {"unknown key", " &dftb_3rd_order gaussian_x0 = 1 /\n", bad,
         " error in reading namelist dftb_3rd_order\n"},
        {"index beyond 100", " &dftb_3rd_order hubbard_deriv(101) = 1 /\n", bad,
         " error in reading namelist dftb_3rd_order\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty())
            std::ofstream(bad) << c.text;
        const Outcome o = read(c.option);
        EXPECT_EQ(o.status, 1);
        // Other output may come before the message, so its first 20 characters locate it and the
        // full length is compared from there. The assertion that follows keeps substr from being
        // called with npos.
        const std::size_t at = o.out.find(c.head.substr(0, 20));
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(at, c.head.size()), c.head);
    }
}

TEST(Dftb3_parameters, BuiltInTableReportAndStop) {
    dftb_test::release();
    // Six types for seven atoms: the two hydrogens share type 2. No fixture is used here, so the
    // records are sized and freed by the test itself.
    dftb_test::size_records(6, 7, true);
    const std::vector<std::int32_t> z = {8, 1, 1, 11, 19, 17, 35}, izp = {1, 2, 2, 3, 4, 5, 6};
    const Outcome o = run([&] { qm2_dftb_get_dftb3_parameters(0, 7, 6, izp, z); });
    ASSERT_EQ(o.status, -1) << o.out;
    // This report goes by type, so hydrogen is printed once, and uhder(3) below is sodium, the
    // third type.
    EXPECT_EQ(o.out, " \nQMMM: Hubbard Derivatives dU/dq:\n"
                     "QMMM:   O    -0.157500\nQMMM:   H    -0.185700\nQMMM:   Na   -0.045400\n"
                     "QMMM:   K    -0.033900\nQMMM:   Cl   -0.069700\nQMMM:   Br   -0.057300\n\n"
                     "QMMM: zeta =   4.000000\n");
    EXPECT_EQ(m::zeta, 4.0);
    EXPECT_EQ(m::uhder(3), -0.0454);
    const std::vector<std::int32_t> zsi = {14, 1};
    const std::vector<std::int32_t> izpsi = {1, 2};
    // Silicon has no entry in the table, so the routine stops and names the element instead of
    // going on with a zero derivative.
    const Outcome si = run([&] { qm2_dftb_get_dftb3_parameters(1, 2, 2, izpsi, zsi); });
    EXPECT_EQ(si.status, 1);
    EXPECT_EQ(si.out, " KESTRO BOMB in subroutine qm2_dftb_get_dftb3_parameters\n"
                      " Hubbard derivative dU/dq not found.\n Element Si not supported.\n");
    // A zero marks an element without a value. Counting the others guards the table against lost
    // or extra entries, and 87 shows that a number past the counted range also gives zero.
    int supported = 0;
    for (int k = 1; k <= 86; ++k)
        supported += dftb3_hubbard_derivative(k) != 0 ? 1 : 0;
    EXPECT_EQ(supported, 15);
    EXPECT_EQ(dftb3_hubbard_derivative(53), -0.0433);
    EXPECT_EQ(dftb3_hubbard_derivative(87), 0.0);
    m::qm2_dftb_deallocate();
}

} // namespace
} // namespace kestro
