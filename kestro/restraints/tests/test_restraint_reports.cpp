// The restraint energy summary and the final restraint analysis, against lines written here from
// their layouts.
#include "kestro/restraints/restraint_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro::nmr;
using kestro::testing::Unit_capture;
namespace units = kestro::units;
namespace restraints = kestro::restraints;

// The unit the reports are written to, and the one Unit_capture listens on.
constexpr int out = 16;

// nmrprt and ndvprt take their settings from globals as well as arguments, so each test starts
// from values set here and clears them afterwards. Coordinates and tables are fixture members,
// which GoogleTest builds anew for every test, so a test may change them freely.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        restraint_test::fresh_state();
        // This state outlives a test and includes the count of analyses, which one test compares
        // with 1. Without the reset, results would depend on which tests ran earlier.
        report_state = {};
        restraints::nmr1.nmropt = 1;
        restraints::nmr1.pencut = 0.1;
        restraints::wremar = {};
        restraints::align = {};
        kestro::file_io_dat::owrite = "R";
        // The name that the analysis header prints after "coords:".
        kestro::file_io_dat::restrt = "final.rst";
    }
    void TearDown() override {
        restraints::nmr1 = {};
        restraints::wremar = {};
        restraints::align = {};
        kestro::file_io_dat::iredir.fill(0);
    }
    // Sets the name and its length together, since the two are stored apart. The tests use slot 1
    // for LISTOUT.
    void redirect(int slot, const std::string& name) {
        kestro::file_io_dat::redir[slot] = name;
        kestro::file_io_dat::iredir[slot] = static_cast<std::int32_t>(name.size());
    }
    // Built anew for each analysis, so it reflects coordinates a test has just written into x.
    Report_system sys() const {
        return {x,           massinv, pep.atom_name, pep.residue_label, pep.residue_pointer,
                pep.natom(), pep.nres};
    }
    // The capture lasts for this one call, so the text returned holds nothing from earlier
    // analyses.
    std::string analysis() {
        Unit_capture capture(out);
        ndvprt(sys(), tb.t, tb.c, tb.r, out);
        return capture.text();
    }

    kestro::testing::Scratch_folder scratch_{"restraint_reports"};
    restraint_test::Small_peptide pep;
    // Members are initialised in the order they are declared, so pep must stay above x.
    std::vector<double> x = pep.positions();
    std::vector<double> massinv = std::vector<double>(37, 1.0 / 12.0);
    restraint_test::Tables tb{6, 6};
};

TEST_F(Reports, SummaryLinesStayOnceShownAndEveryAlignmentTensorIsPrinted) {
    Unit_capture capture(out);
    nmrprt({1, 2, 3, 0, 0, 0}, 0, out);
    // The fourth energy brings in the Plane-Point line. The next call passes zero again but must
    // still print the line, now with 0.000, so that a quantity once reported does not vanish from
    // later summaries.
    nmrprt({1, 2, 3, 0.5, 0, 0}, 1, out);
    nmrprt({1, 2, 3, 0, 0, 0}, 2, out);
    nmrprt({1, 2, 3, 0, 0, 7}, -1, out); // a negative step prints nothing
    const std::string bond = " NMR restraints: Bond =    1.000   Angle =     2.000   Torsion =     "
                             "3.000\n";
    const std::string equals = std::string(79, '=') + "\n";
    const std::string plane_on =
        "               : Plane-Point =     0.500   Plane-Plane =     0.000\n";
    const std::string plane_off =
        "               : Plane-Point =     0.000   Plane-Plane =     0.000\n";
    EXPECT_EQ(capture.text(), bond + equals + bond + plane_on + equals + bond + plane_off + equals);
}

// Restraint energies of a stiff restraint far from its window (rk2 1e6) pass the f9.3 field:
// they are written whole.
TEST_F(Reports, LargeRestraintEnergiesAreWrittenWhole) {
    Unit_capture capture(out);
    // With three decimals 2.5e8 would need 13 characters in a field of nine. The exponent form
    // fits in eight; the minus sign costs a decimal, which gives 2.50E+08 but -1.0E+07.
    nmrprt({2.5e8, 3.0, -1.0e7, 0, 0, 0}, 0, out);
    const std::string text = capture.text();
    // Fortran fills a field with asterisks when the number does not fit, so none may appear.
    EXPECT_EQ(text.find('*'), std::string::npos) << text;
    EXPECT_NE(text.find(" NMR restraints: Bond = 2.50E+08   Angle =     3.000   Torsion =  "
                        "-1.0E+07\n"),
              std::string::npos)
        << text;
}

TEST_F(Reports, TheAlignmentEnergyShowsEachDataSetsTensor) {
    restraints::wremar.align = 1.25;
    auto& a = restraints::align;
    // Each component below holds one entry per data set, so the lists must have as many entries as
    // this count.
    a.num_datasets = 2;
    // Five components are enough because the printed tensor is symmetric and traceless. The last
    // diagonal element is -(s11+s22): -(1+4) = -5 for the first set and -(10+40) = -50 for the
    // second.
    a.s11 = {1, 10};
    a.s12 = {2, 20};
    a.s13 = {3, 30};
    a.s22 = {4, 40};
    a.s23 = {5, 50};
    Unit_capture capture(out);
    // All six energies are zero, so the alignment energy set above is what brings out its line.
    nmrprt({0, 0, 0, 0, 0, 0}, 3, out);
    const std::string text = capture.text();
    EXPECT_NE(text.find(" Energy (this step): Align=     1.250  CSA=     0.000\n"
                        "          Alignment tensor:     1.000     2.000     3.000\n"
                        "                                2.000     4.000     5.000\n"
                        "                                3.000     5.000    -5.000\n"
                        "          Alignment tensor:    10.000    20.000    30.000\n"
                        "                               20.000    40.000    50.000\n"
                        "                               30.000    50.000   -50.000\n"),
              std::string::npos)
        << text;
}

