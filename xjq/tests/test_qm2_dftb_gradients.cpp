// SCC-DFTB gradients against central differences of the converged energy: the QM atoms and the
// MM point charges, for DFTB, DFTB3 and DFTB with the Gaussian third-order term; the QM gradient
// of a free region sums to zero and the QM-MM pair terms cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "xjq/qm2_dftb_gradients.h"
#include "xjq/qm_ewald.h"
#include "xjq/tests/dftb_scc_region.h"
#include "xjq/tests/qm_ewald_box.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::Scc_setup;

// Fixture whose TearDown releases the module state before the temporary directory goes. Tests that
// load a second region release the first one themselves.
class Dftb_gradients : public testing::Temp_dir_test {
protected:
    void TearDown() override {
        dftb_test::release_scc_region();
        Temp_dir_test::TearDown();
    }
};

struct Gradients {
    std::vector<double> qm, mm;
};

// Converges the SCC energy first, because the force routines work from the state it leaves. The
// embedding call gets g.qm again, so the QM-MM terms go on top of the QM ones, and g.mm takes the
// forces on the point charges.
Gradients analytic(int n, int pairs, bool embedding) {
    Gradients g{std::vector<double>(3 * n, 0), std::vector<double>(3 * pairs, 0)};
    dftb_test::scc_energy();
    qm2_dftb_gradients::qm2_dftb_get_qm_forces(g.qm);
    if (embedding) {
        // One buffer is cut into the four work arrays of np values each; for 3 pairs they start at
        // 0, 3, 6 and 9. The lower bound of 1 keeps the buffer from being empty.
        std::vector<double> w(4 * std::max(pairs, 1));
        const auto np = static_cast<std::size_t>(pairs);
        qm2_dftb_gradients::qm2_dftb_get_qmmm_forces(g.mm, g.qm, {w.data(), np},
                                                     {w.data() + np, np}, {w.data() + 2 * np, np},
                                                     {w.data() + 3 * np, np});
    }
    return g;
}

// x points into the live coordinate array, so each energy is converged anew at the moved position.
// The coordinate is put back, but the module state is left from the x0 - h run; analytic gradients
// must therefore be taken before this is called.
double central(double* x, double h) {
    const double x0 = *x;
    *x = x0 + h;
    const double ep = dftb_test::scc_energy();
    *x = x0 - h;
    const double em = dftb_test::scc_energy();
    *x = x0;
    return (ep - em) / (2 * h);
}

// Has to run after the region is loaded and before the first energy, as it overwrites module
// parameters.
void third_order_gaussian() {
    auto& g = m::dftb_3rd_order_str;
    g.do_3rd_order = 1;
    g.gaussian_d0 = 0.2;
    g.gaussian_g0 = 4.5;
    g.gaussian_q0 = -0.1;
    // Clears every entry first, so that only hydrogen and oxygen carry a derivative, whatever the
    // loaded set put there.
    for (int z = 1; z <= 100; ++z)
        g.hubbard_deriv(z) = 0;
    g.hubbard_deriv(1) = -0.16;
    g.hubbard_deriv(8) = -0.14;
}

