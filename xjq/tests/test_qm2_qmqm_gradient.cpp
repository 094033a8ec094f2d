// The QM-QM gradient at a fixed density: the analytic and the numerical road against each other
// and against central differences of the fixed-density energy 1/2 tr P(H + F) + core-core, for
// four molecules under six methods; the pieces of the analytic kernel (integral derivatives
// against differences of the integrals, the frame, pairs along the axes and beyond 10 A); the
// peptide-linkage term through the driver.
#include "xjq/qm2_get_qm_forces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "xjq/qm2_dhc.h"
#include "xjq/qm2_fock.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_identify_peptide_links.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_repp.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// Turns eV energies into the kcal/mol of the gradients. The differences must match the driver to
// 1e-7 of the largest component, so a factor that departs from the gradient code's by 1e-6
// relative already fails.
constexpr double ev_to_kcal = 23.061;

// Atom i, counted from 0, has its atomic number in z[i] and its coordinates in xyz[3 * i] to xyz[3
// * i + 2], so xyz must hold three times as many numbers as z.
struct Molecule {
    const char* name;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
};

const std::vector<Molecule>& molecules() {
    static const std::vector<Molecule> m = {
        {"CH4",
         {6, 1, 1, 1, 1},
         {0.01, -0.02, 0.03, 0.66, 0.61, 0.64, -0.58, -0.66, 0.70, -0.69, 0.60, -0.61, 0.63, -0.57,
          -0.68}},
        {"NH3",
         {7, 1, 1, 1},
         {0.0, 0.02, 0.11, 0.95, 0.05, -0.28, -0.49, 0.86, -0.25, -0.45, -0.80, -0.31}},
        {"H2CO",
         {6, 8, 1, 1},
         {0.0, 0.01, -0.02, 0.03, -0.02, 1.23, 0.95, 0.03, -0.56, -0.92, 0.06, -0.60}},
        {"water dimer",
         {8, 1, 1, 8, 1, 1},
         {-1.55, 0.02, 0.01, -1.93, -0.76, -0.40, -0.60, 0.03, -0.04, 1.35, -0.01, 0.02, 1.71, 0.66,
          -0.57, 1.69, 0.22, 0.88}},
    };
    return m;
}

// Each name is run on each molecule, 4 x 6 = 24 regions; set_up turns a name that set_region
// rejects into a test failure.
const char* const methods[] = {"MNDO", "AM1", "PM3", "RM1", "PDDG-PM3", "PDDG-MNDO"};

::testing::AssertionResult set_up(const std::vector<std::int32_t>& z,
                                  const std::vector<double>& xyz, const char* method) {
    // The region has to stand before the parameters are loaded: the loader is given neither atoms
    // nor method and finds them in the module records.
    if (!qmmm_test::set_region(z, xyz, method))
        return ::testing::AssertionFailure() << "no method " << method;
    // Holds back what the loader prints on unit 6, so that a failure can carry that text in its
    // message.
    testing::Unit_capture quiet(6);
    // A status of -1 stands for a loader that came back normally; another value means it tried to
    // stop the program.
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    if (status != -1)
        return ::testing::AssertionFailure() << quiet.text();
    return ::testing::AssertionSuccess();
}

// A symmetric density of the region's size: diagonal 0.5-1.5, off-diagonal within 0.3.
std::vector<double> some_density(unsigned seed) {
    // The same seed and the same number of orbitals give the same density again, which lets
    // separate calls share one P without passing it around.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> off(-0.3, 0.3), diag(0.5, 1.5);
    // Packed lower triangle by rows: (1,1), (2,1), (2,2), (3,1) and so on, norbs * (norbs + 1) / 2
    // numbers, 36 for 8 orbitals. norbs comes from the module record, so the region must be set up
    // first.
    std::vector<double> p;
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j)
            p.push_back(i == j ? diag(gen) : off(gen));
    return p;
}

