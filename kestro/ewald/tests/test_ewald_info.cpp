// The Ewald set-up: defaults, the option group, the coefficient and grid searches, the range
// checks, the cut-offs, and the small set-up routines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/erfc.h"
#include "kestro/ewald/ewald_info.h"
#include "kestro/ewald/fft_flags.h"
#include "kestro/ewald/tests/ewald_test_setup.h"
#include "kestro/ewald/unitcell.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using namespace kestro::ewald;
using kestro::ewald_testing::periodic_run;
using kestro::ewald_testing::Temp_file;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
using run_options::boxi;
using run_options::boxr;
using run_options::mdi;
using run_options::mdr;

// Runs load_ewald_info with `group` (when not empty) as the option file's ewald group.
void load_with(const std::string& group, int ntp = 0, int csurften = 0) {
    // With no group, mdin_ewald is left as it stands, and the last line of this function puts it
    // back to false after each use, so the load runs on defaults alone.
    if (group.empty()) {
        load_ewald_info(ntp, csurften);
        return;
    }
    // The group sits after a title and a cntrl group, so the reader has to search for it rather
    // than take the first line. The temporary file lives until this function returns, which covers
    // the load.
    Unit_input mdin(5, "title\n &cntrl imin=0 /\n" + group + "\n");
    file_io_dat::mdin = mdin.path();
    file_io_dat::mdin_ewald = true;
    load_ewald_info(ntp, csurften);
    // The flag and the path are globals shared by the tests. Left true, the flag would send a
    // later load with an empty group to a file that no longer belongs to it.
    file_io_dat::mdin_ewald = false;
}

// The coefficient is the beta that solves erfc(beta rc)/rc = tolerance, so a longer cut-off gives
// a smaller beta: beta rc is about 2.79 at 8 A and about 2.77 at 9 A for the same 1e-5.
TEST(FindEwaldcof, DefaultToleranceCoefficients) {
    double b = 0;
    find_ewaldcof(8.0, 1e-5, b);
    EXPECT_NEAR(b, 0.348639, 5e-7);
    find_ewaldcof(9.0, 1e-5, b);
    EXPECT_NEAR(b, 0.307676, 5e-7);
    // The coefficient meets the tolerance: erfc(beta rc)/rc is dsum_tol.
    EXPECT_NEAR(std::erfc(b * 9.0) / 9.0, 1e-5, 1e-12);
    // A short cut-off needs the doubling before the bisection.
    find_ewaldcof(1.0, 1e-5, b);
    // At rc = 1 the product beta rc is beta itself, and erfc(beta) = 1e-5 puts it near 3.12, about
    // nine times the value for 8 A. An upper bracket that does not grow far enough would stop
    // short of this root.
    EXPECT_NEAR(std::erfc(b) / 1.0, 1e-5, 1e-12);
    EXPECT_GT(b, 2.0);
}

TEST(ComputeNfft, SmallestProductOfTwoThreeAndFive) {
    // The rows fit rounding to the nearest integer with halves going down, then stepping up to the
    // next product of 2, 3 and 5: 15.5 gives 15, 31.2 gives 31 and then 32, and 97 passes 98 and
    // 99 to reach 100.
    const struct {
        double x;
        int n;
    } cases[] = {{15.5, 15}, {30.0, 30},  {31.2, 32}, {49.9, 50},
                 {7.0, 8},   {97.0, 100}, {1.0, 1},   {2047.0, 2048}};
    for (const auto& c : cases) {
        int n = 0;
        compute_nfft(c.x, n);
        EXPECT_EQ(n, c.n) << c.x;
    }
    // Starting at -1, a value neither answer uses, shows that the routine really writes its
    // result. 2400 has just the factors 2, 3 and 5, while 14 carries a 7.
    int ok = -1;
    check_prime_factors(2 * 3 * 5 * 5 * 16, ok);
    EXPECT_EQ(ok, 1);
    check_prime_factors(14, ok);
    EXPECT_EQ(ok, 0);
    Unit_capture log(6);
    // An input of 0.5 rounds down to 0, which is no usable grid size, so the routine has to stop
    // with status 1 instead of returning a count.
    EXPECT_EQ(exit_status_of([] {
                  int n;
                  compute_nfft(0.5, n);
              }),
              1);
    // Calling rfind with position 0 makes this a prefix test, so the source line number that
    // follows in the message may change without failing the test.
    EXPECT_EQ(log.text().rfind("ASSERTion ' n > 0 ' failed in ewald_info.cpp at line", 0), 0u)
        << log.text();
}