TEST_F(Dftb_gradients, EqualCentralDifferencesOfTheEnergy) {
    // Water (slightly asymmetric) with three point charges.
    const std::vector<double> water = {0.02, -0.01, 0.03, 0.97, 0.06, -0.02, -0.26, 0.92, 0.11};
    // Four numbers per point charge: x, y, z and the charge. The first sits at (2.4, 0.3, 0.2)
    // with charge -0.8.
    const std::vector<double> charges = {2.4, 0.3, 0.2, -0.8, -1.1, -2.0,
                                         0.5, 0.4, 0.4, 2.5,  -0.3, 0.41};
    const struct {
        const char* name;
        bool dftb3, gaussian;
    } cases[] = {{"DFTB", false, false},
                 {"DFTB3", true, false},
                 {"DFTB with Gaussian third order", false, true},
                 {"DFTB3 with Gaussian third order", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scc_setup s{{8, 1, 1}, water, charges, c.dftb3};
        dftb_test::load_scc_region(s, path(std::string("slko_") + c.name));
        if (c.gaussian)
            third_order_gaussian();
        const Gradients g = analytic(3, 3, true);
        double scale = 0;
        for (double v : g.qm)
            scale = std::max(scale, std::abs(v));
        // The tolerances below are relative to the largest QM component; this keeps the test from
        // passing on gradients that are all near zero.
        ASSERT_GT(scale, 1.0);
        const double h = 1e-4;
        auto& rs = qmmm_module::qmmm_struct;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(g.qm[k], central(rs.qm_positions.data() + k, h), 1e-5 * scale) << k;
        // pair_mm_xyzq has a stride of 4 and the gradient a stride of 3; k stops at 2, so the
        // charge itself is not displaced.
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g.mm[3 * p + k], central(rs.pair_mm_xyzq.data() + 4 * p + k, h),
                            1e-5 * scale)
                    << p << " " << k;
        // Every QM-MM pair term acts equally and oppositely: the total is the free QM sum.
        for (int k = 0; k < 3; ++k) {
            // Moving all atoms and charges together leaves the energy unchanged, so the components
            // over both sets must cancel along each axis.
            double total = 0;
            for (int a = 0; a < 3; ++a)
                total += g.qm[3 * a + k];
            for (int p = 0; p < 3; ++p)
                total += g.mm[3 * p + k];
            EXPECT_NEAR(total, 0.0, 1e-5 * scale) << k;
        }
        // A module flag set by third_order_gaussian; it is cleared so that the next case does not
        // inherit it.
        m::dftb_3rd_order_str.do_3rd_order = 0;
        dftb_test::release_scc_region();
    }
}

TEST_F(Dftb_gradients, FreeRegionSumsToZeroAndOneAtomHasNone) {
    Scc_setup s{{8, 1, 1, 6}, {0, 0, 0, 0.96, 0.05, 0, -0.3, 0.9, 0.1, 1.4, 1.2, -0.4}};
    dftb_test::load_scc_region(s, path("slko"));
    const Gradients g = analytic(4, 0, false);
    for (int k = 0; k < 3; ++k) {
        const double sum = g.qm[k] + g.qm[3 + k] + g.qm[6 + k] + g.qm[9 + k];
        EXPECT_NEAR(sum, 0.0, 1e-6) << k;
    }
    dftb_test::release_scc_region();
    Scc_setup one{{8}, {0.3, 0.2, 0.1}};
    one.qmcharge = 0;
    dftb_test::load_scc_region(one, path("slko_one"));
    const Gradients g1 = analytic(1, 0, false);
    // With no second atom there is no pair term at all, so the comparison is exact.
    for (double v : g1.qm)
        EXPECT_EQ(v, 0.0);
}