// 1/2 tr P(H + F) + the core-core energy (eV) at xyz with P fixed; leaves the records' positions
// and integral stores at xyz.
double fixed_density_energy(const std::vector<double>& xyz, const std::vector<double>& p) {
    // The gradient driver takes no coordinates and reads them from this record, hence the copy
    // although the core Hamiltonian gets xyz directly. std::copy checks no bounds: the region must
    // have been set up for the same atoms.
    std::copy(xyz.begin(), xyz.end(), qmmm_struct.qm_positions.begin());
    std::vector<double> h(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    std::vector<double> w(static_cast<std::size_t>(qm2_struct.two_electron_count), 0.0);
    double e_core = 0;
    qm2_hcore_qmqm(xyz, h, w, e_core);
    // F starts as a copy of H, and the two Fock routines add the one-centre and then the
    // two-centre electron terms. H itself must stay untouched because the energy needs both
    // matrices.
    std::vector<double> f = h;
    qm2_fock1(f, p);
    const auto n = static_cast<std::size_t>(qmmm_struct.nquant_plus_nlink);
    qm2_fock2(f, p, w, {qm2_params.atom_orb_range.data(), 2 * n});
    double e = e_core;
    // k walks the packed triangle in step with i and j. An off-diagonal element stands for two
    // equal elements of the full matrix, so its factor is 2 * 1/2 = 1, while a diagonal one keeps
    // 1/2. For two orbitals the factors run 0.5, 1, 0.5.
    std::size_t k = 0;
    for (int i = 1; i <= qm2_struct.norbs; ++i)
        for (int j = 1; j <= i; ++j, ++k)
            e += (i == j ? 0.5 : 1.0) * p[k] * (h[k] + f[k]);
    return e;
}

// The driver's gradient at xyz with the density p (the stores filled for xyz).
std::vector<double> driver_gradient(const std::vector<double>& xyz, const std::vector<double>& p) {
    // Called for its side effects, the energy is dropped: it brings positions and integral stores
    // to xyz. It has to run before the driver, which would otherwise work on the geometry of the
    // previous call.
    fixed_density_energy(xyz, p);
    // An earlier call may have left a density of another molecule's size here, so the array is
    // released and allocated anew to fit p.
    qm2_struct.density_matrix.release();
    qm2_struct.density_matrix.allocate(static_cast<std::int64_t>(p.size()));
    std::copy(p.begin(), p.end(), qm2_struct.density_matrix.begin());
    std::vector<double> g(xyz.size(), 0.0);
    // Which road runs is decided by the flags in qmmm_nml at the time of the call, so the tests
    // set them before they come here.
    qm2_get_qm_forces(g);
    return g;
}

// Five-point differences (kcal/(mol A)) of the fixed-density energy.
std::vector<double> energy_differences(std::vector<double> xyz, const std::vector<double>& p) {
    constexpr double h = 1e-3;
    std::vector<double> g(xyz.size());
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        const double x0 = xyz[k];
        double e[4];
        const double steps[4] = {-2 * h, -h, h, 2 * h};
        for (int s = 0; s < 4; ++s) {
            // Each step starts from the saved x0 and not from the last displaced value, so no
            // rounding builds up over the four points.
            xyz[k] = x0 + steps[s];
            e[s] = fixed_density_energy(xyz, p);
        }
        // Only the local copy goes back. The module records keep the last displaced geometry, so a
        // gradient taken afterwards must refill them, as driver_gradient does.
        xyz[k] = x0;
        // The weights 1, -8, 8, -1 over 12 h cancel the error terms below h^4. For an energy equal
        // to x they give (-2 + 8 + 8 - 2) h / (12 h) = 1.
        g[k] = ev_to_kcal * (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
    }
    return g;
}

// Largest magnitude of the components, the yardstick for the relative tolerances; an empty vector
// gives 0.
double largest(const std::vector<double>& g) {
    double m = 0;
    for (double v : g)
        m = std::max(m, std::abs(v));
    return m;
}

// The region lives in module records that outlast a test, so it is released after each one, also
// when an assertion ended the test early. Within a test a new region simply replaces the previous
// one.
class QmqmGradient : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

// Four gradients per region share one density: analytic with stored integrals, analytic with
// recomputed ones, numerical, and differences of the energy. The first is the reference for the
// other three.
TEST_F(QmqmGradient, RoadsAgreeAndEqualTheFixedDensityEnergyDerivative) {
    for (const Molecule& m : molecules())
        for (const char* method : methods) {
            const std::string name = std::string(m.name) + " " + method;
            ASSERT_TRUE(set_up(m.z, m.xyz, method)) << name;
            const std::vector<double> p = some_density(7);
            qmmm_nml.qmqm_analyt = 1;
            qmmm_nml.qmqm_erep_incore = 1;
            const std::vector<double> analytic = driver_gradient(m.xyz, p);
            // From here the pair integrals are worked out again instead of being read from the
            // store; the numerical road below runs with this setting too.
            qmmm_nml.qmqm_erep_incore = 0;
            const std::vector<double> recomputed = driver_gradient(m.xyz, p);
            qmmm_nml.qmqm_analyt = 0;
            const std::vector<double> numerical = driver_gradient(m.xyz, p);
            const std::vector<double> fd = energy_differences(m.xyz, p);
            const double scale = largest(analytic);
            // Guards the relative tolerances: with a gradient near zero the comparisons below
            // would say nothing.
            ASSERT_GT(scale, 1.0) << name;
            double sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < analytic.size(); ++k) {
                // The tolerances follow the source of the error: 1e-12 leaves room for rounding
                // only, 1e-6 for the numerical road's own differences, 1e-7 for the five-point
                // formula. With a largest component of 100 they are 1e-10, 1e-4 and 1e-5 kcal/(mol
                // A).
                EXPECT_NEAR(recomputed[k], analytic[k], 1e-12 * scale) << name << " " << k;
                EXPECT_NEAR(numerical[k], analytic[k], 1e-6 * scale) << name << " " << k;
                EXPECT_NEAR(fd[k], analytic[k], 1e-7 * scale) << name << " " << k;
                // k % 3 picks the Cartesian component: k = 4 is y of the second atom. Moving the
                // whole molecule leaves the energy unchanged, so each of the three sums must
                // vanish.
                sum[k % 3] += analytic[k];
            }
            for (double s : sum)
                EXPECT_NEAR(s, 0.0, 1e-12 * scale) << name;
        }
}

