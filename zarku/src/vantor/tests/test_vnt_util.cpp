// Constants by tag, element symbols, the geometry and gradient tables, the transition-mode
// frequency report, the median and the companion sorts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_constants::constant;

// The globals are reset first and the constant table is filled afterwards, since the lookups by
// tag below need it. The reset in TearDown keeps changes from reaching the next test.
class Util : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        vnt_constants::vnt_constants_init();
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }
};

TEST_F(Util, DerivedConstantsFollowFromTheOthers) {
    // ANG_AU is the bohr in angstrom, so the factor 1e-10 gives metres for the SI formula that
    // follows.
    const double bohr = constant("ANG_AU") * 1e-10;
    // The root of hartree over atomic mass and bohr squared is an angular frequency. Dividing by 2
    // pi and the speed of light gives waves per metre, and by 100 waves per centimetre, about
    // 5140.49.
    const double cm = std::sqrt(constant("HARTREE") / constant("AMC")) /
                      ((constant("PI") + constant("PI")) * bohr * constant("SOL")) / 100.0;
    EXPECT_NEAR(constant("CM_INV_FOR_AMU"), cm, 1e-12 * cm);
    EXPECT_NEAR(constant("CM_INV_FOR_AMU"), 5140.487152015235, 1e-9);
    EXPECT_NEAR(constant("CM_INV_FROM_HARTREE"),
                constant("HARTREE") / constant("PLANCK") / constant("SOL") / 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(constant("KBOLTZ_AU"), constant("KBOLTZ") / constant("HARTREE"));
    // hbar = h / 2 pi within the precision of the tabulated values.
    EXPECT_NEAR(constant("HBAR"), constant("PLANCK") / (2.0 * std::numbers::pi), 1e-42);
    EXPECT_DOUBLE_EQ(constant("ANG_AU"), 0.529177208100864);
    // A trailing blank in a tag is ignored; the next test shows that a leading one is not.
    EXPECT_EQ(constant("PI "), std::numbers::pi);
    EXPECT_EQ(constant("AMU"), 1822.888484264545);
}

TEST_F(Util, UnknownTagListsTheConstantsAndEndsTheRun) {
    // Wrong case, a leading blank and a longer word that starts with a known tag: none may match.
    for (const char* tag : {"pi", " PI", "PIE"}) {
        SCOPED_TRACE(tag);
        // run_guarded() catches the end of the run and returns its status and texts, so the loop
        // can go on to the next tag.
        const auto o = run_guarded("tag", [&] { constant(tag); });
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.log, "Tag not recognized:" + std::string(tag) +
                                        "\nAvailable tags (and their values):\n"))
            << o.log;
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nCostants\n")) << o.report;
        // A label longer than the dots is cut where the value starts.
        EXPECT_TRUE(contains(o.log, "\nAtomic mass constant (1/12 of the mass of one C12 "
                                    "1.6605387820000E-27 kg\n"))
            << o.log;
        // Label and dots fill 48 columns, 3 + 45 here and 17 + 31 for the time unit, and the
        // digits start in column 51.
        EXPECT_TRUE(contains(o.log, "\nPi " + std::string(45, '.') + "  3.1415926535898E+00\n"));
        EXPECT_TRUE(contains(o.log, "\nAtomic time unit" + std::string(" ") + std::string(31, '.') +
                                        "  2.4188843239715E-17 seconds\n"))
            << o.log;
    }
}

TEST_F(Util, ElementSymbols) {
    // The table ends at 111, so 0, -1 and 112 are the nearest numbers outside it and give "XX".
    // One-letter symbols are padded to two characters.
    const std::vector<std::pair<int, std::string>> cases = {{1, "H "},  {2, "He"},   {6, "C "},
                                                            {26, "Fe"}, {86, "Rn"},  {111, "Rg"},
                                                            {0, "XX"},  {112, "XX"}, {-1, "XX"}};
    for (const auto& [z, symbol] : cases)
        EXPECT_EQ(vnt_util::get_atom_symbol(z), symbol) << z;
}

TEST_F(Util, GeometryTableInAngstrom) {
    testing::Captured_unit out(50, "xyz");
    const std::vector<std::int32_t> znuc = {1, 0, 112};
    // Three values per atom, in bohr: 1.0 prints as 0.529177 and -2.0 as -1.058354, while 1e-7
    // vanishes in six decimals. The second and third atoms have no symbol of their own but still
    // get a row.
    const std::vector<double> coords = {1.0, 0.0, -2.0, 0.5, 10.0, 0.0, 0.0, 0.0, 1e-7};
    vnt_util::write_xyz(50, 3, znuc, coords);
    // 2 blanks, symbol, 6 blanks, then three 12-wide fields 3 blanks apart: 52 columns.
    EXPECT_EQ(out.text(), "  H           0.529177       0.000000      -1.058354\n"
                          "  XX          0.264589       5.291772       0.000000\n"
                          "  XX          0.000000       0.000000       0.000000\n");
}

TEST_F(Util, GradientTable) {
    testing::Captured_unit out(50, "active");
    // The flat list runs x, y, z atom by atom, so the fourth value, 1.0, is labelled 2X. The two
    // empty arguments passed below leave no trace in the table.
    const std::vector<double> g = {0.25, -1e-3, 0.0, 1.0, 2.0, -3.5};
    vnt_util::write_xyz_active(50, 2, {}, {}, g);
    EXPECT_EQ(out.text(), "\n ANALYTICAL GRADIENT: \n------------------------\n"
                          " VARIBLES    NEW_GRAD\n------------------------\n"
                          "    1X     0.2500000000\n"
                          "    1Y    -0.0010000000\n"
                          "    1Z     0.0000000000\n"
                          "    2X     1.0000000000\n"
                          "    2Y     2.0000000000\n"
                          "    2Z    -3.5000000000\n"
                          "------------------------\n");
}

