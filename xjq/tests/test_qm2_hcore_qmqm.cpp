// The QM-QM core Hamiltonian: H2 against a hand evaluation from the integral formulas, rotation
// of whole molecules (the one-electron matrix transforms orbital by orbital, the core-core
// energy stays), the store of local integrals on or off, the 10 A resonance cut and the block
// layout of the two-electron store.
#include "xjq/qm2_hcore_qmqm.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_repp.h"
#include "xjq/tests/mopac_water_fixture.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_nml;
using qmmm_module::qmmm_struct;

// The packed lower triangle of the one-electron matrix, the two-electron integrals block after
// block in pair order, and the core-core energy.
struct Built {
    std::vector<double> h, w;
    double e_core = 0;
};

// Sets up the region and builds its core Hamiltonian.
Built build(const std::vector<std::int32_t>& z, const std::vector<double>& xyz, const char* method,
            int erep_incore = 1, int charge = 0) {
    Built b;
    // A function that returns a value cannot use the ASSERT macros, so a failed set-up is recorded
    // here and the empty result goes back. Callers that index by fixed numbers check the sizes
    // first.
    EXPECT_TRUE(qmmm_test::set_region(z, xyz, method, charge));
    // Has to be chosen before the set-up, which decides there whether the store of local integrals
    // is allocated.
    qmmm_nml.qmqm_erep_incore = erep_incore;
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    EXPECT_EQ(status, -1) << quiet.text();
    if (status != -1)
        return b;
    // The sizes are known once the set-up has counted the orbitals and atom pairs.
    b.h.assign(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    b.w.assign(static_cast<std::size_t>(qm2_struct.two_electron_count), 0.0);
    b.e_core = 99.0; // reset by the build
    qm2_hcore_qmqm({qmmm_struct.qm_positions.data(), xyz.size()}, b.h, b.w, b.e_core);
    return b;
}

class Hcore : public ::testing::Test {
protected:
    void TearDown() override { qmmm_test::release_region(); }
};

constexpr double bohr = 1.8897259885789233;

TEST_F(Hcore, HydrogenMoleculeByHand) {
    const double R = 0.74;
    const Built b = build({1, 1}, {0.1, 0.2, 0.3, 0.1, 0.2, 0.3 + R}, "MNDO");
    const double uss = qm2_params.atom_uspd(1), rho = qm2_params.atom_multipole(3);
    const double alpha = qm2_params.atom_alpha(1), beta = 0.5 * qm2_params.beta_ss(1);
    // Both atoms bring the same additive radius, so the squared sum is (rho + rho)^2 = 4 rho^2.
    const double g = 27.21 / std::sqrt(std::pow(R * bohr, 2) + 4 * rho * rho);
    ASSERT_EQ(b.h.size(), 3u);
    // Each electron has its own orbital energy and the attraction of the other core, whose charge
    // is 1.
    EXPECT_NEAR(b.h[0], uss - g, 1e-10);
    EXPECT_NEAR(b.h[2], uss - g, 1e-10);
    // The resonance term against the Slater 1s-1s overlap; the six-Gaussian fit is good to 1e-4.
    const double p = qm2_params.s_exp(1) * R * bohr;
    const double overlap = std::exp(-p) * (1 + p + p * p / 3);
    EXPECT_NEAR(b.h[1], beta * overlap, 1e-4 * std::abs(beta * overlap));
    ASSERT_EQ(b.w.size(), 1u);
    EXPECT_NEAR(b.w[0], g, 1e-12);
    // The core repulsion has one exponential per atom, and the two are equal here, hence the
    // factor 2.
    EXPECT_NEAR(b.e_core, g * (1 + 2 * std::exp(-alpha * R)), 1e-10);
    EXPECT_NEAR(qm2_struct.qmqm_erep_store(1), g, 1e-12);
}

// A rotation from a random unit quaternion.
std::array<double, 9> random_rotation(std::mt19937& gen) {
    // Four independent normal numbers scaled to unit length favour no direction, so the rotations
    // are spread evenly.
    std::normal_distribution<double> n;
    double q[4];
    double s = 0;
    for (double& v : q) {
        v = n(gen);
        s += v * v;
    }
    // s is already the full sum of squares, so the components can be divided in place one after
    // another.
    for (double& v : q)
        v /= std::sqrt(s);
    const double a = q[0], b = q[1], c = q[2], d = q[3];
    // Row-major, so element (r, k) is at 3 r + k, which is how the callers index it.
    return {a * a + b * b - c * c - d * d, 2 * (b * c - a * d),
            2 * (b * d + a * c),           2 * (b * c + a * d),
            a * a - b * b + c * c - d * d, 2 * (c * d - a * b),
            2 * (b * d - a * c),           2 * (c * d + a * b),
            a * a - b * b - c * c + d * d};
}

TEST_F(Hcore, RotatedMoleculesTransformOrbitalByOrbital) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> z;
        std::vector<double> xyz;
    };
    const Case cases[] = {
        {"methane",
         {6, 1, 1, 1, 1},
         {0, 0, 0, 0.629, 0.629, 0.629, -0.629, -0.629, 0.629, -0.629, 0.629, -0.629, 0.629, -0.629,
          -0.629}},
        {"ammonia",
         {7, 1, 1, 1},
         {0, 0, 0.1, 0.94, 0, -0.27, -0.47, 0.814, -0.27, -0.47, -0.814, -0.27}},
        {"formaldehyde", {6, 8, 1, 1}, {0, 0, 0, 0, 0, 1.21, 0, 0.94, -0.59, 0, -0.94, -0.59}},
    };
    // The fixed seed gives the same sequence of random numbers in each run, so a failure can be
    // repeated.
    std::mt19937 gen(7);
    for (const Case& c : cases)
        for (const char* method : {"MNDO", "AM1", "PM3"}) {
            const std::string name = std::string(c.name) + " " + method;
            // The result owns its matrices; the second build below reuses the global records, and
            // this copy has to survive that.
            const Built a = build(c.z, c.xyz, method);
            const auto R = random_rotation(gen);
            std::vector<double> moved(c.xyz.size());
            for (std::size_t i = 0; i < c.z.size(); ++i)
                for (int r = 0; r < 3; ++r) {
                    // Adds a shift of 0.3, 0.6 and 0.9 A along x, y and z to the rotation, so a
                    // dependence on the absolute position would show as well.
                    double s = 0.3 * (r + 1);
                    for (int k = 0; k < 3; ++k)
                        s += R[3 * r + k] * c.xyz[3 * i + k];
                    moved[3 * i + r] = s;
                }
            const Built b = build(c.z, moved, method);
            EXPECT_NEAR(b.e_core, a.e_core, 1e-10 * std::abs(a.e_core)) << name;
            // U = diag(1, R) per heavy atom, 1 per hydrogen; H_b = U H_a U^T.
            const int n = qm2_struct.norbs;
            std::vector<double> U(static_cast<std::size_t>(n) * n, 0.0), Ha(U.size());
            for (int i = 1; i <= qmmm_struct.nquant; ++i) {
                // First orbital of the atom, turned from one-based to zero-based. In methane the
                // carbon block starts at 0 and the hydrogens follow at 4 to 7.
                const int f = qm2_params.atom_orb_range(2 * i - 1) - 1;
                U[static_cast<std::size_t>(f) * n + f] = 1;
                // The px, py and pz orbitals turn like the components of a vector, so their block
                // is R itself; a hydrogen has just its s orbital and keeps the 1.
                if (qm2_params.atom_norbs(i) == 4)
                    for (int r = 0; r < 3; ++r)
                        for (int k = 0; k < 3; ++k)
                            U[static_cast<std::size_t>(f + 1 + r) * n + f + 1 + k] = R[3 * r + k];
            }
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j)
                    Ha[static_cast<std::size_t>(i) * n + j] =
                        Ha[static_cast<std::size_t>(j) * n + i] =
                            a.h[static_cast<std::size_t>(i * (i + 1) / 2 + j)];
            for (int i = 0; i < n; ++i)
                for (int j = 0; j <= i; ++j) {
                    double s = 0;
                    for (int k = 0; k < n; ++k)
                        for (int l = 0; l < n; ++l)
                            s += U[static_cast<std::size_t>(i) * n + k] *
                                 Ha[static_cast<std::size_t>(k) * n + l] *
                                 U[static_cast<std::size_t>(j) * n + l];
                    EXPECT_NEAR(b.h[static_cast<std::size_t>(i * (i + 1) / 2 + j)], s, 1e-10)
                        << name << " element " << i + 1 << "," << j + 1;
                }
        }
}