// A region with pairs enough for the analytic road to run on the threads: every thread count
// gives the one-thread bits, with the pair integrals stored and recomputed; the two agree and
// the forces sum to zero.
TEST_F(QmqmGradient, PairsOnThreadsGiveTheOneThreadBits) {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(70, z, xyz);
    ASSERT_TRUE(set_up(z, xyz, "PM3"));
    const std::vector<double> p = some_density(3);
    qmmm_nml.qmqm_analyt = 1;
    // The thread count is global to the process, so it is noted here and put back after the loops
    // for the tests that follow.
    const int before = threads::count();
    // Indexed by the incore flag: first[1] holds the one-thread gradient with stored integrals,
    // first[0] the one with recomputed integrals.
    std::vector<double> first[2];
    for (const int incore : {1, 0})
        for (const int team : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(incore) + " " + std::to_string(team));
            qmmm_nml.qmqm_erep_incore = incore;
            ASSERT_TRUE(threads::set_count(team));
            const std::vector<double> g = driver_gradient(xyz, p);
            // A team of 1 must come first in the list, since it fills the reference that teams of
            // 2 and 3 are compared with. The comparison is exact, so pair contributions must be
            // summed in an order that does not depend on the number of threads.
            if (team == 1)
                first[incore] = g;
            else
                EXPECT_EQ(g, first[incore]);
        }
    threads::set_count(before);
    const double scale = largest(first[1]);
    double sum[3] = {0, 0, 0};
    for (std::size_t k = 0; k < first[1].size(); ++k) {
        EXPECT_NEAR(first[0][k], first[1][k], 1e-12 * scale) << k;
        sum[k % 3] += first[1][k];
    }
    for (double s : sum)
        EXPECT_NEAR(s, 0.0, 1e-11 * scale);
}