TEST_F(Reports, DeviationTableLines) {
    // An angle of 1.5 rad at atoms 1-2-3 against a flat bottom at 1.6 rad.
    x[0] = 1, x[1] = 0, x[2] = 0;
    x[3] = 0, x[4] = 0, x[5] = 0;
    // Atom 2 is at the origin and atom 1 on the x axis, so placing atom 3 on the unit circle at
    // 1.5 rad makes the angle at atom 2 exactly that.
    x[6] = std::cos(1.5), x[7] = std::sin(1.5), x[8] = 0;
    restraint_test::Spec ang;
    ang.kind = 2;
    ang.slots = {restraint_test::atom(1), restraint_test::atom(2), restraint_test::atom(3)};
    // The four window edges come first, then the two force constants. With both middle edges at
    // 1.6 the flat bottom has no width.
    ang.tg = {0.0, 1.6, 1.6, 3.0, 10.0, 10.0};
    tb.add(ang);
    // Two groups more than 5 Å apart, held below 2 Å.
    restraint_test::Spec groups;
    groups.slots = {restraint_test::group({{1, 3}}), restraint_test::group({{11, 12}})};
    groups.tg = {0.0, 1.0, 2.0, 3.0, 1.0, 1.0};
    tb.add(groups);
    // Outside its window at step 0.
    restraint_test::Spec later = restraint_test::distance(4, 30, {0.0, 1.0, 2.0, 3.0, 1.0, 1.0});
    // The analysis runs at step 0, before this window of steps 10 to 20 opens.
    later.first = 10;
    later.last = 20;
    tb.add(later);
    // The angle's penalty is 10*0.1*0.1 = 0.1, the same as the pencut from SetUp, where rounding
    // could decide whether it is listed. Zero removes that doubt.
    restraints::nmr1.pencut = 0.0;
    restraints::nmr1.bond_deviation = 0.0123;
    restraints::nmr1.angle_deviation = 1.5;

    // No LISTOUT: nothing at all.
    EXPECT_EQ(analysis(), "");

    // POUT sends the table to the run's own output, so it shows up in the capture and not in a
    // file.
    redirect(1, "POUT");
    const std::string text = analysis();
    const std::string dash = " " + std::string(78, '-') + "\n";
    const std::string head =
        dash + "\n\n Final Restraint Analysis for coords: final.rst" + std::string(31, ' ') +
        "\n\n\n Restraints, deviations, and energy contributions:    pencut =    0.00\n\n" + dash +
        "     First atom        Last atom    curr. value target deviation  penalty\n" + dash;
    // Compared exactly, and with ASSERT, because the searches below mean little if the header is
    // wrong.
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    const double penalty = 10 * 0.1 * 0.1;
    char line[128];
    // Angles are kept in radians but printed in degrees: 1.5 is 85.944, 1.6 is 91.673, and the
    // deviation of 0.1 is 5.730. The penalty stays in terms of radians.
    std::snprintf(line, sizeof line,
                  "  N    ALA    1 --  CA   ALA    1:   85.944   91.673    5.730%9.3f a\n",
                  penalty);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The star before a name marks an end that is a group and not a single atom.
    EXPECT_NE(text.find(" *CA   ALA    1 -- *H    GLY    2:"), std::string::npos) << text;
    // The window keeps the third restraint out of the table and the totals.
    EXPECT_EQ(text.find(" HA   ALA    1 -- "), std::string::npos) << text;
    EXPECT_NE(text.find("Total angle    penalty:      0.100\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find("| " + std::string(30, ' ') + "RMS deviation from ideal bonds :      0.0123\n"),
        std::string::npos);
    EXPECT_NE(text.find("RMS deviation from ideal angles:      1.500\n" + dash), std::string::npos);
    // Two analyses were requested, but the one without LISTOUT printed nothing and is not counted.
    EXPECT_EQ(report_state.analyses, 1);
}

TEST_F(Reports, ListoutFileReceivesTheTableAndTheLogNamesIt) {
    restraint_test::Spec d = restraint_test::distance(1, 30, {0.0, 1.0, 2.0, 3.0, 1.0, 1.0});
    tb.add(d);
    redirect(1, "deviations.txt");
    const std::string log = analysis();
    // Equality shows that the log gets this line alone and none of the table.
    EXPECT_EQ(log, " Restraints/deviations being written to file: deviations.txt\n");
    std::ifstream in("deviations.txt");
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find(" N    ALA    1 --  CZ   PHE    3:"), std::string::npos) << file;
    EXPECT_NE(file.find(" d    0: 0\n"), std::string::npos) << file;
    // The unit must be closed again, so that the file is complete and the next analysis can open
    // it.
    EXPECT_FALSE(units::is_open(listout_unit));
    // A second analysis opens the existing file and writes it anew.
    analysis();
    std::ifstream again("deviations.txt");
    const std::string second((std::istreambuf_iterator<char>(again)),
                             std::istreambuf_iterator<char>());
    // Had the second run appended, the file would hold the table twice and differ from the first
    // reading.
    EXPECT_EQ(second, file);
}

} // namespace
