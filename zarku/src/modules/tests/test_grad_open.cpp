/*
 * Checks the unrestricted SCF gradient in two ways: against central differences of the energy for
 * open-shell molecules, and against the closed-shell gradient when both spins hold the same number
 * of electrons. Molecule, settings, energies and gradient live in module globals, so a job is
 * prepared first, the energies then follow coordinates moved in place, and the analytic gradient
 * is taken after a fresh SCF at the final geometry. A gradient needed later is copied out before
 * the next preparation releases it.
 */
#include "zarku/src/modules/grad_open.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/finite_difference.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/scf_closed.h"
#include "zarku/src/subs/scf_open.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku::zarku_oshell_gradient_module {
namespace {

namespace mol = zarku_molspec_module;
using zarku_calculated_module::zarku_qm_struct;
using zarku_method_module::zarku_method;

const std::vector<testing::Atom>& water = testing::asymmetric_water;
const std::vector<testing::Atom> methylene = {
    {6, 0.0, 0.02, 0.0}, {1, 1.80, 0.85, 0.05}, {1, -1.83, 0.80, -0.02}};

// nelec is the alpha count here and nelecb the beta count, so prepare_job gets their sum, 5 + 3 =
// 8 for methylene. The separate counts and the tighter settings are written after that call.
void prepare(const char* basis, const std::vector<testing::Atom>& atoms, int nelec, int nelecb) {
    testing::prepare_job(basis, atoms, nelec + nelecb, true);
    auto& m = mol::zarku_molspec;
    m.nelec = nelec;
    m.nelecb = nelecb;
    zarku_method.grad = true;
    // The analytic gradient is first order in the density's error, the energy second order;
    // and quartets crossing a cutoff of 1e-12 as the atoms move put steps of 1e-11 Eh into the
    // energies of the differences.
    zarku_method.denserms = 1e-11;
    zarku_method.integralcutoff = 1e-14;
    zarku_method.primitivecutoff = 1e-14;
    zarku_qm_struct.gradient.release();
}

// The open-shell energy at the current geometry, each SCF starting from the last densities.
double energy() {
    testing::Captured_unit out(zarku_files_module::ioutfile);
    // These quantities depend on the atom positions, so they are rebuilt on every call, before the
    // SCF that uses them.
    zarku_cshell_eri_module::get_eri_precomputables();
    zarku_cutoff_module::schwarzoff();
    zarku_overlap_module::fullx();
    const auto& m = mol::zarku_molspec;
    auto& q = zarku_qm_struct;
    q.core_core_repulsion =
        classical_repulsion(mol::natom, mol::xyz.data(), m.nuccharge.data(), 0, nullptr, nullptr)
            .core;
    int cyc = 0, ierr = 0;
    zarku_uscf_module::uelectdiis(cyc, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(zarku_method.uscfconverged);
    return q.electronic_energy + q.core_core_repulsion;
}

std::vector<double> central_differences() {
    std::vector<double> g(mol::xyz.size());
    // energy takes no argument and reads the geometry from mol::xyz, so each coordinate has to be
    // displaced in that array itself.
    for (std::size_t k = 0; k < mol::xyz.size(); ++k)
        g[k] = testing::central_difference(mol::xyz[k], 1e-3, energy);
    return g;
}

std::vector<double> analytic() {
    // The last SCF of a difference run belongs to a displaced geometry. This one gives the
    // gradient densities converged at the current positions.
    energy();
    testing::Captured_unit out(zarku_files_module::ioutfile);
    uscf_gradient();
    return {zarku_qm_struct.gradient.begin(), zarku_qm_struct.gradient.end()};
}

struct Case {
    const char* name; // test name
    const char* basis;
    std::vector<testing::Atom> atoms;
    int nelec, nelecb;
};

const std::vector<Case> difference_cases = {
    {"MethyleneTripletSto3g", "STO-3G.BAS", methylene, 5, 3},
    {"WaterCationDoublet631Gs", "6-31GS.BAS", water, 5, 4},
    {"H2CationOneAlphaNoBeta631Gs", "6-31GS.BAS", {{1, 0.0, 0.0, 0.0}, {1, 0.1, -0.2, 2.0}}, 1, 0},
    {"OHRadicalCcPvdz", "CC-PVDZ.BAS", {{8, 0.0, 0.05, -0.02}, {1, 0.3, -0.1, 1.85}}, 5, 4},
};

// Listed and registered by name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// One test per case, so that the cases run side by side.
class OpenShellGradientDifferences : public ::testing::TestWithParam<Case> {};

TEST_P(OpenShellGradientDifferences, AgreeWithTheAnalyticGradient) {
    const Case& c = GetParam();
    prepare(c.basis, c.atoms, c.nelec, c.nelecb);
    const std::vector<double> want = central_differences();
    const std::vector<double> got = analytic();
    double sum[3] = {0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < got.size(); ++k) {
        // Entries run x, y, z within each atom: k = 4 is atom 4 / 3 + 1 = 2, direction 4 % 3 + 1 =
        // 2.
        EXPECT_NEAR(got[k], want[k], 1e-8) << "atom " << k / 3 + 1 << " direction " << k % 3 + 1;
        sum[k % 3] += got[k];
    }
    // Shifting the whole molecule leaves the energy unchanged, so the atoms' contributions must
    // cancel in each direction.
    for (int x = 0; x < 3; ++x)
        EXPECT_NEAR(sum[x], 0.0, 1e-8) << "translational sum, direction " << x + 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenShellGradientDifferences, ::testing::ValuesIn(difference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed-shell molecule run unrestricted, with equal spins, has the closed-shell gradient.
TEST(OpenShellGradient, EqualSpinsGiveTheClosedShellGradient) {
    testing::prepare_job("6-31GS.BAS", water, 10);
    zarku_method.grad = true;
    zarku_qm_struct.gradient.release();
    {
        testing::Captured_unit out(zarku_files_module::ioutfile);
        int ierr = 0;
        getenergy(false, ierr);
        zarku_cshell_gradient_module::scf_gradient();
    }
    // Copied now, because prepare releases the gradient array before the unrestricted run fills it
    // again.
    const std::vector<double> want(zarku_qm_struct.gradient.begin(),
                                   zarku_qm_struct.gradient.end());
    prepare("6-31GS.BAS", water, 5, 5);
    const std::vector<double> got = analytic();
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-8) << "entry " << k + 1;
}

} // namespace
} // namespace zarku::zarku_oshell_gradient_module