// One pair through the kernel and through differences of the two-atom energy.
struct Pair_case {
    const char* name;
    std::vector<std::int32_t> z; // atom 2 (A) is the later atom
    // Atom 1 (B) has the first three numbers and atom 2 (A) the last three. The names put atom 2
    // first, so C-O has z = {8, 6}.
    std::vector<double> xyz;
};

TEST_F(QmqmGradient, PairKernelAlongTheAxesAndBeyondTheResonanceRange) {
    // The last two pairs lie about 10.43 and 9.87 A apart, one on each side of 10 A. The pair 1e-5
    // off z probes the frame where its perpendicular axes are hardest to fix.
    const std::vector<Pair_case> cases = {
        {"C-O along +z", {8, 6}, {0, 0, 0, 0, 0, 1.3}},
        {"C-O along -z", {8, 6}, {0, 0, 0, 0, 0, -1.3}},
        {"C-O along +x", {8, 6}, {0, 0, 0, 1.3, 0, 0}},
        {"C-O along -y", {8, 6}, {0, 0, 0, 0, -1.3, 0}},
        {"C-O 1e-5 off z", {8, 6}, {0, 0, 0, 1e-5, 0, 1.3}},
        {"H-C general", {6, 1}, {0, 0, 0, 0.6, -0.7, 0.5}},
        {"C-H general", {1, 6}, {0, 0, 0, 0.6, -0.7, 0.5}},
        {"H-H", {1, 1}, {0, 0, 0, 0.3, 0.5, -0.4}},
        {"N-O at 10.5 A", {8, 7}, {0, 0, 0, 6.0, 6.0, 6.06}},
        {"N-O at 9.9 A", {8, 7}, {0, 0, 0, 5.7, 5.7, 5.7}},
    };
    for (const Pair_case& c : cases) {
        // The electron count of a pair may be odd: a doublet where needed.
        const int electrons =
            (c.z[0] > 2 ? c.z[0] - 2 : c.z[0]) + (c.z[1] > 2 ? c.z[1] - 2 : c.z[1]);
        // O and C bring 6 + 4 = 10 valence electrons and get multiplicity 1; O and N bring 6 + 5 =
        // 11 and get 2. An odd count cannot be a singlet.
        qmmm_test::set_region(c.z, c.xyz, "AM1", 0, electrons % 2 == 0 ? 1 : 2);
        testing::Unit_capture quiet(6);
        ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1)
            << c.name << quiet.text();
        const std::vector<double> p = some_density(11);
        std::vector<double> xyz = c.xyz;
        const std::vector<std::int32_t> types(qmmm_struct.qm_atom_type_index.begin(),
                                              qmmm_struct.qm_atom_type_index.end());
        Qmqm_method method;
        method.ntypes = qmmm_struct.qm_type_count;
        method.core = core_core_method(qmmm_nml.qmtheory);
        // Room for the packed triangle of two atoms with four orbitals each: 8 * 9 / 2 = 36. A
        // pair with hydrogen fills less of it.
        std::array<double, 36> block{};
        gather_pair_density(qm2_params, p, 2, 1, block.data());
        const auto in = qmqm_pair_gradient_input(qm2_params, method.ntypes, xyz, types, c.z, 2, 1);
        // The kernel is handed zeros in place of the 22 local integrals, so it can only match the
        // energy differences by working the integrals out itself.
        std::array<double, 22> ri{};
        double g[3];
        qm2_deriv_qm_analyt(qm2_params, method, in, ri, false, block, g);
        // The two-atom energy at displaced coordinates with the density block held fixed. Atom 2
        // comes first here because the block was gathered in that order. Mind the counting: types,
        // c.z and x start at 0, so atom 2 is types[1] and x.data() + 3, while atom_norbs counts
        // from 1.
        const auto energy = [&](const std::vector<double>& x) {
            const Two_atom_pair pair{2,
                                     1,
                                     types[1],
                                     types[0],
                                     c.z[1],
                                     c.z[0],
                                     x.data() + 3,
                                     x.data(),
                                     qm2_params.atom_norbs(2),
                                     qm2_params.atom_norbs(1)};
            return qm2_dhc(qm2_params, method, block, pair);
        };
        constexpr double h = 1e-4;
        // The floor of 1 makes the tolerance absolute for weakly interacting pairs, whose tiny
        // gradient would otherwise demand more digits than the differences can give.
        const double scale = std::max({std::abs(g[0]), std::abs(g[1]), std::abs(g[2]), 1.0});
        for (int k = 0; k < 3; ++k) {
            // The kernel gives the derivative with respect to B (atom 1).
            std::vector<double> plus = xyz, minus = xyz;
            plus[static_cast<std::size_t>(k)] += h;
            minus[static_cast<std::size_t>(k)] -= h;
            const double fd = ev_to_kcal * (energy(plus) - energy(minus)) / (2 * h);
            EXPECT_NEAR(g[k], fd, 2e-7 * scale) << c.name << " " << k;
        }
        // Exchanging the atoms (the density block reordered, atom 2 first) gives the opposite
        // vector.
        std::array<double, 36> swapped{};
        gather_pair_density(qm2_params, p, 1, 2, swapped.data());
        const auto rev = qmqm_pair_gradient_input(qm2_params, method.ntypes, xyz, types, c.z, 1, 2);
        double gr[3];
        qm2_deriv_qm_analyt(qm2_params, method, rev, ri, false, swapped, gr);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(gr[k], -g[k], 1e-12 * scale) << c.name << " exchanged " << k;
    }
}

