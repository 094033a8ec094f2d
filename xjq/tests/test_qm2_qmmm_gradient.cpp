// The QM-MM gradient at a fixed density: each pair kernel against central differences of the
// pair energy of the QM-MM core Hamiltonian (every interface form, pairs along the axes, inside
// and beyond the switching band, a zero charge), with the pair store and without; the whole
// driver against differences of the QM-MM energy with respect to QM atoms and charges.
#include "xjq/qm2_get_qmmm_forces.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// Energies here are in eV and the gradients in kcal/mol per A, so every numerical derivative is
// multiplied by this before it is compared.
constexpr double ev_to_kcal = 23.061;

::testing::AssertionResult region(const std::vector<std::int32_t>& z,
                                  const std::vector<double>& xyz, const char* method,
                                  int qmmm_int) {
    // Sets the region, picks the interface form and runs the parameter set-up, which may end the
    // program on bad input. That exit is caught: a status of -1 means the call returned normally,
    // and anything else becomes a failure whose message is the text captured from unit 6.
    qmmm_test::set_region(z, xyz, method);
    qmmm_nml.qmmm_int = qmmm_int;
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    if (status != -1)
        return ::testing::AssertionFailure() << quiet.text();
    return ::testing::AssertionSuccess();
}

// A density with populations, s-p mixing on the heavy atom and off-atom elements.
std::vector<double> density() {
    // Builds the lower triangle packed row by row, (1,1), (2,1), (2,2), (3,1) and so on. It is not
    // a converged density and need not be: at a fixed density the gradient must match the energy
    // for any symmetric matrix, and irregular values keep errors in single elements from
    // cancelling.
    std::vector<double> p;
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j)
            p.push_back(i == j ? 0.7 + 0.13 * i : 0.21 * std::sin(1.7 * i + 0.9 * j));
    return p;
}

// The atom's diagonal block of p and its population.
std::array<double, 10> atom_block(const std::vector<double>& p, int i, double& population) {
    // Only the first element is filled for a one-orbital atom; the other nine stay zero.
    std::array<double, 10> b{};
    // First and last orbital of atom i, stored as pairs and counted from 1, hence the entries 2i -
    // 1 and 2i.
    const int f = qm2_params.atom_orb_range(2 * i - 1), l = qm2_params.atom_orb_range(2 * i);
    int m = 0;
    population = 0;
    for (int k = f; k <= l; ++k) {
        // Element (k, c) of the packed triangle sits at k(k-1)/2 + c - 1 counted from zero: (3, 2)
        // gives 3 + 2 - 1 = 4, the fifth element. Walking the rows in this order packs the block
        // the same way.
        for (int c = f; c <= k; ++c)
            b[static_cast<std::size_t>(m++)] = p[static_cast<std::size_t>(k * (k - 1) / 2 + c - 1)];
        // The diagonal element closes row k, at k(k+1)/2 - 1. Orbitals 1 to 4 of the model density
        // add up to 4 * 0.7 + 0.13 * 10 = 4.1 electrons.
        population += p[static_cast<std::size_t>(k * (k + 1) / 2 - 1)];
    }
    return b;
}

// The pair energy (eV) of QM atom i at xyz with the charge: the electronic terms at the fixed
// block, the core-core term and the switched-off share applied to the atom's electrons.
double pair_energy(const Qmmm_interaction& how, int i, const double* xyz, const double* xyzq,
                   int mm_z, const std::array<double, 10>& block, double population) {
    // The store pointer is null on purpose: the caller moves the atom, and a stored column would
    // still belong to the old position.
    const Qmmm_pair_input in{i, qmmm_struct.qm_atom_type_index(i), xyz, xyzq, mm_z, nullptr};
    double pot = 0, e_core = 0, e = 0;
    if (qm2_params.atom_norbs(i) == 1) {
        double e_ss = 0;
        qm2_rotate_qmmm_light(qm2_params, how, in, e_ss, e_core, &pot);
        e = block[0] * e_ss;
    } else {
        std::array<double, 10> ec;
        qm2_rotate_qmmm_heavy(qm2_params, how, in, ec, e_core, &pot);
        // Marks elements 0, 2, 5 and 9, the diagonal of a packed 4 by 4 block. The others stand
        // for two equal elements of the full matrix and count twice in the trace.
        constexpr int diagonal[10] = {1, 0, 1, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 0; k < 10; ++k)
            e += (diagonal[k] != 0 ? 1.0 : 2.0) * block[static_cast<std::size_t>(k)] *
                 ec[static_cast<std::size_t>(k)];
    }
    // The potential of the switched-off share is subtracted because electrons carry negative
    // charge. It starts at zero above, so a form that leaves it alone adds nothing here.
    return e + e_core - pot * population;
}

