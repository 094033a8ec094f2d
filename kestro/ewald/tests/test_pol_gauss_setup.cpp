// The Gaussian-dipole set-up on topologies written here: the list file against text written from
// its formats, the decoded lists and radii, the section choice among look-alike titles, the
// option group, every refusal with status 1, and the units it leaves closed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/induced.h"
#include "kestro/ewald/pol_gauss.h"
#include "lib/ffmt.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace kestro {
namespace {

namespace pg = pol_gauss;
using testing::exit_status_of;
using testing::slurp;

// One topology section: the title after %FLAG, the format without its parentheses, and the data
// lines exactly as they go into the file. Bad numbers can therefore be written as plain text.
struct Section {
    std::string name, format;
    std::vector<std::string> lines;
};
using Topology = std::vector<Section>;

// Writes the sections in vector order, which lets a test place a look-alike title before or after
// the real one. A section without lines still gets its %FLAG and %FORMAT lines.
std::string text_of(const Topology& t) {
    std::string s = "%VERSION  VERSION_STAMP = V0001.000  DATE = 12/27/26  12:00:00\n";
    for (const Section& c : t) {
        s += "%FLAG " + c.name + "\n%FORMAT(" + c.format + ")\n";
        for (const std::string& l : c.lines)
            s += l + "\n";
    }
    return s;
}

// Returns the first section whose whole name matches, as a reference into the vector; adding or
// erasing sections may invalidate it, so the edits use it at once.
Section& at(Topology& t, const std::string& name) {
    for (Section& s : t)
        if (s.name == name)
            return s;
    throw std::runtime_error("no section " + name);
}

// POINTERS with natom first and the three pair counts as integers 32 to 34.
Section pointers(int natom, int n12, int n13, int n14) {
    char line4[40];
    std::snprintf(line4, sizeof line4, "%8d%8d%8d%8d", 0, n12, n13, n14);
    char line1[90];
    std::snprintf(line1, sizeof line1, "%8d%72s", natom, "");
    const std::string zeros = "       0       0       0       0       0       0       0       0"
                              "       0       0";
    return {"POINTERS", "10I8", {line1, zeros, zeros, line4}};
}

// Seven atoms: two waters and one ion; decoy polarizabilities before the exponents; four 1-2
// pairs (one pointer negative), three 1-3 pairs, no 1-4 pair.
Topology seven_atoms() {
    // Some edits go by position: the exponents must stay at index 2 and the 1-4 list must stay
    // last. A list pointer is three times the zero-based atom number, so 0 and 3 are the pair of
    // atoms 1 and 2, and 12 is atom 5. Four pairs need eight pointers.
    return {
        pointers(7, 4, 3, 0),
        {"POLARIZABILITY",
         "5E16.8",
         {"  9.00000000E+00  9.00000000E+00  9.00000000E+00  9.00000000E+00  9.00000000E+00",
          "  9.00000000E+00  9.00000000E+00"}},
        {"POLARIZABILITY EXPONENT",
         "5E16.8",
         {"  1.10000000E+00  1.60000000E+00  1.50000000E+00  1.20000000E+00  1.70000000E+00",
          "  1.40000000E+00  2.00000000E+00"}},
        {"CHARGE",
         "5E16.8",
         {" -1.51974000E+01  7.59870000E+00  7.59870000E+00 -1.51974000E+01  7.59870000E+00",
          "  7.59870000E+00  0.00000000E+00"}},
        {"1-2 LIST", "10I8", {"       0       3       0       6       9      12      -9      15"}},
        {"1-3 LIST", "10I8", {"       3       6      12      15       0      18"}},
        {"1-4 LIST", "10I8", {}}};
}

// Five atoms without exponents: three 1-2 pairs, no 1-3 pair, one 1-4 pair.
Topology five_atoms() {
    // The counts 3, 0 and 1 go with six, no and two pointers. The 1-4 pointers 3 and 12 stand for
    // atoms 2 and 5.
    return {pointers(5, 3, 0, 1),
            {"CHARGE",
             "5E16.8",
             {" -1.51974000E+01  7.59870000E+00  7.59870000E+00  1.00000000E+00 -1.00000000E+00"}},
            {"1-2 LIST", "10I8", {"       0       3       0       6       9      12"}},
            {"1-3 LIST", "10I8", {}},
            {"1-4 LIST", "10I8", {"       3      12"}}};
}

std::string blank_lines(int n) {
    return std::string(n, '\n');
}

// The start of the message for a missing section: its title cut or padded to 24 characters.
std::string missing(const std::string& name) {
    // A long title loses its end: for the exponents the 24 characters are "%FLAG POLARIZABILITY
    // EXP". For CHARGE, twelve characters are followed by twelve blanks.
    std::string title = ("%FLAG " + name).substr(0, 24);
    title.resize(24, ' ');
    return " Missing: " + title + " in ";
}

// Free-format records of a label and a real.
std::string constant_line(const char* label, double v) {
    const ffmt::Arg args[] = {label, v};
    return ffmt::list_directed(args) + "\n";
}

// Builds the expected constants block independently of the set-up. The tolerance inverse comes
// from erfc(x) ~ exp(-x*x) / (x*sqrt(pi)): y is -log(sqrt(pi)*tol), sqrt(y) is the first estimate
// of x, and one correction by its logarithm gives the result. For this tolerance y is about
// 13.243, the first estimate 3.639 and the result 3.457.
std::string constants_text(double eedt) {
    const double tol = 9.999999974752427e-7;
    const double y = -0.5723649429247001 - std::log(tol);
    const double inv = std::sqrt(y - std::log(std::sqrt(y)));
    double back;
    // The last line prints erfc of the approximate inverse, not the tolerance itself, so it comes
    // out slightly different from tol.
    ewald::erfcfun(inv, back);
    return constant_line("PI           = ", 3.141592653589793) +
           constant_line("SQRT_PI      = ", 1.7724538509055159) +
           constant_line("EEDT         = ", eedt) + constant_line("EEDT_INV     = ", 1.0 / eedt) +
           constant_line("third        = ", 1.0 / 3.0) + constant_line("half         = ", 0.5) +
           constant_line("erfc_inv_tol = ", inv) + constant_line("tol          = ", back);
}

// The set-up works on module globals, so the fixture clears them before and after each test;
// otherwise arrays left by one test would make the next set-up fail as a second one.
class GaussSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        pg::reset();
        memory_module::memory = {};
        // This table density appears in the list file as EEDT, so it must equal the 500.0 that the
        // tests pass to constants_text.
        ewald::tabpars.eedtbdns = 500.0;
        file_io_dat::mdin_pol_gauss = false;
        top_path = folder.path() + "/gauss.top";
        file_io_dat::parm = top_path;
    }
    void TearDown() override {
        pg::reset();
        file_io_dat::mdin_pol_gauss = false;
        file_io_dat::parm = "";
    }
    // The temporary stream is closed at the end of the statement, so the topology is complete on
    // disk before the set-up opens it.
    void write(const Topology& t) { std::ofstream(top_path) << text_of(t); }
    // The set-up with the run log captured: its exit status (-1 when it returned).
    int run(const Topology& t) {
        write(t);
        // The capture must begin before the set-up runs, and its text is copied to log_text
        // because the capture object ends with this function.
        testing::Unit_capture log(6);
        const int status = exit_status_of([] { pg::setup_pol_gauss(); });
        log_text = log.text();
        return status;
    }
    std::string list_file() const { return slurp(folder.path() + "/Debug_Gauss.txt"); }

    testing::Scratch_folder folder{"gauss_setup"};
    std::string top_path, log_text;
};