TEST_F(QmqmGradient, LocalIntegralDerivativesAreTheSlopesOfTheIntegrals) {
    // Formaldehyde with a hydrogen first: the pairs O-C (4, 4), C-H (4, 1), H-C... by index.
    ASSERT_TRUE(
        set_up({1, 6, 8, 1}, {-0.94, 0.55, 0.02, 0, 0, 0, 0, 0, 1.21, 0.93, 0.57, -0.05}, "AM1"));
    const std::vector<std::int32_t> types(qmmm_struct.qm_atom_type_index.begin(),
                                          qmmm_struct.qm_atom_type_index.end());
    const std::vector<std::int32_t> z = {1, 6, 8, 1};
    // All atoms at the origin do no harm: only types, orbital counts and multipoles are taken from
    // the pair input, and the distance is supplied separately as rb.
    const std::vector<double> xyz(12, 0.0);
    struct Pair {
        const char* name;
        int i, j;
    };
    for (const Pair& c : {Pair{"O-C", 3, 2}, Pair{"C-H", 2, 1}, Pair{"H-C", 4, 2},
                          Pair{"H-H", 4, 1}, Pair{"O-H", 3, 1}}) {
        const auto in = qmqm_pair_gradient_input(qm2_params, qmmm_struct.qm_type_count, xyz, types,
                                                 z, c.i, c.j);
        // The 22 local integrals at distance rb. The inverse root handed over must belong to the
        // same rb, so it is formed anew for each displaced distance; a stale one would falsify the
        // slope.
        const auto integrals = [&](double rb) {
            std::array<double, 22> ri{};
            std::array<double, 20> core{};
            const double a = in.multipoles.rho0_a + in.multipoles.rho0_b;
            qm2_repp(qm2_params, false, {c.i, c.j, in.type_first, in.type_second}, rb, rb * rb,
                     1.0 / std::sqrt(rb * rb + a * a), ri, core);
            return ri;
        };
        for (const double rb : {1.1, 2.4, 5.0, 12.0}) {
            // Left without initial values: the comparison below reads all 22 entries, so the
            // derivative routine has to write each of them, also those with p orbitals that a
            // hydrogen lacks.
            std::array<double, 22> d;
            local_integral_derivatives(rb, in.norbs_first, in.norbs_second, in.multipoles, d);
            constexpr double h = 1e-4;
            const auto plus = integrals(rb + h), minus = integrals(rb - h);
            double scale = 0;
            for (double v : d)
                scale = std::max(scale, std::abs(v));
            for (std::size_t k = 0; k < 22; ++k)
                EXPECT_NEAR(d[k], (plus[k] - minus[k]) / (2 * h), 1e-7 * scale)
                    << c.name << " R " << rb << " integral " << k + 1;
            // Symmetry about the pair axis ties integral 22 to half the difference of 19 and 21,
            // and the derivatives must keep that relation to rounding.
            EXPECT_NEAR(d[21], 0.5 * (d[18] - d[20]), 1e-14 * scale) << c.name;
        }
    }
}