// One pair geometry and interface form. The offset is taken from whichever QM atom is being
// tested, so the same case serves oxygen and hydrogen.
struct Pair_case {
    const char* name;
    const char* method;
    int qmmm_int;
    bool switching;
    double offset[3]; // of the charge from the QM atom, A
    int mm_z;
};

// Releases the region after each test, including one that stopped at a failed assertion, so the
// next starts without its arrays.
class QmmmGradient : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

// Each case runs for three charges and two atoms: the kernel is first evaluated without the store,
// then with it, and finally compared with differences of pair_energy. The axis cases matter
// because the local frame of a pair is degenerate in some directions. The last three cases lie at
// 2.5, about 1.57 and about 3.94 A, so inside, below and beyond a band from 2 to 3 A.
TEST_F(QmmmGradient, PairKernelsAreTheDerivativesOfThePairEnergy) {
    const std::vector<Pair_case> cases = {
        {"MNDO along +x", "MNDO", 1, false, {2.5, 0, 0}, 8},
        {"MNDO along -x", "MNDO", 1, false, {-2.5, 0, 0}, 8},
        {"MNDO along +y", "MNDO", 1, false, {0, 2.5, 0}, 8},
        {"MNDO along -y", "MNDO", 1, false, {0, -2.5, 0}, 8},
        {"MNDO along +z", "MNDO", 1, false, {0, 0, 2.5}, 8},
        {"MNDO along -z", "MNDO", 1, false, {0, 0, -2.5}, 8},
        {"MNDO general", "MNDO", 1, false, {1.3, -1.1, 1.7}, 8},
        {"AM1 Gaussians", "AM1", 2, false, {1.1, 0.9, -1.2}, 8},
        {"PM3 Gaussians", "PM3", 2, false, {-0.8, 1.4, 0.6}, 8},
        {"PM3/MM* by an O", "PM3", 3, false, {1.2, 0.4, -1.3}, 8},
        {"PM3/MM* by an H", "PM3", 3, false, {1.2, 0.4, -1.3}, 1},
        {"PM3/MMX2", "PM3", 4, false, {-1.0, -1.2, 0.9}, 8},
        {"RM1 inside the switching band", "RM1", 1, true, {1.5, 1.2, 1.6}, 8},
        {"RM1 below the band", "RM1", 1, true, {0.9, 0.8, 1.0}, 8},
        {"RM1 beyond the band", "RM1", 1, true, {2.5, 2.2, 2.1}, 8},
    };
    const std::vector<double> water = {0.02, -0.01, 0.03, 0.95, 0.08, -0.05, -0.27, 0.91, 0.04};
    for (const Pair_case& c : cases)
        for (const double charge : {0.83, -0.61, 0.0})
            for (int i = 1; i <= 2; ++i) { // oxygen (4 orbitals), hydrogen (1)
                const std::string name =
                    std::string(c.name) + (i == 1 ? " O " : " H ") + std::to_string(charge);
                // Set up anew for every combination, because the method decides the parameters
                // that both the kernel and the energy read.
                ASSERT_TRUE(region({8, 1, 1}, water, c.method, c.qmmm_int)) << name;
                const Qmmm_interaction how =
                    qmmm_interaction(qmmm_nml.qmtheory, c.qmmm_int, c.switching ? 1 : 0, 2.0, 3.0);
                const std::vector<double> p = density();
                double population = 0;
                const std::array<double, 10> block = atom_block(p, i, population);
                // Net charge of the atom, core charge minus population. It has to come from the
                // same density as the block, or the switched term of the kernel and that of the
                // energy would describe different atoms.
                const double q_mull = qm2_params.atom_core_chg(i) - population;
                std::array<double, 3> x = {water[3 * (i - 1)], water[3 * (i - 1) + 1],
                                           water[3 * (i - 1) + 2]};
                const std::array<double, 4> xyzq = {x[0] + c.offset[0], x[1] + c.offset[1],
                                                    x[2] + c.offset[2], charge};
                Qmmm_pair_input in{
                    i, qmmm_struct.qm_atom_type_index(i), x.data(), xyzq.data(), c.mm_z, nullptr};
                // Left without a value, so the kernel has to assign all three components and not
                // add to them.
                double g[3];
                const auto kernel = [&](const Qmmm_pair_input& pin, double* out) {
                    // Atom 1 is the oxygen with four orbitals and takes the whole block; the
                    // hydrogen has a single s orbital and needs only its first element.
                    if (i == 1)
                        qm2_deriv_qmmm_heavy(qm2_params, how, pin, block.data(), q_mull, out);
                    else
                        qm2_deriv_qmmm_light(qm2_params, how, pin, block[0], q_mull, out);
                };
                kernel(in, g);
                // A zero charge must give exactly zero. The remaining checks are skipped, since
                // they scale their tolerance by the largest component, which would be zero.
                if (charge == 0.0) {
                    for (double v : g)
                        EXPECT_EQ(v, 0.0) << name;
                    continue;
                }
                // From the pair store's column (the store is not read by the PM3/MM* forms).
                std::array<double, 11> rij{};
                // Fills one column for atom i and this single charge. The positions come from the
                // region, which holds the same coordinates as x, so both evaluations must agree to
                // rounding.
                fill_rij_eqns(qm2_params, i, i, {qmmm_struct.qm_positions.data(), 9}, xyzq, 1, rij);
                in.rij = rij.data();
                double gs[3];
                kernel(in, gs);
                const double scale = std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2])});
                // Guards against an empty test: with a vanishing gradient the relative tolerances
                // below would mean nothing.
                ASSERT_GT(scale, 1e-3) << name;
                // The five-point formula has an error of order h^4, about 1e-12 here, so a step
                // this large keeps rounding small without spoiling the 1e-7 comparison. It also
                // moves the atom by at most 0.002 A, which never carries a pair across an edge of
                // the band.
                constexpr double h = 1e-3;
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(gs[k], g[k], 1e-12 * scale) << name << " store " << k;
                    double e[4];
                    const double steps[4] = {-2 * h, -h, h, 2 * h};
                    for (int s = 0; s < 4; ++s) {
                        std::array<double, 3> y = x;
                        // Only the QM atom moves and the charge stays put, so the result is the
                        // derivative with respect to the atom, the sign the kernels use.
                        y[static_cast<std::size_t>(k)] += steps[s];
                        e[s] =
                            pair_energy(how, i, y.data(), xyzq.data(), c.mm_z, block, population);
                    }
                    const double fd = ev_to_kcal * (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
                    EXPECT_NEAR(g[k], fd, 1e-7 * scale) << name << " " << k;
                }
            }
}