// An empty group on a 30 A cube, so each value here comes from the defaults or is derived from the
// box and the 8 A cut-off. A changed default shows up here first.
TEST(ReadEwald, PeriodicDefaults) {
    periodic_run(30.0, 30.0, 30.0);
    load_with("");
    EXPECT_EQ(ewcntrl.periodic, 1);
    EXPECT_EQ(ewcntrl.use_pme, 1);
    EXPECT_EQ(eedctab.eedmeth, 1);
    EXPECT_EQ(ewcntrl.netfrc, 1);
    EXPECT_EQ(ewcntrl.vdwmeth, 1);
    EXPECT_EQ(ew_upd.nbflag, 1);
    // The first axis is sized through half the box so that it comes out even: 30/2 + 0.5 = 15.5
    // gives 15, doubled to 30. The other two axes take 30 directly.
    EXPECT_EQ(pme_size.nfft1, 30);
    EXPECT_EQ(pme_size.nfft2, 30);
    EXPECT_EQ(pme_size.nfft3, 30);
    EXPECT_EQ(pme_size.order, 4);
    EXPECT_NEAR(pme_pars_real.ew_coeff, 0.348639, 5e-7);
    // For the erfc switch the table argument is beta times r, so the scale must be the coefficient
    // itself, and the compare is exact.
    EXPECT_EQ(tabpars.erfc_arg_scale, pme_pars_real.ew_coeff);
    EXPECT_EQ(inddipi.short_diptau, 0);
    EXPECT_EQ(unitcell.cutoffnb, 8.0);
    // The list cut-off is the direct cut-off plus the default skin, 8 + 2. With a skin present the
    // filter cut-off stays at the direct cut-off; the rows without a skin further down expect a
    // wider one.
    EXPECT_EQ(unitcell.cutlist, 10.0);
    EXPECT_EQ(unitcell.filter_cut, 8.0);
    EXPECT_NEAR(unitcell.volume, 27000.0, 1e-8);
    EXPECT_EQ(boxr.box, (std::array<double, 3>{30, 30, 30}));
    EXPECT_EQ(fft::column_fft_flag, 0);
}

TEST(SetDirectCutoff, PolynomialSwitchFollowsTheNewCutoff) {
    // A library caller runs the (1 - r/rc)^2 switch; a cut-off set during the run must move the
    // point where the switch vanishes, while the erfc scale of ee_type 1 stays beta.
    for (const int ee_type : {1, 2}) {
        SCOPED_TRACE(ee_type);
        periodic_run(30.0, 30.0, 30.0);
        load_with("");
        // The option group takes only ee_type 1; the caller switches afterwards.
        const double beta = pme_pars_real.ew_coeff;
        eedctab.ee_type = ee_type;
        // For type 2 the argument is r/rc, so the scale begins at 1/8. set_direct_cutoff has to
        // turn it into 1/10 on its own, since nothing else touches it before the checks below.
        tabpars.erfc_arg_scale = ee_type == 1 ? beta : 1.0 / unitcell.cutoffnb;
        set_direct_cutoff(10.0);
        EXPECT_EQ(unitcell.cutoffnb, 10.0);
        if (ee_type == 1) {
            EXPECT_EQ(tabpars.erfc_arg_scale, beta);
            continue;
        }
        double g = -1, dg = -1;
        get_ee_func(tabpars.erfc_arg_scale * 9.0, g, dg, 2);
        // With the scale at 1/10, r = 9 gives x = 0.9 and (1 - 0.9)^2 = 0.01. A scale left at 1/8
        // would give x = 1.125 and about 0.0156.
        EXPECT_NEAR(g, 0.01, 1e-14);
        get_ee_func(tabpars.erfc_arg_scale * 10.0, g, dg, 2);
        // At the new cut-off x is exactly 1, where the switch and its slope both vanish, so the
        // compares can be exact. A jump in either one would break energy conservation at the
        // cut-off.
        EXPECT_EQ(g, 0.0);
        EXPECT_EQ(dg, 0.0);
    }
    // eedctab outlives this test, so the erfc switch is put back for whatever runs next in the
    // process.
    eedctab.ee_type = 1;
}