TEST_F(GaussSetUp, ListFileFollowsItsFormats) {
    pg::ipolg = 1;
    // With the option flag down this loads the defaults, erfc_tol among them, which the expected
    // constants and radii rely on.
    pg::read_pol_gauss();
    ASSERT_EQ(run(seven_atoms()), -1) << log_text;
    const std::string heads = "        natom_loc =    7\n"
                              "        n_list_12 =    4\n"
                              "        n_list_13 =    3\n"
                              "        n_list_14 =    0\n";
    std::string r_polar;
    // Five values fill a line, so the break comes after the fifth exponent, 1.7, which occurs only
    // once. Each radius is the tolerance inverse divided by the exponent: about 3.457 / 2.0 = 1.73
    // for the last atom.
    for (double b : {1.1, 1.6, 1.5, 1.2, 1.7, 1.4, 2.0}) {
        char v[16];
        std::snprintf(v, sizeof v, "%10.4f", pg::erfc_inv_tol / b);
        r_polar += v;
        if (b == 1.7)
            r_polar += "\n";
    }
    // Three pairs fill a line. A part-filled last line is followed by two blank lines, a full one
    // or an empty list by three, and four more come before the next title. The 1-2 list with four
    // pairs shows the first case, the 1-3 list with three pairs the second.
    const std::string want = heads + blank_lines(4) + " Finding b_polar\n" +
                             "    1.1000    1.6000    1.5000    1.2000    1.7000\n"
                             "    1.4000    2.0000\n" +
                             blank_lines(2) + blank_lines(4) + " Finding Q_tot\n" +
                             "  -15.1974    7.5987    7.5987  -15.1974    7.5987\n"
                             "    7.5987    0.0000\n" +
                             blank_lines(2) + blank_lines(4) + " Finding list_12\n" +
                             "       1       2           1       3           4       5    \n"
                             "       4       6    \n" +
                             blank_lines(2) + blank_lines(4) + " Finding list_13\n" +
                             "       2       3           5       6           1       7    \n" +
                             blank_lines(3) + blank_lines(4) + " Finding list_14\n" +
                             blank_lines(3) + blank_lines(4) + constants_text(500.0) +
                             " r_polar\n" + r_polar + "\n" + blank_lines(2) + blank_lines(4);
    EXPECT_EQ(list_file(), want);

    // The module state: the exponents, not the polarizabilities before them; -9 and 9 both
    // atom 4.
    EXPECT_EQ(pg::b_polar, (std::vector<double>{1.1, 1.6, 1.5, 1.2, 1.7, 1.4, 2.0}));
    // The charge is kept in the units of the file, with no scaling, so an exact comparison holds.
    EXPECT_EQ(pg::q_tot[0], -15.1974);
    EXPECT_EQ(pg::list_12, (std::vector<std::int32_t>{1, 2, 1, 3, 4, 5, 4, 6}));
    EXPECT_EQ(pg::list_13, (std::vector<std::int32_t>{2, 3, 5, 6, 1, 7}));
    EXPECT_TRUE(pg::list_14.empty());
    EXPECT_EQ(pg::n_list_12, 4);
    EXPECT_EQ(pg::n_list_13, 3);
    EXPECT_EQ(pg::n_list_14, 0);
    // An assertion and not an expectation, because the next check indexes the vector.
    ASSERT_EQ(pg::r_polar.size(), 7u);
    EXPECT_DOUBLE_EQ(pg::r_polar[1], pg::erfc_inv_tol / 1.6);
    // The radius is where the Gaussian's erfc has fallen to the tolerance (approximately).
    EXPECT_NEAR(std::erfc(pg::erfc_inv_tol) / pg::erfc_tol, 1.0, 0.05);
    EXPECT_FALSE(units::is_open(19));
    EXPECT_FALSE(units::is_open(20));
}