// The whole QM-MM energy of the region among the charges at the fixed density (eV).
double qmmm_energy(const std::vector<double>& qm_xyz, const std::vector<double>& xyzq,
                   const std::vector<double>& p) {
    // Besides returning the energy, this leaves the coordinates, the pair count and the pair data
    // in the shared structures. The driver test relies on that: the last call before the gradient
    // must be the one at the undisplaced geometry.
    auto& rs = qmmm_struct;
    const int n = rs.nquant_plus_nlink, npairs = static_cast<int>(xyzq.size() / 4);
    std::copy(qm_xyz.begin(), qm_xyz.end(), rs.qm_positions.begin());
    rs.qm_mm_pair_count = npairs;
    rs.rij_eqns_first_call = 1;
    qm2_calc_rij_and_eqns({rs.qm_positions.data(), qm_xyz.size()}, n, xyzq, n + npairs, npairs);
    // Starts from zero so that the matrix holds the QM-MM part alone, without the kinetic and QM
    // core terms.
    std::vector<double> h(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    double e = 0;
    qm2_hcore_qmmm(h, e, xyzq);
    // Must come after the calls above, because the test only allocates the switching factors and
    // gives them no values itself.
    if (qmmm_nml.qmmm_switch != 0)
        qm2_hcore_add_switched(h, {rs.switch_factors.data(), static_cast<std::size_t>(n)});
    std::size_t k = 0;
    // Trace of density and matrix over the packed triangle, with the off-diagonal elements counted
    // twice for their mirror images.
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j, ++k)
            e += (i == j ? 1.0 : 2.0) * p[k] * h[k];
    return e;
}