// Water among four point charges in a cubic cell under the k-vector QM Ewald sum (image
// potential renewed every iteration): the DFTB, point-charge and Ewald gradients together equal
// central differences of the SCC energy for the QM atoms and for MM atoms.
TEST_F(Dftb_gradients, QmEwaldGradientsEqualCentralDifferences) {
    qmmm_test::set_cubic_cell(12.0);
    qmmm_test::Ewald_box box;
    box.x = {6.0, 6.0, 6.0, 6.97, 6.05, 6.0, 5.74, 6.92, 6.1, 8.6, 6.3,
             6.2, 4.2, 4.9, 4.0,  6.5,  8.6, 5.4,  9.5,  9.0, 9.3};
    box.q = {-0.8, 0.4, 0.4, -0.7, 0.5, 0.35, -0.3};
    // One-based atom numbers. Atoms 4 to 6 form the pair list; atom 7 is in neither list and feels
    // the QM region only through the Ewald sum.
    box.qm = {1, 2, 3};
    box.pairs = {4, 5, 6};
    box.set_up();
    const std::string dir = path("slko");
    dftb_test::write_set(dir, {8, 1});
    dftb_test::region({8, 1, 1}, dir);
    auto& nml = qmmm_module::qmmm_nml;
    nml.itrmax = 1000;
    // The convergence is very tight because an error in either energy is divided by 2h = 2e-4 in
    // the differences, which enlarges it 5000 times.
    nml.scfconv = 1e-13;
    nml.density_conv = 1e-11;
    nml.verbosity = 0;
    nml.qmmm_int = 1;
    nml.qm_ewald = 1;
    nml.qmgb = 0;
    qmmm_module::qmmm_mpi.is_master = 1;
    qm2_dftb_load::qm2_dftb_load_params(1);
    auto& s = qmmm_module::qmmm_struct;
    auto& q = qmmm_module::qm2_struct.scf_mchg;
    // The potentials depend on the positions in box.x, so they are rebuilt before each SCC run; an
    // energy without this would mix old potentials with new coordinates.
    const auto energy = [&] {
        box.potentials(std::vector<double>(3, 0.0));
        return dftb_test::scc_energy();
    };
    // Brings charges and potentials to the undisplaced geometry before any gradient is taken.
    energy();
    // Gradients per atom of the box.
    std::vector<double> qm(9, 0), mm(3 * 3, 0), w(4 * 3);
    qm2_dftb_gradients::qm2_dftb_get_qm_forces(qm);
    qm2_dftb_gradients::qm2_dftb_get_qmmm_forces(mm, qm, {w.data(), 3}, {w.data() + 3, 3},
                                                 {w.data() + 6, 3}, {w.data() + 9, 3});
    // Both arrays are zeroed so that after the Ewald call they hold its contribution alone, to be
    // added once to the DFTB parts below.
    std::fill(s.qm_gradient.begin(), s.qm_gradient.end(), 0.0);
    std::fill(s.mm_gradient.begin(), s.mm_gradient.end(), 0.0);
    const auto span = [](Allocatable<double>& a) {
        return std::span<double>(a.data(), static_cast<std::size_t>(a.size()));
    };
    auto& e = qmmm_module::qmewald;
    const std::vector<double> mm_charges = box.mm_charges();
    qm_ewald::qm_ewald_get_forces(span(s.pair_mm_xyzq), span(s.qm_positions), box.natom(),
                                  {q.data(), 3}, false, span(s.qm_gradient), span(s.mm_gradient),
                                  span(e.k_grad_prefac), mm_charges);
    // Starts from the reciprocal-space gradient, laid out as three components per box atom, and
    // collects the other parts on top.
    std::vector<double> g(e.mm_recip_grad.begin(), e.mm_recip_grad.end());
    for (int k = 0; k < 9; ++k)
        g[k] += qm[k] + s.qm_gradient.data()[k];
    // Pair p is box atom 4 + p, hence the offset of 3 atoms: p = 1, c = 2 adds mm[5] to g[14].
    // Entries 18 to 20 belong to atom 7 and keep only the reciprocal part.
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < 3; ++c)
            g[3 * (3 + p) + c] += mm[3 * p + c] + s.mm_gradient.data()[3 * p + c];
    double scale = 0;
    for (double v : g)
        scale = std::max(scale, std::abs(v));
    ASSERT_GT(scale, 1.0);
    const double h = 1e-4;
    // QM atoms, pair-list atoms and the MM atom outside the list.
    for (int k = 0; k < 21; ++k) {
        // The box coordinates are moved, not the QM or pair arrays, so that one displacement
        // reaches all terms through energy().
        const double x0 = box.x[k];
        box.x[k] = x0 + h;
        const double ep = energy();
        box.x[k] = x0 - h;
        const double em = energy();
        box.x[k] = x0;
        EXPECT_NEAR(g[k], (ep - em) / (2 * h), 1e-5 * scale) << k;
    }
}

} // namespace
} // namespace kestro