TEST_F(GaussSetUp, WithoutGaussianDipolesNoExponentsAreRead) {
    ASSERT_EQ(run(five_atoms()), -1) << log_text;
    // Neither b_polar nor r_polar appears in this listing. The five charges fill exactly one line
    // and are followed by four blank lines, against six after the two lines of charges in the
    // seven-atom listing.
    const std::string want =
        "        natom_loc =    5\n"
        "        n_list_12 =    3\n"
        "        n_list_13 =    0\n"
        "        n_list_14 =    1\n" +
        blank_lines(4) + " Finding Q_tot\n" +
        "  -15.1974    7.5987    7.5987    1.0000   -1.0000\n" + blank_lines(4) +
        " Finding list_12\n" + "       1       2           1       3           4       5    \n" +
        blank_lines(3) + blank_lines(4) + " Finding list_13\n" + blank_lines(3) + blank_lines(4) +
        " Finding list_14\n" + "       2       5    \n" + blank_lines(2) + blank_lines(4) +
        constants_text(500.0);
    EXPECT_EQ(list_file(), want);
    EXPECT_TRUE(pg::b_polar.empty());
    EXPECT_TRUE(pg::r_polar.empty());
    EXPECT_EQ(pg::list_14, (std::vector<std::int32_t>{2, 5}));
}