TEST_F(QmqmGradient, FrameIsOrthonormalWithTheDerivativesOfItsRows) {
    // The position in this list matters: entries 7 to 9, counted from 0, are the general
    // directions used for the difference check further down. New axes along or near a coordinate
    // axis belong before them.
    const std::vector<std::array<double, 3>> axes = {
        {1.3, 0, 0},  {-1.3, 0, 0},   {0, 2.0, 0},      {0, -2.0, 0},      {0, 0, 1.1},
        {0, 0, -1.1}, {1e-6, 0, 1.2}, {0.3, -0.8, 0.5}, {-0.7, 0.2, -0.9}, {0.4, 0.45, -0.5},
    };
    for (const auto& v : axes) {
        const Pair_frame f = pair_frame(v.data());
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(f.t[0][k], v[static_cast<std::size_t>(k)] / r, 1e-15);
            for (int l = 0; l < 3; ++l) {
                double dot = 0;
                for (int c = 0; c < 3; ++c)
                    dot += f.t[k][c] * f.t[l][c];
                EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-14);
            }
            // dt[c][k][m] is the derivative of t[k][m] with respect to component c of the vector.
            // A row that keeps unit length can only change at right angles to itself, so its
            // product with its derivative is zero.
            for (int c = 0; c < 3; ++c) {
                double dot = 0;
                for (int m = 0; m < 3; ++m)
                    dot += f.dt[c][k][m] * f.t[k][m];
                EXPECT_NEAR(dot, 0.0, 1e-14);
            }
        }
    }
    // Against differences where the reference axis does not change.
    for (std::size_t n = 7; n < axes.size(); ++n)
        for (int c = 0; c < 3; ++c) {
            constexpr double h = 1e-6;
            std::array<double, 3> p = axes[n], m = axes[n];
            p[static_cast<std::size_t>(c)] += h;
            m[static_cast<std::size_t>(c)] -= h;
            const Pair_frame f = pair_frame(axes[n].data()), fp = pair_frame(p.data()),
                             fm = pair_frame(m.data());
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    EXPECT_NEAR(f.dt[c][k][l], (fp.t[k][l] - fm.t[k][l]) / (2 * h), 1e-8);
        }
}