// Runs the driver with and without switching and with and without the pair store. Each time the
// gradients on the 5 atoms and 10 charges are compared with differences of qmmm_energy, and the
// sum over both sets must vanish.
TEST_F(QmmmGradient, DriverIsTheDerivativeOfTheQmmmEnergyOnAtomsAndCharges) {
    const std::vector<double> ch4 = {0.01, -0.02, 0.03, 0.66,  0.61, 0.64,  -0.58, -0.66,
                                     0.70, -0.69, 0.60, -0.61, 0.63, -0.57, -0.68};
    std::vector<double> xyzq;
    for (int j = 0; j < 10; ++j) {
        // The charges wind around the molecule at 2.4 to 5.55 A from the origin, close to the
        // carbon. With a band from 3.0 to 4.5 A there are some below, within and beyond it, and
        // their signs alternate.
        const double a = 0.7 * j, r = 2.4 + 0.35 * j;
        xyzq.insert(xyzq.end(),
                    {r * std::cos(a), r * std::sin(a) * std::cos(1.3 * a),
                     r * std::sin(a) * std::sin(1.3 * a), (j % 2 ? -0.4 : 0.5) - 0.03 * j});
    }
    for (const int switching : {0, 1})
        for (const int store : {1, 0}) {
            const std::string name = std::string(switching ? "switched" : "plain") +
                                     (store ? " with the store" : " on the fly");
            ASSERT_TRUE(region({6, 1, 1, 1, 1}, ch4, "AM1", 2)) << name;
            qmmm_nml.qmmm_switch = switching;
            qmmm_nml.r_switch_lo = 3.0;
            qmmm_nml.r_switch_hi = 4.5;
            qmmm_nml.qmmmrij_incore = store;
            auto& rs = qmmm_struct;
            // One factor per QM atom, five for methane. The old array is released first because
            // the loops pass here four times.
            rs.switch_factors.release();
            rs.switch_factors.allocate(5);
            const std::vector<double> p = density();
            // The value is not needed; the call is made for the state it leaves behind for the
            // driver.
            qmmm_energy(ch4, xyzq, p);
            // The driver reads the density from the shared structure, while qmmm_energy is handed
            // p, so both must hold the same numbers for the comparison to be valid.
            qm2_struct.density_matrix.release();
            qm2_struct.density_matrix.allocate(static_cast<std::int64_t>(p.size()));
            std::copy(p.begin(), p.end(), qm2_struct.density_matrix.begin());
            std::vector<double> qm_grad(15, 0.0), mm_grad(30, 0.0);
            qm2_get_qmmm_forces(qm_grad, xyzq, mm_grad, qmmm_test::net_charges(p));
            double scale = 0, sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < qm_grad.size(); ++k) {
                scale = std::max(scale, std::abs(qm_grad[k]));
                sum[k % 3] += qm_grad[k];
            }
            // Moving atoms and charges together does not change the energy, so each Cartesian
            // component must cancel over both arrays.
            for (std::size_t k = 0; k < mm_grad.size(); ++k)
                sum[k % 3] += mm_grad[k];
            for (double s : sum)
                EXPECT_NEAR(s, 0.0, 1e-12 * scale) << name;
            constexpr double h = 1e-3;
            // Same five-point rule as for the pairs, written for a function of the displacement,
            // so that atoms and charges can share it.
            const auto five_point = [&](auto energy_at) {
                return ev_to_kcal *
                       (energy_at(-2 * h) - 8 * energy_at(-h) + 8 * energy_at(h) -
                        energy_at(2 * h)) /
                       (12 * h);
            };
            for (std::size_t k = 0; k < ch4.size(); ++k) {
                const double fd = five_point([&](double d) {
                    std::vector<double> y = ch4;
                    y[k] += d;
                    return qmmm_energy(y, xyzq, p);
                });
                EXPECT_NEAR(qm_grad[k], fd, 1e-7 * scale) << name << " QM " << k;
            }
            for (std::size_t j = 0; j < 10; ++j)
                for (std::size_t c = 0; c < 3; ++c) {
                    const double fd = five_point([&](double d) {
                        std::vector<double> y = xyzq;
                        // The charge array holds x, y, z and the charge for each point, a stride
                        // of 4, while the gradient has a stride of 3. Stopping at c = 2 leaves the
                        // charge itself unchanged.
                        y[4 * j + c] += d;
                        return qmmm_energy(ch4, y, p);
                    });
                    EXPECT_NEAR(mm_grad[3 * j + c], fd, 1e-7 * scale) << name << " MM " << j;
                }
        }
}