TEST_F(Hcore, LocalIntegralStoreChangesNothing) {
    const std::vector<double> xyz = {0, 0, 0, 0, 0, 1.21, 0.3, 0.94, -0.59, 0, -0.94, -0.59};
    const Built on = build({6, 8, 1, 1}, xyz, "AM1", 1);
    // Copied out before the next build, which leaves the store unallocated.
    const std::vector<double> store(qm2_struct.qmqm_erep_store.begin(),
                                    qm2_struct.qmqm_erep_store.end());
    const Built off = build({6, 8, 1, 1}, xyz, "AM1", 0);
    EXPECT_FALSE(qm2_struct.qmqm_erep_store.allocated());
    // Exact equality is meant: the store may save work but must not change a single bit.
    EXPECT_EQ(on.h, off.h);
    EXPECT_EQ(on.w, off.w);
    EXPECT_EQ(on.e_core, off.e_core);
    // Pair (2, 1), the C-O pair, keeps its 22 local integrals: (ss|ss) first.
    ASSERT_EQ(store.size(), 6u * 22);
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 100> w{};
    int kr = 0;
    // Computes the pair again on its own. The second atom is passed first, since pairs are
    // numbered with the higher atom leading.
    qm2_rotate_qmqm(qm2_params, false, {2, 1, 2, 1}, &xyz[3], &xyz[0], w, kr, ri, core, nullptr);
    for (int k = 0; k < 22; ++k)
        EXPECT_EQ(store[static_cast<std::size_t>(k)], ri[static_cast<std::size_t>(k)]) << k;
}

