/*
 * Checks the printed job card against literal text. A helper takes a keyword line through
 * initialising, reading, checking and printing a method record and returns what reached the output
 * unit; the tests compare that text whole or search it for lines. The expected card is put
 * together from shared blocks of default options, limits and the density target, with
 * keyword-dependent lines placed between them. Spelling, spacing and trailing blanks are matched
 * exactly, so a change in the printer's wording has to be made here as well.
 */
#include <gtest/gtest.h>
#include <xc.h>

#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/threads.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku::zarku_method_module {
namespace {

// Shared by both captures in the helper, which therefore must not overlap.
constexpr int unit = 2021;

// The job card of `keywords` after reading and checking, as printed.
std::string card(const std::string& keywords) {
    // A fresh record per call keeps one keyword line from affecting the next. It must be
    // initialised before reading, since the keywords only change what they name.
    Zarku_method_type rec;
    int ierr = 0;
    init_zarku_method(rec, ierr);
    Keyword_line line = keywords;
    read_zarku_method(rec, line, ierr);
    {
        // The inner scope releases the unit before the card's capture takes it. Warnings from the
        // check are dropped here, so they cannot appear in the returned text.
        zarku::testing::Captured_unit warnings(unit, "warnings");
        check_zarku_method(rec, unit, ierr);
    }
    zarku::testing::Captured_unit out(unit, "card");
    print_zarku_method(rec, unit, ierr);
    return out.text();
}

// Kept apart from the limits because the optimisation and gradient lines are printed between the
// two blocks.
const std::string default_options = " DIRECT SCF \n"
                                    " SAD INITAL GUESS \n"
                                    " USE DIIS SCF\n"
                                    " PRINT ENERGY EVERY CYCLE\n"
                                    " READ SAD GUESS FROM FILE\n";

// Numbers are in Fortran E form with a leading zero, so 0.100E-06 is 1e-7.
const std::string default_limits = " MAX SCF CYCLES =    200\n"
                                   " MAX DIIS CYCLES =   10\n"
                                   " DELTA DENSITY START CYCLE =    3\n"
                                   " COMPUTATIONAL CUTOFF: \n"
                                   "      TWO-e INTEGRAL   =  0.100E-06\n"
                                   "      BASIS SET PRIME  =  0.100E-07\n"
                                   "      MATRIX ELEMENTS  =  0.100E-09\n"
                                   "      BASIS FUNCTION   =  0.100E-05\n";

// The card names the process's thread count when it sets none.
const std::string density_target =
    " DENSITY MATRIX MAXIMUM RMS FOR CONVERGENCE  =  0.100E-05\n" +
    kestro::ffmt::format("(a,i4)", {" THREADS = ", kestro::threads::count()}) + "\n";

// Without keywords there is no METHOD line. The expected thread count is taken when the file's
// constants are initialised, so it must still hold when the card is printed.
TEST(JobCardPrint, DefaultKeywords) {
    EXPECT_EQ(card(""), " ============== JOB CARD =============\n" + default_options +
                            default_limits + density_target);
}

TEST(JobCardPrint, HartreeFockOptimisationWithFrequencies) {
    // The cycle limit prints as 0 because the helper has no molecule;
    // check_zarku_method_and_molspec fills it in later from the atoms. The gradient cutoff follows
    // directly on the default limits, under their heading.
    const std::string expected = " ============== JOB CARD =============\n"
                                 " METHOD = HATREE FOCK\n" +
                                 default_options +
                                 " GEOMETRY OPTIMIZATION ANALYTICAL GRADIENT\n"
                                 " FREQENCY CALCULATION NUMERICAL HESSIAN MATRIX\n"
                                 " REQUEST CRITERIA FOR GEOMETRY CONVERGENCE: \n"
                                 "      MAX ALLOWED GEO CHANGE  =  0.189E+00\n"
                                 "      MAX GEOMETRY CHANGE     =  0.180E-02\n"
                                 "      GEOMETRY CHANGE RMS     =  0.120E-02\n"
                                 "      MAX GRADIENT CHANGE     =  0.100E-02\n"
                                 "      GRADIENT NORMALIZATION  =  0.300E-03\n"
                                 "      MAX OPTIMIZATION CYCLE  =     0\n"
                                 " GRADIENT CALCULATION\n" +
                                 default_limits + "      GRADIENT CUTOFF  =  0.100E-06\n" +
                                 density_target;
    EXPECT_EQ(card("HF OPT FREQ"), expected);
}

// Lines that a keyword line must (or must not) put into the card.
struct Card_case {
    const char* name;
    const char* keywords;
    // Each entry may stand anywhere in the card, but an entry of several lines also fixes that
    // they are adjacent and in order.
    std::vector<std::string> present;
    // An outdated string here passes unnoticed, so these entries must follow the printer's wording
    // closely.
    std::vector<std::string> absent;
};

TEST(JobCardPrint, LinesOfKeywordCombinations) {
    // Some keywords act only together: FREQ prints nothing without OPT, and NHAB changes the
    // DIVCON line. DIIS-OPTIMIZE moves ANALYTICAL GRADIENT to a line of its own, whereas plain OPT
    // keeps it on the GEOMETRY OPTIMIZATION line.
    const std::vector<Card_case> cases = {
        {"mp2 prints hartree fock", "MP2", {" METHOD = HATREE FOCK\n"}, {"PERTURBATION"}},
        {"built-in b3lyp",
         "B3LYP",
         {" METHOD = DENSITY FUNCTIONAL THEORY\n DENSITY FUNCTIONAL = B3LYP\n",
          " STANDARD GRID = SG1\n"},
         {"LIBXC"}},
        {"sg0", "B3LYP SG0", {" STANDARD GRID = SG0\n"}, {}},
        {"diis optimisation on its own line",
         "HF OPT DIIS-OPTIMIZE",
         {" GEOMETRY OPTIMIZATION USE DIIS FOR GEOMETRY OPTIMIZATION\n ANALYTICAL GRADIENT\n"},
         {}},
        {"freq without opt", "HF FREQ", {}, {"FREQENCY", "HESSIAN"}},
        {"divcon", "HF DIVCON", {" DIV & CON METHOD = DIV AND CON ON ATOM BASIS\n"}, {}},
        {"divcon nhab",
         "HF DIVCON NHAB",
         {" DIV & CON METHOD = DIV AND CON ON NON HYDROGEN ATOM BASIS\n"},
         {}},
        {"nodirect", "HF NODIRECT", {" SAVE 2E INT TO DISK \n"}, {"DIRECT SCF"}},
        {"dispersion",
         "B3LYP D3BJ",
         {" USING EMPIRICAL DISPERSION CORRECTION: REPACKAGED DFT-D3 LIBRARY v0.9\n"
          "   DISPERSION METHOD = D3, BJ DAMPING\n"},
         {"ZERO DAMPING"}},
        {"unrestricted ecp",
         "UHF ECP=CUSTOM",
         {" UNRESTRICTED SYSTEM\n", " ECP BASIS SET\n CUSTOM ECP BASIS SET\n"},
         {}},
        {"density map",
         "HF DENSITYMAP=0.2",
         {" GENERATE ELECTRON DENSITY FILE WITH GRIDSPACING 0.200000E+00A\n"},
         {}},
    };
    for (const auto& c : cases) {
        const std::string text = card(c.keywords);
        for (const auto& p : c.present)
            EXPECT_NE(text.find(p), std::string::npos) << c.name << ": missing\n"
                                                       << p << "\nin\n"
                                                       << text;
        for (const auto& a : c.absent)
            EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": unexpected " << a;
    }
}

TEST(JobCardPrint, LibraryFunctionalsWithVersionFamilyAndKind) {
    int major = 0, minor = 0, micro = 0;
    // The version is asked from the linked library, so the test does not depend on a particular
    // release.
    xc_version(&major, &minor, &micro);
    const std::string head =
        " METHOD = DENSITY FUNCTIONAL THEORY\n USING LIBXC VERSION: " + std::to_string(major) +
        "." + std::to_string(minor) + "." + std::to_string(micro) + "\n FUNCTIONAL INFORMATION:\n";
    // BLYP is made of two library functionals, listed exchange first, directly below the heading.
    EXPECT_NE(card("BLYP").find(head +
                                " NAME = Becke 88 FAMILY = GGA KIND = EXCHANGE\n"
                                " NAME = Lee, Yang & Parr FAMILY = GGA KIND = CORRELATION\n"),
              std::string::npos)
        << card("BLYP");
    // B3LYP alone uses the built-in functional and prints no LIBXC line; with UDFT it comes from
    // the library as a single hybrid entry.
    EXPECT_NE(card("UDFT B3LYP")
                  .find(" NAME = B3LYP FAMILY = HYBRID GGA KIND = EXCHANGE "
                        "CORRELATION\n"),
              std::string::npos);
    // The equals sign matters: the METHOD line also contains DENSITY FUNCTIONAL, but followed by
    // THEORY.
    EXPECT_EQ(card("BLYP").find("DENSITY FUNCTIONAL ="), std::string::npos);
}

// Unit 0 turns printing off; the capture on 2021 shows that the card is not sent to the usual unit
// instead.
TEST(JobCardPrint, UnitZeroWritesNothing) {
    Zarku_method_type rec;
    int ierr = 0;
    zarku::testing::Captured_unit out(unit, "none");
    print_zarku_method(rec, 0, ierr);
    EXPECT_EQ(out.text(), "");
}

} // namespace
} // namespace zarku::zarku_method_module