TEST(ReadEwald, GroupValuesAndDerivedSettings) {
    // One row is a change to the run settings, a group text and a set of checks. The setup works
    // on globals, so it can stand for choices made outside the ewald group, such as imin or
    // fswitch.
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* group;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"grid and coefficient given, tolerance follows", [] {},
         "&ewald nfft1=36, nfft2 = 40, nfft3=45, ew_coeff=0.3 /",
         [] {
             EXPECT_EQ(pme_size.nfft1, 36);
             EXPECT_EQ(pme_size.nfft3, 45);
             EXPECT_EQ(pme_pars_real.ew_coeff, 0.3);
             // A given coefficient reverses the usual derivation: the tolerance is worked out from
             // it, here erfc(2.4)/8, about 8.6e-5. The exact compare needs the same fasterfc
             // routine, because another erfc could differ in the last bits.
             EXPECT_EQ(pme_pars_real.dsum_tol, fasterfc(0.3 * 8.0) / 8.0);
         }},
        {"netfrc given with imin 1 becomes 0", [] { mdi.imin = 1; }, "&ewald netfrc=1 /",
         [] { EXPECT_EQ(ewcntrl.netfrc, 0); }},
        {"netfrc given with imin 0 stays", [] {}, "&ewald netfrc=0 /",
         [] { EXPECT_EQ(ewcntrl.netfrc, 0); }},
        {"default netfrc of a minimisation", [] { mdi.imin = 1; }, "",
         [] { EXPECT_EQ(ewcntrl.netfrc, 0); }},
        {"force switch turns off the dispersion correction", [] { mdr.fswitch = 6.0; }, "",
         [] { EXPECT_EQ(ewcntrl.vdwmeth, 0); }},
        {"short diptau", [] {}, "&ewald diptau=5.0 /",
         [] {
             EXPECT_EQ(inddipi.short_diptau, 1);
             EXPECT_EQ(nogrd_flags.nogrdptrs, 0);
         }},
        {"no skin: list and filter cut-offs", [] {}, "&ewald nbflag=0, skinnb=0.0 /",
         [] {
             // Without a skin the list cut-off falls back to 8, while the filter cut-off widens to
             // about 11.2. The factor is 1.4 in single precision, so writing 1.4 as a double here
             // would miss the exact compare.
             EXPECT_EQ(unitcell.cutlist, 8.0);
             EXPECT_EQ(unitcell.filter_cut, 1.399999976158142 * 8.0);
         }},
        {"odd box edges", [] { periodic_run(31.2, 49.9, 25.0); }, "",
         [] {
             // 31.2/2 + 0.5 = 16.1 rounds to 16, and doubling gives 32. Going through the half
             // keeps this axis even, which the real-to-complex transform needs.
             EXPECT_EQ(pme_size.nfft1, 32); // 2 x compute_nfft(16.1)
             EXPECT_EQ(pme_size.nfft2, 50);
             // An odd count is legal on the third axis, so 25 stays as it is; the evenness rule
             // belongs to nfft1.
             EXPECT_EQ(pme_size.nfft3, 25);
         }},
        {"regular Ewald limits cover every vector inside maxexp", [] {}, "&ewald ew_type=1 /",
         [] {
             const double mx = pme_pars_real.maxexp;
             const double b = pme_pars_real.ew_coeff;
             // maxexp is the reciprocal cut-off at which the error estimate equals the default
             // reciprocal tolerance of 5e-5. Putting the found value back into the estimate checks
             // the search without repeating it.
             EXPECT_NEAR(2.0 * b * std::erfc(M_PI * mx / b) / std::sqrt(M_PI), 5e-5, 1e-12);
             // Cubic cell: vectors m/30, so the limit is the largest m with m/30 <= maxexp.
             const int m = static_cast<int>(std::floor(30.0 * mx));
             // With beta near 0.3486, maxexp is about 0.3007, so 30 maxexp is about 9.02 and the
             // limit is 9 on each axis. A limit of 8 would drop vectors that still lie inside the
             // cut-off.
             for (int d = 0; d < 3; ++d)
                 EXPECT_EQ(pme_size.mlimit[d], m);
         }},
        {"regular Ewald with given limits", [] {}, "&ewald ew_type=1, mlimit = 5, 6, 7 /",
         [] {
             EXPECT_EQ(pme_size.mlimit, (std::array<int, 3>{5, 6, 7}));
             // Given limits set the cut-off in turn: it is the longest of 5/30, 6/30 and 7/30, so
             // the largest limit decides.
             EXPECT_NEAR(pme_pars_real.maxexp, 7.0 / 30.0, 1e-15);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: the base run is laid down first, then the row's setup changes it,
        // then the group is read. A setup run before periodic_run could be overwritten, as the row
        // with odd edges shows by calling periodic_run again with its own box.
        periodic_run(30.0, 30.0, 30.0);
        c.setup();
        Unit_capture log(6);
        load_with(c.group);
        c.check();
    }
}