TEST_F(Hcore, StoreBlocksInPairOrderAndTheResonanceCut) {
    // C, H, O: pairs (2,1) H-C, (3,1) O-C, (3,2) O-H with 10, 100 and 10 integrals.
    const std::vector<double> xyz = {0, 0, 0, 0.3, 1.0, 0.2, 0.1, -0.2, 1.2};
    // The charge of +1 leaves 4 + 1 + 6 - 1 = 10 valence electrons, an even number as a singlet
    // needs.
    const Built b = build({6, 1, 8}, xyz, "PM3", 1, 1); // HCO+
    ASSERT_EQ(b.w.size(), 120u);
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 100> w{};
    int kr = 0;
    qm2_rotate_qmqm(qm2_params, false, {3, 1, 3, 1}, &xyz[6], &xyz[0], w, kr, ri, core, nullptr);
    // kr comes back as the number of integrals of this one pair: it reads 100 here and 10 after
    // the next call, so it does not add up over calls.
    ASSERT_EQ(kr, 100);
    // The H-C block fills positions 0 to 9, so O-C starts at 10 and O-H at 110, which ends the
    // store at 120.
    for (int k = 0; k < 100; ++k)
        EXPECT_EQ(b.w[static_cast<std::size_t>(10 + k)], w[static_cast<std::size_t>(k)]) << k;
    qm2_rotate_qmqm(qm2_params, false, {3, 2, 3, 2}, &xyz[6], &xyz[3], w, kr, ri, core, nullptr);
    ASSERT_EQ(kr, 10);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(b.w[static_cast<std::size_t>(110 + k)], w[static_cast<std::size_t>(k)]) << k;

    // H2 at 9.9 A keeps its resonance element, at 10.0 A loses it; the integrals stay.
    for (const double R : {9.9, 10.0}) {
        const Built far = build({1, 1}, {0, 0, 0, R, 0, 0}, "MNDO");
        if (R < 10.0)
            EXPECT_NE(far.h[1], 0.0);
        else
            EXPECT_EQ(far.h[1], 0.0);
        EXPECT_GT(far.w[0], 0.0);
        EXPECT_GT(far.e_core, 0.0);
    }
}

TEST_F(Hcore, OneAtomHasOnlyItsOrbitalEnergies) {
    const Built b = build({8}, {0, 0, 0}, "MNDO");
    ASSERT_EQ(b.h.size(), 10u);
    // The build starts with 99 in the energy, so an exact zero shows that it is reset even when
    // there are no pairs to loop over.
    EXPECT_EQ(b.e_core, 0.0);
    EXPECT_TRUE(b.w.empty());
    // One-based orbital k has its diagonal at k(k+1)/2 - 1: 0, 2, 5 and 9. The first entry of the
    // orbital energies is for s, the second is shared by the three p orbitals.
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(b.h[static_cast<std::size_t>(k * (k + 1) / 2 - 1)],
                  qm2_params.atom_uspd(k == 1 ? 1 : 2));
    for (int k = 1; k <= 4; ++k)
        for (int l = 1; l < k; ++l)
            EXPECT_EQ(b.h[static_cast<std::size_t>(k * (k - 1) / 2 + l - 1)], 0.0);
}

} // namespace
} // namespace kestro

namespace kestro {
namespace {

TEST_F(Hcore, WaterAgreesWithAnIndependentProgram) {
    const Built b = build({8, 1, 1}, {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0}, "MNDO");
    const std::vector<double> h = nddo_test::water_fixture_line("hcore"),
                              w = nddo_test::water_fixture_line("twoe");
    // The comparison goes index by index, so it rests on both programs using the same packed order
    // and pair order. Equal sizes are required first, which also catches a fixture line that came
    // back empty.
    ASSERT_EQ(h.size(), b.h.size());
    ASSERT_EQ(w.size(), b.w.size());
    // The other program's Bohr radius is 0.529167 A against 0.529177249 here (2e-5 relative),
    // its overlaps are exact Slater ones, and it prints the integrals to 4 decimals.
    for (std::size_t k = 0; k < h.size(); ++k)
        EXPECT_NEAR(b.h[k], h[k], 3e-5 * std::abs(h[k]) + 1e-4) << k;
    for (std::size_t k = 0; k < w.size(); ++k)
        EXPECT_NEAR(b.w[k], w[k], 3e-5 * std::abs(w[k]) + 1e-4) << k;
}

} // namespace
} // namespace kestro
