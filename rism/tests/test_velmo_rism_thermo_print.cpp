// The 3D-RISM block of the energy reports against lines written by hand from the formats:
// labels in 40 columns, numbers in 26, heads cut to 21, blank total columns, the lines that the
// options, a periodic box and missing values leave out, and the failure warning alone.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"
#include "rism/velmo_rism_thermo.h"

namespace {

using namespace kestro;
namespace vri = velmo_rism_interface;
namespace ri = kestro_rism_interface;
namespace sm = safemem;
using kestro::testing::Unit_capture;
using rismthermo_c::sentinel;

// Resizing works both ways: a short string gains blanks on the right and one longer than n loses
// its tail. The expected labels (40) and units (10) both rely on this fixed width.
std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}
// One number field: the 24-column text right-justified in 26 columns.
std::string col(const std::string& s) {
    // "1.0000000000000000E+000" has 23 characters and gets three blanks, its negative has 24 and
    // gets two. The count is unsigned, so s must not be longer than 26 characters.
    return std::string(26 - s.size(), ' ') + s;
}
// Stands where a line has no total: particle counts of different sites are not summed, but the
// columns of the sites must stay in place.
const std::string blank26(26, ' ');

// A two-site solvent ("O", "H1") without charges, the records filled with exact values.
class Thermo_block : public ::testing::Test {
protected:
    // The printed state lives in globals, so each test starts from reset parameters and a fresh
    // two-site record. The record must be made before the calls of set, which write into its
    // arrays.
    void SetUp() override {
        auto& v = vri::rism_3d.solvent;
        v.natom = 2;
        v.temperature = 300.0;
        // Names are four characters wide and blank-filled without a terminator, so exactly four
        // characters are copied for each of the two sites.
        v.atomName = sm::safemem_realloc_1d_character(v.atomName, 4, 2, false);
        std::copy_n("O   ", 4, v.atomName(1).data());
        std::copy_n("H1  ", 4, v.atomName(2).data());
        v.qv = sm::safemem_realloc_1d_real(v.qv, 2, false);
        // Zero charges make every charge line an exact zero, which can be compared as text.
        // ChargeLinesAreParticlesTimesCharge puts in its own charges.
        v.qv(1) = v.qv(2) = 0.0;
        vri::rismprm = {};
        rismthermo_c::rismthermo_new(vri::rismthermo, 2);
        auto& t = vri::rismthermo;
        set(t.excessChemicalPotential, {1.5, -0.25});
        set(t.solventPotentialEnergy, {2.0, 4.0});
        *t.partialMolarVolume = 32.0;
        set(t.totalParticlesBox, {100.0, 200.0});
        set(t.excessParticlesBox, {-1.0, -2.0});
        set(t.excessParticles, {-1.5, -2.5});
        set(t.kirkwoodBuff, {-0.5, 0.125});
        set(t.DCFintegral, {0.75, 8.0});
        // Each entry holds its own 1-based position, so a printed number names the entry it came
        // from: 12 in the H-Bond column is pot_[11], 24 in the last column is pot_[23].
        for (std::size_t i = 0; i < pot_.size(); ++i)
            pot_[i] = static_cast<double>(i + 1);
    }
    // Puts back every global a test may have changed, including the polar and apolar records that
    // a single test makes. Without this, a periodic or failed flag would leak into the next test.
    void TearDown() override {
        rismthermo_c::rismthermo_destroy(vri::rismthermo);
        rismthermo_c::rismthermo_destroy(vri::rismthermo_pol);
        rismthermo_c::rismthermo_destroy(vri::rismthermo_apol);
        auto& v = vri::rism_3d.solvent;
        sm::safemem_dealloc(v.atomName);
        sm::safemem_dealloc(v.qv);
        v.natom = 0;
        vri::rism_3d.periodic = false;
        vri::rism_3d.solutionFailed = false;
        vri::rismprm = {};
    }
    // The view is passed by value but refers to the record's storage, so the copy lands in the
    // record. No length is checked: x must not hold more values than v.
    static void set(View1<double> v, std::initializer_list<double> x) {
        std::copy(x.begin(), x.end(), v.begin());
    }
    // The capture of unit 6 lasts for one call, so each result holds the text of that call alone
    // and two calls can be compared directly.
    std::string print(bool description) {
        Unit_capture out(6);
        ri::rism_thermo_print(description, pot_);
        return out.text();
    }
    std::array<double, 27> pot_{};
};