TEST_F(QmqmGradient, PeptideTermThroughTheDriverIsTheTorsionEnergyDerivative) {
    // N-methylacetamide with the N side turned 25 degrees about the C-N bond.
    const double nx = 1.33 * 0.8660254, ny = -1.33 * 0.5;
    std::vector<std::int32_t> z = {6, 6, 8, 7, 1, 6, 1, 1, 1, 1, 1, 1};
    std::vector<double> xyz = {-1.5 * 0.8660254,
                               -0.75,
                               0,
                               0,
                               0,
                               0,
                               0,
                               1.23,
                               0,
                               nx,
                               ny,
                               0,
                               nx,
                               ny - 1.01,
                               0,
                               nx + 1.45 * 0.8660254,
                               ny + 1.45 * 0.5,
                               0,
                               -2.2,
                               -0.3,
                               -0.9,
                               nx + 1.9,
                               ny + 1.4,
                               -0.9,
                               -2.2,
                               -0.3,
                               0.9,
                               nx + 1.9,
                               ny + 1.4,
                               0.9,
                               -1.6,
                               -1.8,
                               0,
                               nx + 2.3,
                               ny + 0.3,
                               0};
    // Marks by index from 0 what turns with the nitrogen: its hydrogen, its methyl carbon and that
    // carbon's three hydrogens. Nitrogen lies on the axis and needs no turning.
    const bool n_side[12] = {false, false, false, false, true,  true,
                             false, true,  false, true,  false, true};
    const double axis[3] = {nx / 1.33, ny / 1.33, 0}, angle = 25.0 * 3.141592653589793 / 180;
    for (int a = 0; a < 12; ++a) {
        if (!n_side[a])
            continue;
        double* x = &xyz[static_cast<std::size_t>(3 * a)];
        // Copied before x is overwritten, since each new component depends on all the old ones.
        // Nitrogen has z = 0, so x[2] needs no shift.
        const double d[3] = {x[0] - nx, x[1] - ny, x[2]};
        const double along = d[0] * axis[0] + d[1] * axis[1];
        const double cr[3] = {axis[1] * d[2], -axis[0] * d[2], axis[0] * d[1] - axis[1] * d[0]};
        // Rodrigues' rotation about the C-N axis through nitrogen. The amide hydrogen starts at
        // (0, -1.01, 0) from N and ends near (0.041, -0.939, -0.370), still 1.01 A away.
        for (int k = 0; k < 3; ++k)
            x[k] = (k == 0   ? nx
                    : k == 1 ? ny
                             : 0) +
                   d[k] * std::cos(angle) + cr[k] * std::sin(angle) +
                   axis[k] * along * (1 - std::cos(angle));
    }
    std::vector<double> with, without;
    for (const int on : {1, 0}) {
        qmmm_test::set_region(z, xyz, "PM3");
        // Set after set_region and before the parameters are loaded, so that the whole setup sees
        // the same choice.
        qmmm_nml.peptide_corr = on;
        testing::Unit_capture quiet(6);
        ASSERT_EQ(testing::exit_status_of([] { qm2_load_params_and_allocate(1); }), -1)
            << quiet.text();
        (on ? with : without) = driver_gradient(xyz, some_density(3));
    }
    // The loop ends with the correction off, so the record left behind must hold no links.
    ASSERT_EQ(qm2_struct.peptide_link_count, 0);
    // Two torsions of four atoms each, counted from 1: O-C-N-C(methyl) and O-C-N-H.
    const std::vector<std::int32_t> entries = {3, 2, 4, 6, 3, 2, 4, 5};
    const auto energy = [&](const std::vector<double>& x) {
        return peptide_energy(x, entries, 7.1853, 0, 1);
    };
    // A term near zero would make the comparison below empty; the 25 degree twist keeps it well
    // away from that.
    ASSERT_GT(energy(xyz), 0.5);
    for (std::size_t k = 0; k < xyz.size(); ++k) {
        constexpr double h = 1e-4;
        std::vector<double> p = xyz, m = xyz;
        p[k] += h;
        m[k] -= h;
        // Both gradients use the same density, so everything but the peptide term cancels in the
        // difference. That energy is already in kcal/mol and takes no conversion factor.
        EXPECT_NEAR(with[k] - without[k], (energy(p) - energy(m)) / (2 * h), 2e-5) << k;
    }
}

} // namespace
} // namespace kestro