// Without a periodic box the cell is built from the coordinates in inpcrd. The two atoms span 10,
// 4 and 2 A, and each edge comes out as the span plus 60.
TEST(ReadEwald, GasPhaseRunTakesTheVirtualBox) {
    periodic_run(30.0, 30.0, 30.0);
    boxi.ntb = 0;
    mdi.imin = 1;
    Temp_file crd("title\n     2\n   0.0000000   0.0000000   0.0000000  10.0000000   4.0000000"
                  "   2.0000000\n");
    file_io_dat::inpcrd = crd.path();
    Unit_capture log(6);
    load_with("");
    EXPECT_EQ(ewcntrl.periodic, 0);
    // The defaults differ from those of a periodic run: eedmeth 4 instead of 1, nbflag 0 instead
    // of 1, and no skin, which is why the list cut-off below is 8 and not 10.
    EXPECT_EQ(eedctab.eedmeth, 4);
    EXPECT_EQ(ew_upd.nbflag, 0);
    EXPECT_EQ(unitcell.skinnb, 0.0);
    EXPECT_EQ(unitcell.a, 70.0);
    EXPECT_EQ(unitcell.c, 62.0);
    EXPECT_EQ(unitcell.alpha, 90.0);
    EXPECT_EQ(boxr.box, (std::array<double, 3>{70, 64, 62}));
    // 35.5 rounds down to 35, the next product is 36, and doubling gives 72. The second edge, 64,
    // is already a power of two and is kept.
    EXPECT_EQ(pme_size.nfft1, 72); // 2 x compute_nfft(35.5)
    EXPECT_EQ(pme_size.nfft2, 64);
    EXPECT_EQ(unitcell.cutlist, 8.0);
    EXPECT_EQ(unitcell.filter_cut, 1.399999976158142 * 8.0);
}