// The number that ends a report line, after `label`.
double value_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    EXPECT_NE(at, std::string::npos) << text;
    // EXPECT does not stop the function, so a missing label returns NAN, which then fails the
    // caller's EXPECT_NEAR as well. Otherwise stod skips the blanks before the number and stops at
    // the unit after it.
    return at == std::string::npos ? NAN : std::stod(text.substr(at + label.size()));
}

TEST_F(Util, TransitionModeFrequencyAndCrossoverTemperature) {
    // Imaginary mode: only the crossover temperature, hbar omega / (2 pi k_B) with omega in
    // atomic units from the eigenvalue per electron mass.
    auto o = run_guarded("imag", [] { vnt_util::vnt_print_wavenumber(-1e-4, false); });
    // The false argument suppresses the frequency line, and the negative eigenvalue alone brings
    // the crossover line in the log.
    EXPECT_EQ(o.report, "");
    // The eigenvalue is per atomic mass unit; dividing by 1822.888 makes it per electron mass. The
    // root is about 2.342e-4 hartree, which gives a crossover near 11.77 K.
    const double omega = std::sqrt(1e-4 / 1822.888484264545);
    const double t_cross = omega * 4.3597439428956295e-18 / 1.3806504e-23 / (2 * std::numbers::pi);
    EXPECT_NEAR(value_after(o.log, "Crossover temperature for tunnelling"), t_cross, 1e-5);
    EXPECT_TRUE(o.log.ends_with(" K\n"));

    // A positive eigenvalue has no crossover temperature, so the log stays empty. The frequency is
    // sqrt(1e-4) * 5140.487 = 51.405.
    o = run_guarded("real", [] { vnt_util::vnt_print_wavenumber(1e-4, true); });
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.report, "Frequency of transition mode    51.405 cm^-1 (negative value denotes "
                        "imaginary frequency)\n");

    // Four times the eigenvalue doubles its root, so both numbers are twice those above, and the
    // frequency carries the minus sign of an imaginary mode.
    o = run_guarded("both", [] { vnt_util::vnt_print_wavenumber(-4e-4, true); });
    EXPECT_NEAR(value_after(o.report, "Frequency of transition mode"), -2.0 * 51.40487, 1e-3);
    EXPECT_NEAR(value_after(o.log, "Crossover temperature for tunnelling"), 2.0 * t_cross, 1e-4);
}

TEST_F(Util, Median) {
    // An odd count gives the middle value. An even count gives the mean of the middle two: {4, 1,
    // 3, 2} gives (2 + 3) / 2 = 2.5, and {5, 5, 1, 1} gives (1 + 5) / 2 = 3.
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{3, 1, 2}, 2.0},    {{4, 1, 3, 2}, 2.5}, {{7}, 7.0},
        {{5, 5, 1, 1}, 3.0}, {{2, 2, 2}, 2.0},    {{-1, 10, 0, 3, 8}, 3.0}};
    for (const auto& [values, expected] : cases) {
        // The values are compared with this copy afterwards, since finding the median must not
        // reorder the caller's data.
        const std::vector<double> before = values;
        // A start value that is no expected result shows that the median was really assigned.
        double m = -99.0;
        vnt_util::median(static_cast<std::int32_t>(values.size()), values, m);
        EXPECT_EQ(m, expected);
        EXPECT_EQ(values, before);
    }
    // An empty list has no median and ends the run with status 1, so the call needs the guard.
    const auto o = run_guarded("median", [] {
        double m = 0.0;
        vnt_util::median(0, {}, m);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "median")) << o.report;
}

TEST_F(Util, SortsAreStableAndMoveCompanionRows) {
    // Row j of the companions holds j (column 1) and 10 j (column 2).
    std::vector<double> energies = {3.0, 1.0, 2.0, 1.0};
    // Stored column by column: the first four numbers are column 1 and the next four column 2.
    // Rows 2 and 4 tie at energy 1.0 and must keep that order, so the sorted rows are 2, 4, 3, 1.
    std::vector<double> one = {1, 2, 3, 4, 10, 20, 30, 40};
    std::vector<double> two(4 * 2 * 2);
    // The hundreds give the original row and the last digit the column: row 2 with c = 3 holds
    // 203. A misplaced element therefore shows where it came from.
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 4; ++j)
            two[c * 4 + j] = (j + 1) * 100.0 + c;
    // Copied before the first sort, which works in place, so that both sorts start from the same
    // input and must agree.
    std::vector<double> e2 = energies, one2 = one;
    vnt_sort_module::vnt_sort_1(one, energies, 4, 2);
    EXPECT_EQ(energies, (std::vector<double>{1, 1, 2, 3}));
    EXPECT_EQ(one, (std::vector<double>{2, 4, 3, 1, 20, 40, 30, 10}));

    vnt_sort_module::vnt_sort_2(one2, two, e2, 4, 2, 2, 2);
    EXPECT_EQ(e2, energies);
    EXPECT_EQ(one2, one);
    const int order[] = {2, 4, 3, 1};
    for (int c = 0; c < 4; ++c)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(two[c * 4 + j], order[j] * 100.0 + c);

    // A single row has nothing to be exchanged with and must come back unchanged.
    std::vector<double> single = {5.0}, comp = {7.0};
    vnt_sort_module::vnt_sort_1(comp, single, 1, 1);
    EXPECT_EQ(comp[0], 7.0);
}

// The string keeps its length of seven and is overwritten with blanks, not emptied.
TEST_F(Util, VersionTextIsBlank) {
    std::string text = "abcdefg";
    vnt_util::vnt_svnversion(text);
    EXPECT_EQ(text, std::string(7, ' '));
}

} // namespace
} // namespace zarku