// Each case applies one edit to a fresh seven-atom topology and looks for its message as a
// substring of the log, so a case may give just the fixed start of a longer message.
TEST_F(GaussSetUp, RefusalsEndWithStatusOne) {
    struct Case {
        const char* name;
        int ipolg;
        std::function<void(Topology&)> edit;
        std::string message;
    };
    // Removing the exponents leaves POLARIZABILITY in place, and renaming CHARGE to CHARGES leaves
    // a longer title with the same start; neither may be taken for the wanted section. The 1-4
    // list must be present even though its count is 0. A count of 5 asks for ten pointers where
    // the section has eight.
    const std::vector<Case> cases = {
        {"no exponents", 1, [](Topology& t) { t.erase(t.begin() + 2); },
         missing("POLARIZABILITY EXPONENT")},
        {"no charges", 0, [](Topology& t) { at(t, "CHARGE").name = "CHARGES"; }, missing("CHARGE")},
        {"no 1-4 list", 0, [](Topology& t) { t.pop_back(); }, missing("1-4 LIST")},
        {"negative count", 0, [](Topology& t) { t[0] = pointers(7, 4, -3, 0); },
         " pol_gauss: section POINTERS: count n_list_13 = -3 is negative"},
        {"unreadable count", 0, [](Topology& t) { t[0].lines[3] = "       0       4     abc"; },
         " pol_gauss: section POINTERS: "},
        {"list shorter than its count", 0, [](Topology& t) { t[0] = pointers(7, 5, 3, 0); },
         " pol_gauss: section 1-2 LIST: "},
        {"pointer past the atoms", 0,
         [](Topology& t) {
             // The last valid pointer for seven atoms is 18; 21 would be atom 21 / 3 + 1 = 8.
             at(t, "1-3 LIST").lines[0] = "       3       6      12      15       0      21";
         },
         " pol_gauss: section 1-3 LIST: pointer 6 = 21 is outside atoms 1 to 7"},
        {"zero exponent", 1,
         [](Topology& t) { at(t, "POLARIZABILITY EXPONENT").lines[1] = "  1.4 0.0"; },
         " pol_gauss: section POLARIZABILITY EXPONENT: value 7 is not a positive exponent"},
        {"exponents cut short by a slash", 1,
         [](Topology& t) { at(t, "POLARIZABILITY EXPONENT").lines[1] = "  1.4 /"; },
         "value 7 is not a positive exponent"},
        {"a %FLAG line without its name", 0,
         [](Topology& t) {
             t.push_back({"", "a", {}});
         },
         "No flag found following a %FLAG line"},
        {"charge not a number", 0, [](Topology& t) { at(t, "CHARGE").lines[1] = " 1.0 nan"; },
         " pol_gauss: section CHARGE: "},
        // Words 32 to 34 would then also be a LES copy count or a C4 count.
        {"LES sections beside the pair lists", 0,
         [](Topology& t) {
             // This section comes after the pair lists, while the C4 section in the next case is
             // put before them, so the conflict has to be found in either order.
             t.push_back({"LES_NTYP", "10I8", {"       1"}});
         },
         " pol_gauss: section POINTERS: words 32 to 34 are read two ways: the 1-2 LIST section "
         "makes them pair counts, the LES_NTYP section makes word 32 the LES copy count"},
        {"C4 coefficients beside the pair lists", 1,
         [](Topology& t) {
             t.insert(t.begin() + 1, {"LENNARD_JONES_DCOEF", "5E16.8", {"  0.00000000E+00"}});
         },
         " pol_gauss: section POINTERS: words 32 to 34 are read two ways: the 1-2 LIST section "
         "makes them pair counts, the LENNARD_JONES_DCOEF section makes word 33 the C4 count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset has to come before each case, so that the refusal results from the edit and
        // not from arrays of an earlier set-up.
        pg::reset();
        pg::ipolg = c.ipolg;
        Topology t = seven_atoms();
        c.edit(t);
        EXPECT_EQ(run(t), 1);
        EXPECT_NE(log_text.find(c.message), std::string::npos) << log_text;
        EXPECT_FALSE(units::is_open(19));
        EXPECT_FALSE(units::is_open(20));
        // No charges remain after a refusal, even in the cases where the fault is in a pair list
        // and the charges themselves can be read.
        EXPECT_TRUE(pg::q_tot.empty());
    }
}

TEST_F(GaussSetUp, MissingSectionLineNamesTheFile) {
    Topology t = seven_atoms();
    t.pop_back();
    ASSERT_EQ(run(t), 1);
    // The file name is fitted to 30 characters in the same way as the title to 24: a longer path
    // is cut, a shorter one padded with blanks.
    std::string name = top_path.substr(0, 30);
    name.resize(30, ' ');
    EXPECT_NE(log_text.find(missing("1-4 LIST") + name + "\n"), std::string::npos) << log_text;
}

TEST_F(GaussSetUp, SecondSetUpAndOtherSystemsAreRefused) {
    for (int ipolg : {1, 0}) {
        SCOPED_TRACE(ipolg);
        pg::reset();
        pg::ipolg = ipolg;
        ASSERT_EQ(run(seven_atoms()), -1) << log_text;
        const std::string first = list_file();
        // No reset comes between the two runs. The message names the first array the set-up
        // allocates, which is b_polar with Gaussian dipoles and Q_tot without them, and the first
        // list file must still be there unchanged.
        EXPECT_EQ(run(seven_atoms()), 1);
        EXPECT_NE(log_text.find(ipolg == 1 ? " Error in pol_gauss allocating b_polar"
                                           : " Error in pol_gauss allocating Q_tot"),
                  std::string::npos);
        EXPECT_EQ(list_file(), first);
    }
    pg::reset();
    // Here the engine already has an atom count, and it disagrees with the seven atoms in the
    // topology. The state left by SetUp does not cause this refusal.
    memory_module::memory.natom = 6;
    EXPECT_EQ(run(seven_atoms()), 1);
    EXPECT_NE(log_text.find("the topology holds 7 atoms, the engine's system 6"),
              std::string::npos);
}

TEST_F(GaussSetUp, OptionGroupAndItsDefaults) {
    // Reads the globals at the time of the call, in the same order as the vectors of expected
    // values below.
    const auto scales = [] {
        return std::vector<double>{pg::chg_chg_14, pg::chg_pol_14, pg::pol_pol_12,
                                   pg::pol_pol_13, pg::pol_pol_14, pg::erfc_tol};
    };
    const std::vector<double> defaults = {0.8, 0.8, 1.0, 1.0, 1.0, 9.999999974752427e-7};
    struct Case {
        const char* name;
        bool flag;
        std::string mdin;
        std::vector<double> want;
    };
    // The group follows another one and spans two lines, so the reader has to search for it and
    // continue past a line end. Keys that are not given must keep their defaults.
    const std::string group = " &cntrl imin=1 /\n &pol_gauss chg_chg_14=0.5, pol_pol_13=2.0,\n"
                              "   erfc_tol=1e-5 /\n";
    const std::vector<Case> cases = {
        {"group read", true, group, {0.5, 0.8, 1.0, 2.0, 1.0, 1e-5}},
        {"no group", true, " &cntrl imin=1 /\n", defaults},
        {"flag down: group not read", false, group, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values that match no expected result show that the defaults are put back on each read,
        // including when the flag is down and the group is ignored.
        pg::chg_chg_14 = pg::pol_pol_12 = 7.0;
        testing::Unit_input in(5, c.mdin);
        file_io_dat::mdin_pol_gauss = c.flag;
        pg::read_pol_gauss();
        EXPECT_EQ(scales(), c.want);
    }
    struct Bad {
        const char* name;
        std::string mdin, message;
    };
    // The upper bound is 1/sqrt(pi). There -log(sqrt(pi)*tol) reaches 0, and above it the square
    // root in the inverse has no real value: a tolerance of 1 gives about -0.572. A tolerance of 0
    // has no finite logarithm.
    const Bad bad[] = {
        {"unknown key", " &pol_gauss ipgm_unknown=1 /\n", "ipgm_unknown"},
        {"tolerance of 1", " &pol_gauss erfc_tol=1.0 /\n",
         "&pol_gauss: erfc_tol = 1 must be above 0 and below 0.5641895835"},
        {"tolerance of 0", " &pol_gauss erfc_tol=0.0 /\n",
         "&pol_gauss: erfc_tol = 0 must be above 0 and below 0.5641895835"},
        {"scale not a number", " &pol_gauss pol_pol_14=nan /\n", "pol_pol_14"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        testing::Unit_input in(5, b.mdin);
        file_io_dat::mdin_pol_gauss = true;
        testing::Unit_capture log(6);
        EXPECT_EQ(exit_status_of([] { pg::read_pol_gauss(); }), 1);
        EXPECT_NE(log.text().find(b.message), std::string::npos) << log.text();
    }
}

// Runs the dipole restart writer after a complete set-up in the same process: a unit left open on
// the list file could otherwise receive the restart records.
TEST_F(GaussSetUp, DipoleRestartAfterTheSetUpLandsInItsOwnFile) {
    pg::ipolg = 1;
    ASSERT_EQ(run(seven_atoms()), -1) << log_text;
    const std::string list = list_file();
    file_io_dat::rstdip = folder.path() + "/restart.dip";
    file_io_dat::owrite = "R";
    // Three components for each of the seven atoms make 21 values.
    const std::vector<double> mu(21, 0.25), vel(21, 0.0);
    ewald::wrt_dips(mu.data(), vel.data(), 7, 1.5, Fixed_text<80>("dipoles"));
    // The restart is closed before it is read back, so that its buffered output is in the file.
    ewald::close_dipole_restart();
    EXPECT_EQ(list_file(), list);
    // A reverse search limited to position 0 tests whether the file starts with the title.
    EXPECT_EQ(slurp(folder.path() + "/restart.dip").rfind("dipoles", 0), 0u);
}

} // namespace
} // namespace kestro