const std::string one = "1.0000000000000000E+000";

// The result lines of the full solution with every switch off.
std::string full_results(bool periodic) {
    // Totals of the energy lines are sums over the sites: 1.5 - 0.25 = 1.25 for the excess
    // chemical potential and 2 + 4 = 6 for the solvent potential energy. The inputs are short
    // binary fractions, so all printed digits are exact.
    const std::string zero = col("0.0000000000000000E+000");
    std::string s = pad("solutePotentialEnergy", 40) + col(one) + col("2.0000000000000000E+000") +
                    col("3.0000000000000000E+000") + col("5.0000000000000000E+000") +
                    col("6.0000000000000000E+000") + col("7.0000000000000000E+000") +
                    col("1.2000000000000000E+001") + col("8.0000000000000000E+000") +
                    col("9.0000000000000000E+000") + col("1.0000000000000000E+001") +
                    col("2.4000000000000000E+001") + "\n" +
                    pad("rism_excessChemicalPotential", 40) + col("1.2500000000000000E+000") +
                    col("1.5000000000000000E+000") + col("-2.5000000000000000E-001") + "\n" +
                    pad("rism_solventPotentialEnergy", 40) + col("6.0000000000000000E+000") +
                    col("2.0000000000000000E+000") + col("4.0000000000000000E+000") + "\n" +
                    pad("rism_partialMolarVolume", 40) + col("3.2000000000000000E+001") + "\n" +
                    pad("rism_totalParticlesBox", 40) + blank26 + col("1.0000000000000000E+002") +
                    col("2.0000000000000000E+002") + "\n" + pad("rism_totalChargeBox", 40) + zero +
                    zero + zero + "\n" + pad("rism_excessParticlesBox", 40) + blank26 +
                    col("-1.0000000000000000E+000") + col("-2.0000000000000000E+000") + "\n" +
                    pad("rism_excessChargeBox", 40) + zero + zero + zero + "\n";
    // A periodic box drops just these two lines; their counterparts with the Box ending stay in
    // both cases.
    if (!periodic)
        s += pad("rism_excessParticles", 40) + blank26 + col("-1.5000000000000000E+000") +
             col("-2.5000000000000000E+000") + "\n" + pad("rism_excessCharge", 40) + zero + zero +
             zero + "\n";
    s += pad("rism_KirkwoodBuff", 40) + blank26 + col("-5.0000000000000000E-001") +
         col("1.2500000000000000E-001") + "\n" + pad("rism_DCFintegral", 40) + blank26 +
         col("7.5000000000000000E-001") + col("8.0000000000000000E+000") + "\n";
    return s;
}

// The record is the same for both calls, so the periodic flag alone must account for the two lines
// that disappear.
TEST_F(Thermo_block, ResultLinesOfTheFullSolution) {
    EXPECT_EQ(print(false), full_results(false));
    vri::rism_3d.periodic = true;
    EXPECT_EQ(print(false), full_results(true));
}

