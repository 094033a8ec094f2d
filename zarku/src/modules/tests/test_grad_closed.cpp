/*
 * Compares the analytic closed-shell gradient with numerical derivatives of the total energy, for
 * atoms and for external point charges, and checks the printed gradient table. All data sit in
 * module records: prepare loads a job, energy runs an SCF at the current coordinates, and the
 * gradient routine then uses the state that SCF left behind. The numerical part moves the live
 * coordinates, so a fresh energy run must come between it and the analytic gradient.
 */
#include "zarku/src/modules/grad_closed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::zarku_cshell_gradient_module {
namespace {

namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

const std::vector<testing::Atom>& water = testing::asymmetric_water;

struct Point_charge {
    double x, y, z, q; // bohr, e
};

// Loads molecule, basis and electron count, then adds the charges. prepare_job has to come first,
// because the charges are appended to its arrays and their count must match nextatom.
void prepare(const char* basis, const std::vector<testing::Atom>& atoms, int nelec,
             const std::vector<Point_charge>& charges = {}) {
    testing::prepare_job(basis, atoms, nelec);
    auto& m = mol::zarku_molspec;
    m.nextatom = static_cast<int>(charges.size());
    for (const Point_charge& c : charges) {
        m.extxyz.insert(m.extxyz.end(), {c.x, c.y, c.z});
        m.extchg.push_back(c.q);
    }
    zarku_method.grad = true;
    // Drops gradients of an earlier job, so that a test cannot read stale numbers or an array
    // sized for another molecule.
    zarku_qm_struct.gradient.release();
    zarku_qm_struct.extchg_gradient.release();
}

// Returns the total energy at whatever coordinates the records hold now. The pair data and Schwarz
// bounds depend on the geometry and are rebuilt on every call; without that a displaced atom would
// be paired with old integral data.
double energy() {
    testing::Captured_unit out(zarku_files_module::ioutfile);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    int ierr = 0;
    getenergy(false, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(zarku_method.scfconverged);
    return zarku_qm_struct.total_energy;
}

// Central differences of the total energy over every QM and point-charge coordinate.
std::vector<double> central_differences(std::vector<double>& coordinates) {
    std::vector<double> g(coordinates.size());
    for (std::size_t k = 0; k < coordinates.size(); ++k)
        g[k] = testing::central_difference(coordinates[k], 1e-3, energy);
    return g;
}

// Energy and analytic gradient at the current geometry.
void analytic() {
    // Converges the SCF at the undisplaced geometry, since after the differences the density in
    // the records still belongs to a shifted one.
    energy();
    testing::Captured_unit out(zarku_files_module::ioutfile);
    scf_gradient();
}

struct Case {
    const char* name; // test name
    const char* basis;
    std::vector<testing::Atom> atoms;
    int nelec;
    std::vector<Point_charge> charges;
};

// Every case has ten electrons, a closed shell: 8 + 1 + 1 for water and 9 + 1 for hydrogen
// fluoride. The point charges do not count as electrons.
const std::vector<Case> difference_cases = {
    {"WaterSto3g", "STO-3G.BAS", water, 10, {}},
    {"Water631Gs", "6-31GS.BAS", water, 10, {}},
    {"Water631GsWithTwoPointCharges",
     "6-31GS.BAS",
     water,
     10,
     {{4.0, 1.0, 0.5, -0.8}, {-2.5, -3.0, 1.5, 0.4}}},
    {"HydrogenFluorideCcPvdz", "CC-PVDZ.BAS", {{9, 0.0, 0.1, 0.0}, {1, 0.2, 0.0, 1.8}}, 10, {}},
};

// Listed and registered by name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// One test per case, so that the cases run side by side.
class ClosedShellGradientDifferences : public ::testing::TestWithParam<Case> {};

TEST_P(ClosedShellGradientDifferences, AgreeWithTheAnalyticGradient) {
    const Case& c = GetParam();
    prepare(c.basis, c.atoms, c.nelec, c.charges);
    const std::vector<double> want_qm = central_differences(mol::xyz);
    std::vector<double> want_pc;
    if (!c.charges.empty())
        want_pc = central_differences(mol::zarku_molspec.extxyz);
    analytic();
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < want_qm.size(); ++k) {
        const double got = zarku_qm_struct.gradient.data()[k];
        // The gradient is stored flat with x, y, z per atom, so k = 5 is reported as atom 2,
        // direction 3.
        EXPECT_NEAR(got, want_qm[k], 1e-8) << "atom " << k / 3 + 1 << " direction " << k % 3 + 1;
        sum[k % 3] += got;
    }
    for (std::size_t k = 0; k < want_pc.size(); ++k) {
        const double got = zarku_qm_struct.extchg_gradient.data()[k];
        EXPECT_NEAR(got, want_pc[k], 1e-8)
            << "point charge " << k / 3 + 1 << " direction " << k % 3 + 1;
        // The energy is unchanged only if atoms and charges move together, so the charges' share
        // must enter the sum; with charges present, the atoms alone need not add up to zero.
        sum[k % 3] += got;
    }
    // No net force on the whole set of centres.
    for (int x = 0; x < 3; ++x)
        EXPECT_NEAR(sum[x], 0.0, 1e-8) << "translational sum, direction " << x + 1;
}

// The case name becomes part of the test name, and GoogleTest accepts only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Cases, ClosedShellGradientDifferences,
                         ::testing::ValuesIn(difference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedShellGradient, OneAtomHasNoGradient) {
    // A lone atom can move freely without changing its energy. No numerical derivative is
    // involved, so the tolerance can be much tighter than above.
    prepare("6-31GS.BAS", {{10, 0.3, -0.2, 0.4}}, 10);
    analytic();
    for (double g : zarku_qm_struct.gradient)
        EXPECT_NEAR(g, 0.0, 1e-12);
}

TEST(ClosedShellGradient, GradientJobPrintsTheTable) {
    prepare("STO-3G.BAS", water, 10, {{4.0, 1.0, 0.5, -0.8}});
    zarku_method.extcharges = true;
    testing::Captured_unit out(zarku_files_module::ioutfile);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    int ierr = 0;
    // Unlike scf_gradient, this call is made without a preceding energy run; only the precomputed
    // data are prepared for it.
    cshell_gradient(ierr);
    const std::string text = out.text();
    EXPECT_TRUE(zarku_method.analyticalgrad);
    const std::string begin = text.substr(text.find("\n @ Begin Gradient Calculation"));
    std::istringstream in(begin);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    const std::string dashes(40, '-');
    const std::vector<std::string> head = {
        "",     " @ Begin Gradient Calculation",          "",    " ANALYTICAL GRADIENT: ",
        dashes, " COORDINATE    XYZ            GRADIENT", dashes};
    // The last line read below is head.size() + 20 = 27, so at least 28 lines are needed before
    // indexing.
    ASSERT_GE(lines.size(), 28u);
    for (std::size_t k = 0; k < head.size(); ++k)
        EXPECT_EQ(lines[k], head[k]) << "line " << k;
    char row[64];
    // The table has one row per coordinate: atom 2, Y is the fifth, at head.size() + 4, and
    // gradient(5) with its 1-based index. Positions are printed in angstrom, hence the factor on
    // the bohr value 1.20.
    std::snprintf(row, sizeof row, "%5d%s   %14.10f   %14.10f", 2, "Y", 1.20 * 0.529177249,
                  zarku_qm_struct.gradient(5));
    EXPECT_EQ(lines[head.size() + 4], row);
    EXPECT_EQ(lines[head.size() + 9], dashes);
    EXPECT_EQ(lines[head.size() + 10], "");
    EXPECT_EQ(lines[head.size() + 11], " POINT CHARGE GRADIENT: ");
    std::snprintf(row, sizeof row, "%5d%s   %14.10f   %14.10f", 1, "Z", 0.5 * 0.529177249,
                  zarku_qm_struct.extchg_gradient(3));
    EXPECT_EQ(lines[head.size() + 17], row);
    EXPECT_EQ(lines[head.size() + 18], dashes);
    EXPECT_EQ(lines[head.size() + 20], " @ End Gradient Calculation");
}

// Without "EXTCHARGES" the point-charge gradient is formed but not printed.
TEST(ClosedShellGradient, PointChargeBlockOnlyWithExtcharges) {
    prepare("STO-3G.BAS", water, 10, {{4.0, 1.0, 0.5, -0.8}});
    testing::Captured_unit out(zarku_files_module::ioutfile);
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    int ierr = 0;
    cshell_gradient(ierr);
    EXPECT_EQ(out.text().find("POINT CHARGE GRADIENT"), std::string::npos);
    // The charge is still in the records, so its gradient must exist even though the table leaves
    // it out.
    EXPECT_NE(zarku_qm_struct.extchg_gradient(1), 0.0);
}

} // namespace
} // namespace zarku::zarku_cshell_gradient_module