// With no pairs the driver must not clear or touch its output: the arrays are starting values of
// the caller, here 0.5, and the charge and net-charge inputs may be empty.
TEST_F(QmmmGradient, EmptyPairListLeavesTheArrays) {
    ASSERT_TRUE(region({8, 1, 1}, {0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0}, "MNDO", 1));
    qmmm_struct.qm_mm_pair_count = 0;
    std::vector<double> qm_grad(9, 0.5), mm_grad;
    qm2_get_qmmm_forces(qm_grad, {}, mm_grad, {});
    for (double v : qm_grad)
        EXPECT_EQ(v, 0.5);
}

TEST_F(QmmmGradient, HeavyAtomBlockIsSmoothNearTheZAxis) {
    // Within 1e-4 rad of the z axis the block keeps the mixed terms of the rotated frame:
    // (pz, px) = -q X1 X3 (sigma-sigma - pi-pi), (px, px) = -q (X1^2 sigma-sigma + (1 - X1^2)
    // pi-pi).
    ASSERT_TRUE(region({8, 1, 1}, {0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0}, "MNDO", 1));
    const Qmmm_interaction how = qmmm_interaction(qmmm_nml.qmtheory, 1, 0, 0, 0);
    const double x0[3] = {0, 0, 0};
    // The charge sits 2 A below the atom and is tilted from the axis by nearly this many radians,
    // so the three values lie well inside, just at and beyond the 1e-4 limit.
    for (const double off : {1e-5, 1e-4, 3e-4}) {
        const double xyzq[4] = {-off * 2.0, 0.0, -2.0, 0.7};
        const Qmmm_pair_input in{1, qmmm_struct.qm_atom_type_index(1), x0, xyzq, 8, nullptr};
        std::array<double, 10> ec;
        double e_core = 0;
        qm2_rotate_qmmm_heavy(qm2_params, how, in, ec, e_core, nullptr);
        // The local integrals are the reference: combining them by hand with the direction cosines
        // gives the block without going through the rotation under test.
        const Qmmm_local l = qmmm_local_integrals(qm2_params, how, in, true);
        const double x1 = 2.0 * off * l.rinv, x3 = 2.0 * l.rinv;
        // Element 7 is (pz, px) in the packed block. At a tilt of 1e-5 the product x1 * x3 is also
        // about 1e-5, so treating the pair as lying exactly on the axis would drop the term and
        // miss the 1e-14 tolerance by far.
        EXPECT_NEAR(ec[7], -0.7 * x1 * x3 * (l.sigma_sigma - l.pi_pi), 1e-14) << off;
        EXPECT_NEAR(ec[2], -0.7 * (x1 * x1 * l.sigma_sigma + (1 - x1 * x1) * l.pi_pi), 1e-13)
            << off;
    }
}

} // namespace
} // namespace kestro