TEST_F(Thermo_block, LegendOfTheFullSolution) {
    // A legend line opens with a bar, the label in 40 columns, a blank and the unit in 10, which
    // makes 52 columns before the first 21-column head.
    const auto head = [](const std::string& label, const std::string& unit) {
        return "|" + pad(label, 40) + " " + pad(unit, 10);
    };
    const auto r21 = [](const std::string& s) { return std::string(21 - s.size(), ' ') + s; };
    const std::string blank21(21, ' ');
    const std::string text = print(true);
    // Only the first five legend lines are spelled out and compared as a prefix. The whole text
    // serves below as the reference for the call without a record.
    const std::string expected_first =
        head("solutePotentialEnergy", "[kcal/mol]") + r21("Total") + r21("LJ") + r21("Coulomb") +
        r21("Bond") + r21("Angle") + r21("Dihedral") + r21("H-Bond") + r21("LJ-14") +
        r21("Coulomb-14") + r21("Restraints") + r21("3D-RISM") + "\n" +
        head("rism_excessChemicalPotential", "[kcal/mol]") + r21("Total") + r21("ExcChemPot_O") +
        r21("ExcChemPot_H1") + "\n" + head("rism_solventPotentialEnergy", "[kcal/mol]") +
        r21("Total") + r21("UV_potential_O") + r21("UV_potential_H1") + "\n" +
        head("rism_partialMolarVolume", "[A^3]") + r21("PMV") + "\n" +
        head("rism_totalParticlesBox", "[#]") + blank21 + r21("TotalNum_O") + r21("TotalNum_H1") +
        "\n";
    EXPECT_EQ(text.substr(0, expected_first.size()), expected_first);
    // The legend reads no record.
    rismthermo_c::rismthermo_destroy(vri::rismthermo);
    EXPECT_EQ(print(true), text);
    // Without a record there are no result lines.
    EXPECT_EQ(print(false), "");
}

// Calls the two line writers directly and compares all their output once at the end, so a line
// that should be left out shows up as extra text if it is written.
TEST_F(Thermo_block, LineWriters) {
    Unit_capture out(6);
    const std::vector<double> two{-0.5, 0.0};
    const std::string_view names[] = {"Ow1", "H"};
    // A 40-character label leaves only the number's own two blanks.
    ri::thermo_print_results_line("rism_apolarExcessChemicalPotentialPCPLUS", 1.0, {}, 0);
    // A longer label is cut to 40.
    ri::thermo_print_results_line("rism_apolarExcessChemicalPotentialPCPLUS_longer", 1.0, {}, 0);
    // A sentinel among the values, or a sentinel total without values: no line.
    const std::vector<double> with_sentinel{1.0, sentinel};
    // The last argument is the number of site values. Here the total is valid, and the sentinel in
    // the second value is enough to drop the line.
    ri::thermo_print_results_line("dropped", 1.0, with_sentinel, 2);
    ri::thermo_print_results_line("dropped", sentinel, {}, 0);
    // A sentinel total with values: 26 blanks.
    ri::thermo_print_results_line("kept", sentinel, two, 2);
    // Heads are cut to their first 21 characters.
    ri::thermo_print_descr_line("rism_polarPartialMolarVolume_dT", "[A^3]",
                                "polar_partialMolarVolume_dT", "", {}, 0);
    // The trailing blanks of "Total  " do not count when it is right-justified.
    // "apolar_solv_ene_GF_Ow1" has 22 characters and loses its last one, while the head for "H"
    // has 20 and gets one blank.
    ri::thermo_print_descr_line("rism_apolarSolvationEnergyGF", "[kcal/mol]", "Total  ",
                                "apolar_solv_ene_GF_", names, 2);
    // The count 1 takes the first of the two names, and an empty total head before site heads
    // still fills its 21 columns with blanks.
    ri::thermo_print_descr_line("x", "y", "", "p_", names, 1);
    EXPECT_EQ(out.text(),
              "rism_apolarExcessChemicalPotentialPCPLUS   " + one + "\n" +
                  "rism_apolarExcessChemicalPotentialPCPLUS   " + one + "\n" + pad("kept", 40) +
                  blank26 + "  -5.0000000000000000E-001" + "   0.0000000000000000E+000\n" + "|" +
                  pad("rism_polarPartialMolarVolume_dT", 40) + " [A^3]     " +
                  "polar_partialMolarVol\n" + "|" + pad("rism_apolarSolvationEnergyGF", 40) +
                  " [kcal/mol]" + "                Total" + "apolar_solv_ene_GF_Ow" +
                  " apolar_solv_ene_GF_H\n" + "|" + pad("x", 40) + " " + pad("y", 10) +
                  std::string(21, ' ') + "                p_Ow1\n");
}