// The pair list without grid pointers is built without a periodic box only.
TEST(ReadEwald, NoGridPointersWithoutABoxOnly) {
    Temp_file crd("title\n     2\n   0.0000000   0.0000000   0.0000000  10.0000000   4.0000000"
                  "   2.0000000\n");
    periodic_run(30.0, 30.0, 30.0);
    boxi.ntb = 0;
    // The coordinate file is needed here although no atom is looked at, because with ntb = 0 the
    // load takes its cell from it.
    file_io_dat::inpcrd = crd.path();
    {
        Unit_capture log(6);
        // The same group with a box present ends the process; that half of the rule is a row of
        // the death test below.
        load_with("&ewald gridpointers=0 /");
    }
    EXPECT_EQ(nogrd_flags.nogrdptrs, 1);
}

TEST(ReadEwald, RetiredIschrgdAndColumnFftMessages) {
    periodic_run(30.0, 30.0, 30.0);
    Unit_capture log(6);
    load_with("&ewald ischrgd=1, column_fft=1 /");
    // Comparing the whole log also shows that both settings merely draw a message and the load
    // runs on. Any extra line on unit 6 would fail the test.
    EXPECT_EQ(log.text(), "\nWarning: ischrgd has been retired.\n"
                          "A nonzero net charge due to roundoff error is always neutralized.\n\n"
                          "| Column fft is only for parallel, setting to false\n");
}

TEST(ReadEwald, NonIsotropicScalingNeedsRightAngles) {
    periodic_run(30.0, 30.0, 30.0);
    // The angles are changed after periodic_run has set the cell. Being equal but not 90 degrees,
    // they suit isotropic scaling, which keeps the shape, but not separate scaling of the axes.
    unitcell.alpha = unitcell.beta = unitcell.gamma = 109.4712206;
    Unit_capture log(6);
    load_with("", 1, 0);  // isotropic scaling
    load_with("", 2, -1); // constant surface tension below 0
    // ntp = 2 fails here with csurften 0, though it passed one line above with csurften -1, so the
    // check depends on both arguments.
    EXPECT_EQ(exit_status_of([] { load_with("", 2, 0); }), 1);
    // The capture spans all three loads, so the message is searched for instead of compared with
    // the whole log.
    EXPECT_NE(log.text().find(" KESTRO BOMB in subroutine read_ewald\n"
                              " Cannot do non-isotropic scaling unless orthorhombic\n"
                              " use ntp=1 if angles are not 90 degrees.\n"),
              std::string::npos)
        << log.text();
}

