/*
 * Compares the text that the debug printing routines write to the main output unit with expected
 * headings and numbers. Each test first sets up the shared records, directly or through
 * hydrogen_molecule_density, then opens a Captured_unit, calls the routines and reads the text
 * back. The capture has to exist before the call whose output it collects. The hydrogen molecule's
 * density is built to hold two electrons, which gives the printed counts a known answer.
 */
#include "zarku/src/subs/debug_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/scf_record_setup.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

using testing::Captured_unit;
using zarku_calculated_module::zarku_qm_struct;
constexpr int out_unit = zarku_files_module::main_outfile;

// Blank lines are kept as empty strings, but a final newline adds no entry: "a\nb\n" gives two
// lines. That makes back() the last printed line and size() the true line count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The whole text is compared, so column widths and blank lines count too. The contraction
// coefficients are expected as the basis set lists them, such as 0.154329, without a primitive's
// normalisation factor.
TEST(DebugBasis, OneHydrogenInSto3gAsReadFromTheFile) {
    testing::set_up_scf_record("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}}, false, false);
    Captured_unit out(out_unit, "debugbasis");
    debugbasis();
    EXPECT_EQ(out.text(), "FOR BASIS SET     1\n"
                          "BASIS FUNCTON    1 ON ATOM    1\n"
                          "THIS IS AN 000 FUNCTION\n"
                          "THERE ARE    3 CONTRACTED GAUSSIANS\n"
                          "  3.425251        0.154329\n"
                          "  0.623914        0.535328\n"
                          "  0.168855        0.444635\n"
                          "CONS =   1.000000\n"
                          "KLMN =    0     0     0\n"
                          " FOR ATOM    1\n"
                          " FIRST BASIS    1 LAST BASIS   1\n"
                          " FIRST SHELL BASIS    0 LAST SHELL BASIS   0\n"
                          "\n"
                          " FOR SHELL    1\n"
                          " KSTART =     1\n"
                          " KATOM =     1\n"
                          " KTYPE =     1\n"
                          " KPRIM =     3\n"
                          " QNUMBER =     0\n"
                          " QSTART =     0\n"
                          " QFINAL =     0\n"
                          " KSUMTYPE =     1\n"
                          " Qsbasis =     0     0     0     0\n"
                          " Qfbasis =     0     0     0     0\n"
                          "\n");
}

// H2 in STO-3G at 1.4 bohr with its closed-shell density: by symmetry the occupied orbital is
// (1, 1)/sqrt(2 (1 + S12)), whatever the operator.
void hydrogen_molecule_density() {
    testing::set_up_scf_record("STO-3G.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}});
    zarku_overlap_module::fullx();
    auto& q = zarku_qm_struct;
    // Normalising c (1, 1) needs c^2 (2 + 2 S12) = 1. With S12 near 0.659, c2 is about 0.301.
    const double c2 = 1.0 / (2.0 * (1.0 + q.s(1, 2)));
    // Two electrons in an orbital with equal coefficients give all elements the value 2 c^2, about
    // 0.603; summed against the overlap, 0.603 * (2 + 2 * 0.659) gives 2 electrons.
    for (double& d : q.dense)
        d = 2.0 * c2;
    // Fixed inputs, not results of a calculation. The energies come back as text in the debug_scf
    // test; the operator values are not compared by any test here.
    q.o(1, 1) = q.o(2, 2) = -1.1;
    q.o(2, 1) = q.o(1, 2) = -0.9;
    q.E(1) = -0.578;
    q.E(2) = 0.670;
    q.co(1, 1) = q.co(2, 1) = std::sqrt(c2);
}

TEST(DebugScf, CycleBlocksAndTheElectronCount) {
    hydrogen_molecule_density();
    Captured_unit out(out_unit, "debug_scf");
    debug_scf(3);
    const auto lines = lines_of(out.text());
    const std::vector<std::string> headings = {
        "DENSITY MATRIX AT START OF CYCLE   3", "OPERATOR MATRIX FOR CYCLE   3",
        "MOLECULAR ORBITAL ENERGIES FOR CYCLE   3", "C MATRIX FOR CYCLE   3"};
    std::size_t at = 0;
    for (const auto& h : headings) {
        // Searching on from the previous hit enforces the order of the headings as well as their
        // presence.
        const auto it = std::find(lines.begin() + at, lines.end(), h);
        // Has to stop the test: a missing heading would leave the iterators below at the end of
        // the lines.
        ASSERT_NE(it, lines.end()) << h;
        at = static_cast<std::size_t>(it - lines.begin());
    }
    const auto energies = std::find(lines.begin(), lines.end(), headings[2]);
    // energies is an iterator, so index 1 is the line right below the heading.
    EXPECT_EQ(energies[1], "   1     -0.5780000000");
    EXPECT_EQ(energies[2], "   2      0.6700000000");
    EXPECT_EQ(lines.back(), "TOTAL NUMBER OF ELECTRONS=      2.0000000000");
}

TEST(DebugDivconNorm, FullSystemOnly) {
    hydrogen_molecule_density();
    Captured_unit out(out_unit, "debugdivconnorm");
    debugdivconnorm();
    const auto lines = lines_of(out.text());
    // Stops here on a wrong count, because the checks below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], " ELECTION NORMALIZATION");
    EXPECT_EQ(lines[1], " " + std::string(31, '-'));
    // rfind from position 0 can only match at the start, which makes this a prefix test. The
    // prefix is 7 characters long, hence substr(7) for the number.
    EXPECT_EQ(lines[2].rfind(" FULL= ", 0), 0u) << lines[2];
    EXPECT_NEAR(std::stod(lines[2].substr(7)), 2.0, 1e-14);
    EXPECT_EQ(lines[3], " SUBSYSTEM     NORMALIZATION");
    EXPECT_EQ(lines[4], lines[1]);
}

TEST(DebugPrintouts, InitialGuessAndOperatorDensityHeadings) {
    hydrogen_molecule_density();
    Captured_unit out(out_unit, "debug_headings");
    debuginitialguess();
    // Writes into the same capture, so its headings follow the initial guess, which must open the
    // text.
    debugelecdii(12);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind(" DENSITY MATRIX AFTER INITIAL GUESS\n", 0), 0u) << text;
    // The leading newline requires the heading to start a line of its own.
    EXPECT_NE(text.find("\n O OPERATOR for cycle           12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n DENSITY MATRIX for cycle           12\n"), std::string::npos) << text;
}

} // namespace
} // namespace zarku