// The sentinels in the full record stand for values that a periodic run lacks. The apolar record
// is given real numbers for the same quantity, to show that each record decides about its own
// lines.
TEST_F(Thermo_block, PolarLinesOfAPeriodicRun) {
    vri::rism_3d.periodic = true;
    vri::rismprm.polardecomp = 1;
    rismthermo_c::rismthermo_new(vri::rismthermo_pol, 2);
    rismthermo_c::rismthermo_new(vri::rismthermo_apol, 2);
    set(vri::rismthermo.excessParticles, {sentinel, sentinel});
    set(vri::rismthermo_apol.excessParticles, {0.5, 1.0});
    set(vri::rismthermo_apol.excessChemicalPotential, {0.5, 0.25});
    // Both operands must be filled before this call, since the difference is taken here. Site 1
    // gives 1.5 - 0.5 = 1 and site 2 gives -0.25 - 0.25 = -0.5, so the total is 0.5.
    rismthermo_c::rismthermo_sub(vri::rismthermo_pol, vri::rismthermo, vri::rismthermo_apol);
    const std::string text = print(false);
    // A difference with a missing operand is missing too, so neither the polar particle line nor
    // the charge line made from it may appear.
    EXPECT_EQ(text.find("rism_polarExcessParticles"), std::string::npos);
    EXPECT_EQ(text.find("rism_polarExcessCharge"), std::string::npos);
    // The apolar line is printed although the box is periodic, because its values are present.
    EXPECT_NE(text.find(pad("rism_apolarExcessParticles", 40) + blank26 +
                        col("5.0000000000000000E-001") + col(one) + "\n"),
              std::string::npos);
    // polar = full - apolar, site by site; the total is their sum.
    EXPECT_NE(text.find(pad("rism_polarExcessChemicalPotential", 40) +
                        col("5.0000000000000000E-001") + col(one) +
                        col("-5.0000000000000000E-001") + "\n"),
              std::string::npos);
}

// The records are still filled from SetUp, so the flag alone must suppress the results, and the
// legend as well.
TEST_F(Thermo_block, AFailedSolutionGivesTheWarningAlone) {
    vri::rism_3d.solutionFailed = true;
    EXPECT_EQ(print(false), "WARNING> SKIPPING THERMODYNAMIC OUTPUT DUE TO CONVERGENCE FAILURE.\n");
    EXPECT_EQ(print(true), "WARNING> SKIPPING THERMODYNAMIC OUTPUT DUE TO CONVERGENCE FAILURE.\n");
}

TEST_F(Thermo_block, ChargeLinesAreParticlesTimesCharge) {
    // q f in e: 0.8 e and -0.4 e.
    const double f = std::sqrt(0.0019872158728366637 * 300.0 / 332.0637790571078);
    vri::rism_3d.solvent.qv(1) = -0.8 / f;
    vri::rism_3d.solvent.qv(2) = 0.4 / f;
    const std::string text = print(false);
    const std::size_t at = text.find("rism_excessChargeBox");
    ASSERT_NE(at, std::string::npos);
    // In this line the label takes columns 0 to 39, the total 40 to 65, site 1 66 to 91 and site 2
    // 92 to 117, which gives the offsets below. The tolerance allows for the rounding of dividing
    // and multiplying by f.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // -1 x -0.8 and -2 x 0.4; total 0.
    EXPECT_NEAR(std::stod(line.substr(66, 26)), 0.8, 1e-15);
    EXPECT_NEAR(std::stod(line.substr(92, 26)), -0.8, 1e-15);
    EXPECT_NEAR(std::stod(line.substr(40, 26)), 0.0, 1e-15);
}

} // namespace