// Each check ends the process with status 1 and these exact lines on unit 6.
TEST(ReadEwaldDeathTest, RangeAndOptionChecks) {
    // The expected texts show two stages. Limits and unknown keys are refused while the group is
    // read, and those messages quote the group line. Values that pass are checked afterwards:
    // nfft1 = 7 lies between 6 and 500 but fails on its factor, and 45 = 3 x 3 x 5 fails for being
    // odd. The suggested neighbours are even products too, so 77 offers 72 and 80 and skips 75.
    const struct {
        const char* name;
        const char* group;
        std::string log;
    } cases[] = {
        {"ew_coeff above its range", "&ewald ew_coeff=0.8 /",
         "\n Ewald PARAMETER RANGE CHECKING: \n"
         " parameter ew_coeff: (ewald conv. coeff.)  has value  0.80000E+00\n"
         " This is outside the legal range\n"
         " Lower limit:  0.10000E+00 Upper limit:  0.70000E+00\n"
         " Check ew_legal\n"},
        {"dsum_tol above its range", "&ewald dsum_tol=0.1 /",
         "\n Ewald PARAMETER RANGE CHECKING: \n"
         " parameter dsum_tol: (direct sum tol)  has value  0.10000E+00\n"
         " This is outside the legal range\n"
         " Lower limit:  0.10000E-11 Upper limit:  0.10000E-01\n"
         " Check ew_legal\n"},
        {"rsum_tol below its range", "&ewald ew_type=1, rsum_tol=1e-13 /",
         "\n Ewald PARAMETER RANGE CHECKING: \n"
         " parameter rsum_tol: (Ewald recip sum tol)  has value  0.10000E-12\n"
         " This is outside the legal range\n"
         " Lower limit:  0.10000E-11 Upper limit:  0.10000E-01\n"
         " Check ew_legal\n"},
        {"nfft1 above the grid limit", "&ewald nfft1=5000 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: nfft1 = 5000 must be 0, or between 6 and 500 (an even product of 2s, 3s and 5s) "
         "(line "
         "1 of the group: \"&ewald "
         "nfft1=5000 /\")\n"},
        {"nfft3 below the grid limit", "&ewald nfft3=5 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: nfft3 = 5 must be 0, or between 6 and 500 (a product of 2s, 3s and 5s) (line 1 "
         "of the group: \"&ewald "
         "nfft3=5 /\")\n"},
        {"nfft1 with a factor 7", "&ewald nfft1=7 /",
         " Checking for valid grid dimensions\n nfft1=     7 not a product of 2s, 3s and 5s\n"
         " &ewald: nfft1 = 7 must be an even product of 2s, 3s and 5s between 6 and 500 (6 or 8 "
         "are near), or 0 to size it from the box\n"},
        {"nfft1 odd", "&ewald nfft1=45 /",
         " Checking for valid grid dimensions\n nfft1=    45 is odd: the real-to-complex FFT "
         "halves this axis\n"
         " &ewald: nfft1 = 45 must be an even product of 2s, 3s and 5s between 6 and 500 (40 or "
         "48 are near), or 0 to size it from the box\n"},
        {"nfft1 with a factor 7 near odd counts", "&ewald nfft1=77 /",
         " Checking for valid grid dimensions\n nfft1=    77 not a product of 2s, 3s and 5s\n"
         " &ewald: nfft1 = 77 must be an even product of 2s, 3s and 5s between 6 and 500 (72 or "
         "80 are near), or 0 to size it from the box\n"},
        {"vdwmeth above 2", "&ewald vdwmeth=3 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: vdwmeth = 3 must be between 0 and 2 (line 1 of the group: \"&ewald "
         "vdwmeth=3 /\")\n"},
        {"ew_type above 1", "&ewald ew_type=2 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: ew_type = 2 must be between 0 and 1 (line 1 of the group: \"&ewald "
         "ew_type=2 /\")\n"},
        {"ee_type other than 1", "&ewald ee_type=2 /", " only switch supported is erfc\n"},
        {"no grid pointers in a box", "&ewald gridpointers=0 /",
         " &ewald: gridpointers = 0 runs only without a periodic box (ntb = 0); with ntb = 1 give "
         "gridpointers = 1 (the default) or leave it out\n"},
        {"distance-dependent dielectric in a box", "&ewald eedmeth=5 /",
         " &ewald: eedmeth = 5 (a distance-dependent dielectric) runs only without a periodic box "
         "(ntb = 0); with ntb = 1 give eedmeth 1, 2, 3, 4 or 7\n"},
        {"eedmeth 6", "&ewald eedmeth=6 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: eedmeth = 6 must be 1, 2, 3, 4, 5 or 7 (5 only without a periodic box; 6 has no "
         "excluded-pair correction) (line 1 of the group: \"&ewald eedmeth=6 /\")\n"},
        {"unknown key: read error stops", "&ewald bogus=1 /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: unknown key 'bogus' (line 1 of the group: \"&ewald bogus=1 /\")\n"},
        {"bad value: read error stops", "&ewald\n nfft1 = 3.5\n /",
         "ERROR: Problem reading &ewald section of MDIN\n@MDIN@\n"
         "&ewald: bad integer value '3.5' for key 'nfft1' (line 2 of the group: \" nfft1 = "
         "3.5\")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is chosen before the death statement so that the parent can read what the child
        // wrote; a capture held in the child's memory would be lost when it exits.
        const std::string out = kestro::testing::temp_path("ewald_log");
        Unit_input mdin(5, std::string("title\n") + c.group + "\n");
        // The statement runs in a child process, so the box, the path and the true mdin_ewald flag
        // set inside it do not reach the next row. The empty pattern accepts any stderr text, as
        // the message is checked through the file on unit 6.
        EXPECT_EXIT(
            {
                periodic_run(30.0, 30.0, 30.0);
                units::open(6, out, units::Status::replace, units::Form::formatted,
                            units::Position::rewind);
                file_io_dat::mdin = mdin.path();
                file_io_dat::mdin_ewald = true;
                load_ewald_info(0, 0);
            },
            ::testing::ExitedWithCode(1), "");
        std::string want = c.log;
        // The temporary path differs from run to run, so the table holds a marker. Rows whose
        // message names no file have no marker and are compared unchanged.
        if (const auto at = want.find("@MDIN@"); at != std::string::npos)
            want.replace(at, 6, mdin.path());
        EXPECT_EQ(slurp(out), want);
        std::remove(out.c_str());
    }
}

TEST(PeekEwaldInpcrd, BoxFromTheLastLine) {
    // Four atoms at two per line take L = 2 position lines, so after the first two lines a file
    // with a box holds L + 1 = 3 lines, or 2L + 1 = 5 with velocities.
    const std::string head =
        "title\n    4  1.0000000E+01\n"
        "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n"
        "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n";
    // A single angle followed by zeros is taken as beta, with alpha and gamma set to 90, so 109.47
    // moves from the fourth column to the fifth result. Missing angles all become 90.
    const struct {
        const char* name;
        std::string box;
        std::array<double, 6> want;
    } cases[] = {
        {"only beta given",
         "  30.0000000  31.0000000  32.0000000 109.4700000   0.0000000   0.0000000\n",
         {30, 31, 32, 90, 109.47, 90}},
        {"no angles", "  30.0000000  30.0000000  30.0000000\n", {30, 30, 30, 90, 90, 90}},
        {"three angles",
         "  30.0000000  30.0000000  30.0000000  60.0000000  60.0000000  90.0000000\n",
         {30, 30, 30, 60, 60, 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Temp_file f(head + c.box);
        std::array<double, 6> got{};
        peek_ewald_inpcrd(f.path(), got[0], got[1], got[2], got[3], got[4], got[5]);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(got[k], c.want[k], 1e-12) << k;
    }
    // With velocities: 2L + 1 lines.
    Temp_file v(head + head.substr(head.find('\n', 6) + 1) +
                "  40.0000000  40.0000000  40.0000000  90.0000000  90.0000000  90.0000000\n");
    // The find starts at 6, just past the end of the title, and so lands on the end of the count
    // line; what follows it is the two position lines, reused as velocities. Reading 40 shows that
    // the line after them is taken as the box.
    double a, b, c, al, be, ga;
    peek_ewald_inpcrd(v.path(), a, b, c, al, be, ga);
    EXPECT_EQ(a, 40.0);
}

TEST(PeekEwaldInpcrd, FilesWithoutABoxStop) {
    const std::string pos =
        "   1.0000000   2.0000000   3.0000000   4.0000000   5.0000000   6.0000000\n";
    // For 4 atoms the line counts that fit are 2, 3, 4 and 5, so 2 means no box and 6 fits
    // nothing. Zero atoms with one line would match L + 1, yet it must stop too. An unreadable
    // line is reported as such even where the line count alone would say there is no box, and
    // bytes that cannot be printed appear as hex escapes.
    const struct {
        const char* name;
        std::string text;
        std::string log; // "@" stands for the file name
    } cases[] = {
        {"positions only", "title\n    4\n" + pos + pos,
         "ERROR: the coordinate file @ has no box line, which a periodic run needs (ntb > 0): its "
         "second line gives 4 atoms, which take 2 lines of positions (4 with velocities) and then "
         "one box line; it holds 2 lines after the second\n"},
        {"line count fits nothing", "title\n    4\n" + pos + pos + pos + pos + pos + pos,
         "ERROR: the coordinate file @ does not hold what its atom count says (cut short, or a "
         "wrong count?): its second line gives 4 atoms, which take 2 lines of positions (4 with "
         "velocities) and then one box line; it holds 6 lines after the second\n"},
        {"cut short", "title\n   12\n" + pos + pos + pos,
         "ERROR: the coordinate file @ does not hold what its atom count says (cut short, or a "
         "wrong count?): its second line gives 12 atoms, which take 6 lines of positions (12 with "
         "velocities) and then one box line; it holds 3 lines after the second\n"},
        {"a count of no atoms", "title\n    0\n" + pos,
         "ERROR: the coordinate file @ does not hold what its atom count says (cut short, or a "
         "wrong count?): its second line gives 0 atoms, which take 0 lines of positions (0 with "
         "velocities) and then one box line; it holds 1 lines after the second\n"},
        {"binary bytes in a line", "title\n    4\n" + pos + "\x01\x02\xff\n",
         "ERROR: Problem reading coordinates or velocities from @\n"
         "I could not understand line    4 :\n\\x01\\x02\\xff\n\n"},
        {"no atom count", "title\n  abc\n" + pos,
         "ERROR: I could not find the number of atoms or the time on\n"
         "       the second line of your inpcrd file [@]. Bad INPCRD file!\n"},
        {"unreadable coordinates", "title\n    4\n" + pos + "   1.0000000   2.00x0000\n",
         "ERROR: Problem reading coordinates or velocities from @\n"
         "I could not understand line    4 :\n   1.0000000   2.00x0000\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Temp_file f(c.text);
        Unit_capture log(6);
        double a, b, cc, al, be, ga;
        EXPECT_EQ(exit_status_of([&] { peek_ewald_inpcrd(f.path(), a, b, cc, al, be, ga); }), 1);
        std::string want = c.log;
        // One replacement is enough, since each text names the file once.
        if (const auto at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, f.path());
        EXPECT_EQ(log.text(), want);
        // The stop must not leave unit 9 open, because the process carries on here and a later
        // open would find it taken.
        EXPECT_FALSE(units::is_open(9));
    }
}

TEST(CheckNeutral, SpreadsOnlyARoundOffCharge) {
    const double e = 18.2223;
    // Charges are in internal units, electron charges times 18.2223. The sum is 0.004 e, small
    // enough to count as round-off.
    std::vector<double> q{0.5 * e, -0.5 * e, 0.004 * e, 0.0};
    check_neutral(q, 4);
    double sum = 0;
    for (const double x : q)
        sum += x;
    EXPECT_NEAR(sum, 0.0, 1e-15);
    // The excess is shared equally over all four atoms, 0.001 e each, so even the atom with zero
    // charge ends at -0.001 e.
    EXPECT_NEAR(q[3], -0.001 * e, 1e-15);
    // A sum of 0.02 e is treated as a real net charge. The exact compare with the copy shows that
    // nothing is spread, not even in part.
    std::vector<double> r{0.5 * e, -0.5 * e, 0.02 * e, 0.0};
    const std::vector<double> before = r;
    check_neutral(r, 4);
    EXPECT_EQ(r, before);
}

TEST(EwaldGroup, WritesBackWhatItReads) {
    Ewald_setup s;
    periodic_run(30.0, 30.0, 30.0);
    ewald_defaults(s);
    // Three different values would reveal a swapped or repeated element, which equal ones would
    // hide.
    pme_size.mlimit = {1, 2, 3};
    const std::string text = option_group::write(ewald_group(s));
    EXPECT_NE(text.find("  mlimit = 1, 2, 3,\n"), std::string::npos) << text;
    // The limits are cleared between writing and reading; otherwise a read that stored nothing
    // would still pass.
    pme_size.mlimit = {0, 0, 0};
    ASSERT_TRUE(option_group::read_text(text, ewald_group(s)).ok());
    EXPECT_EQ(pme_size.mlimit, (std::array<int, 3>{1, 2, 3}));
}

} // namespace
