// The reactant's partition function in the instanton discretisation against the closed form of
// a harmonic ring, its limit of infinitely many images, unequal steps through the chain matrix,
// bimolecular reactions (an incoming atom, two fragments), a reactant Hessian of other masses,
// and the rotational factor.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_reactant.h"

namespace zarku {
namespace {

using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;

constexpr double amu = 1822.888484264545;

class Reactant : public ::testing::Test {
protected:
    void SetUp() override {
        here_ = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("qts_reactant"));
        testing::reset_optimiser();
        vnt_constants::vnt_constants_init();
        vnt_global::pi = std::acos(-1.0);
        vnt_global::printl = 0;
        glob.iopt = 12;
        glob.icoord = 190;
    }
    void TearDown() override {
        vnt_neb::neb_reset();
        vnt_qts::qts_reset();
        testing::reset_optimiser();
        std::filesystem::current_path(here_);
    }

    // The system: atoms with masses (electron masses, as in an instanton run), a path of n
    // images with steps dtau (all beta_hbar / 2n unless given).
    void system(const Vec& masses, std::int32_t nzero, std::int32_t n, double beta_hbar,
                Vec dtau = {}) {
        glob.nat = static_cast<std::int32_t>(masses.size());
        glob.nzero = nzero;
        vnt_allocate::deallocate_r1(glob.mass);
        vnt_allocate::allocate_r1(glob.mass, glob.nat);
        std::copy(masses.begin(), masses.end(), glob.mass.flat().begin());
        // Atoms, every one free, as a run's record holds them.
        glob.atom_input = true;
        vnt_allocate::deallocate_i1(glob.spec);
        vnt_allocate::allocate_i1(glob.spec, glob.nat);
        vnt_neb::neb.nimage = n;
        vnt_neb::neb.varperimage = 3 * glob.nat;
        vnt_neb::beta_hbar = beta_hbar;
        if (dtau.empty())
            dtau.assign(static_cast<std::size_t>(n) + 1, beta_hbar / (2.0 * n));
        vnt_allocate::deallocate_r1(vnt_qts::qts.dtau);
        vnt_allocate::allocate_r1(vnt_qts::qts.dtau, n + 1);
        std::copy(dtau.begin(), dtau.end(), vnt_qts::qts.dtau.flat().begin());
    }

    struct Result {
        double qrs = 0.0, ers = 0.0, qrot = 0.0;
        bool bimol = false, tok = false;
        testing::Outcome o;
    };
    static Result reactant(int level = 0) {
        Result r;
        vnt_global::printl = level;
        r.o = testing::run_guarded("qts_reactant",
                                   [&] { qts_reactant(r.qrs, r.ers, r.qrot, r.bimol, r.tok); });
        vnt_global::printl = 0;
        return r;
    }

    // The reactant file as the thermal analysis writes it (masses in amu).
    static void write_reactant(std::int32_t nat, std::int32_t nvib, double energy, const Vec& x,
                               const Vec& eig) {
        const auto kept = glob.iopt;
        glob.iopt = 11;
        for (double& m : glob.mass.flat())
            m /= amu;
        write_qts_reactant(nat, nvib, energy, x, eig, "");
        for (double& m : glob.mass.flat())
            m *= amu;
        glob.iopt = kept;
    }

    std::filesystem::path here_;
};

// ln of the harmonic ring of 2 N images with equal steps tau for the nonzero eigenvalues, from
// prod_j (x^2 + 4 sin^2(pi j / 2N)) = 4 sinh^2(N theta), 2 sinh(theta / 2) = x, plus the terms
// of the nz zero modes.
double ring(std::int32_t N, double tau, const Vec& lambda, std::int32_t nvib, std::int32_t nz) {
    double q = -nz * std::log(2.0 * N) + 0.5 * nz * (2.0 * N - 1.0) * std::log(tau) +
               0.5 * (2.0 * N * nvib - nz) * std::log(tau);
    for (const double l : lambda) {
        const double theta = 2.0 * std::asinh(0.5 * tau * std::sqrt(l));
        q += N * std::log(tau) - std::log(2.0 * std::sinh(N * theta));
    }
    return q;
}

// Three atoms, nine eigenvalues: six exact zeros, then three vibrations.
const Vec vibrations = {2.0e-6, 5.0e-6, 9.0e-6};
Vec eigenvalues_with_zeros() {
    Vec e(6, 0.0);
    e.insert(e.end(), vibrations.begin(), vibrations.end());
    return e;
}
const Vec water_like = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.5, 1.7, 0.0};
const Vec three_masses = {16.0 * amu, 1.0 * amu, 1.0 * amu};

TEST_F(Reactant, EqualStepsAgreeWithTheHarmonicRingAndTendToItsLimit) {
    const double bh = 2000.0;
    double previous_error = 0.0;
    for (const std::int32_t N : {8, 16, 32, 64}) {
        SCOPED_TRACE(N);
        system(three_masses, 6, N, bh);
        write_reactant(3, 9, -76.0, water_like, eigenvalues_with_zeros());
        const Result r = reactant();
        ASSERT_TRUE(r.tok);
        EXPECT_FALSE(r.bimol);
        EXPECT_EQ(r.ers, -76.0);
        // Written at every print level.
        EXPECT_TRUE(contains(r.o.report, " The latter is used"));
        const double tau = bh / (2.0 * N);
        EXPECT_NEAR(r.qrs, ring(N, tau, vibrations, 9, 6), 1e-9 * std::abs(r.qrs));
        // The vibrations alone, against the continuum: -sum ln 2 sinh(beta hbar omega / 2).
        // The zero modes and the normalisation N ln(tau) of each vibration taken off.
        const double zero_modes = ring(N, tau, {}, 9, 6);
        double limit = 0.0;
        for (const double l : vibrations)
            limit -= std::log(2.0 * std::sinh(0.5 * bh * std::sqrt(l)));
        const double error = r.qrs - zero_modes - 3.0 * N * std::log(tau) - limit;
        EXPECT_LT(std::abs(error), 0.05);
        if (previous_error != 0.0) {
            EXPECT_NEAR(previous_error / error, 4.0, 0.2);
        }
        previous_error = error;
    }
}

TEST_F(Reactant, TheChainMatrixOfEqualStepsGivesTheClosedForm) {
    const double bh = 1500.0;
    const std::int32_t N = 6;
    const double tau = bh / (2.0 * N);
    system(three_masses, 6, N, bh);
    write_reactant(3, 9, -76.0, water_like, eigenvalues_with_zeros());
    const double want = reactant().qrs;
    for (const auto& [name, spread, ring_built] :
         {std::tuple{"spread 1e-15", 1e-15, false}, std::tuple{"spread 1e-13", 1e-13, true}}) {
        SCOPED_TRACE(name);
        Vec dtau(N + 1, tau);
        dtau[3] *= 1.0 + spread;
        system(three_masses, 6, N, bh, dtau);
        const Result r = reactant();
        ASSERT_TRUE(r.tok);
        EXPECT_EQ(contains(r.o.report, " The latter is used"), !ring_built);
        EXPECT_NEAR(r.qrs, want, 1e-9 * std::abs(want));
    }
    // Two images of the half path, where both ring links join the same pair.
    system(three_masses, 6, 1, bh, {bh / 2.0, bh / 2.0 * (1.0 + 1e-12)});
    const Result two = reactant();
    ASSERT_TRUE(two.tok);
    EXPECT_NEAR(two.qrs, ring(1, bh / 2.0, vibrations, 9, 6), 1e-8 * std::abs(two.qrs));
}

TEST_F(Reactant, IncomingAtomAddsItsTranslationalPartitionFunction) {
    const double bh = 1000.0;
    const std::int32_t N = 4;
    // The system has a fourth atom, which the reactant file does not hold.
    Vec masses = three_masses;
    masses.push_back(1.008 * amu);
    system(masses, 6, N, bh);
    write_reactant(3, 9, -76.0, water_like, eigenvalues_with_zeros());
    const Result without = reactant(2);
    ASSERT_TRUE(without.tok);
    EXPECT_FALSE(without.bimol);
    EXPECT_TRUE(contains(without.o.report, "However, no mass for the incoming particle is given"));

    auto text = testing::file_text("qts_reactant.txt");
    const auto line3 = text.find('\n', text.find('\n') + 1) + 1;
    const auto end3 = text.find('\n', line3);
    text.replace(line3, end3 - line3, " -76.0 1.008");
    testing::write_file("qts_reactant.txt", text);
    const Result with = reactant();
    ASSERT_TRUE(with.tok);
    EXPECT_TRUE(with.bimol);
    const double qt = 1.5 * std::log(1.008 * amu / (2.0 * std::acos(-1.0) * bh));
    EXPECT_NEAR(with.qrs - without.qrs, qt, 1e-10 * std::abs(qt));
    // Three missing variables, each with its step lengths.
    const double tau = bh / (2.0 * N), d = 2.0 * N * std::log(tau);
    EXPECT_NEAR(without.qrs, ring(N, tau, vibrations, 9, 6) + 3.0 * d,
                1e-9 * std::abs(without.qrs));
}

// The mass-weighted Hessian of k/2 (r - r0)^2 at rest, two atoms along x.
Vec spring_hessian(double k, const Vec& m) {
    Vec h(36, 0.0);
    const double s[2] = {1.0, -1.0};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            h[static_cast<std::size_t>(3 * i + 6 * 3 * j)] =
                s[i] * s[j] * k / std::sqrt(m[i] * m[j]);
    return h;
}

TEST_F(Reactant, ReactantHessianOfOtherMassesIsReweighted) {
    const double bh = 800.0, k = 0.4;
    const std::int32_t N = 5;
    const Vec x = {0.0, 0.0, 0.0, 2.0, 0.0, 0.0};
    const Vec file_masses = {1.0 * amu, 1.0 * amu}, run_masses = {2.0 * amu, 1.0 * amu};
    // The file's masses are those its Hessian was weighted with.
    system(file_masses, 5, N, bh);
    glob.iopt = 11;
    glob.icoord = 0;
    for (double& m : glob.mass.flat())
        m /= amu;
    write_qts_hessian(2, 1, 6, -1.0, Vec{-1.1}, x, spring_hessian(k, file_masses), 0.0, Vec{-1, -1},
                      "rs");
    glob.iopt = 12;
    glob.icoord = 190;
    system(run_masses, 5, N, bh);
    const Result r = reactant();
    ASSERT_TRUE(r.tok);
    EXPECT_EQ(r.ers, -1.1);
    const double mu = run_masses[0] * run_masses[1] / (run_masses[0] + run_masses[1]);
    EXPECT_NEAR(r.qrs, ring(N, bh / (2.0 * N), {k / mu}, 6, 5), 1e-8 * std::abs(r.qrs));
    // A diatomic turns with its moment of inertia.
    const double moment = mu * 4.0;
    EXPECT_NEAR(r.qrot, std::log(moment), 1e-12);

    // More than one image: no partition function from it.
    write_qts_hessian(2, 2, 6, -1.0, Vec{-1.1, -1.2}, Vec(12, 0.0), Vec(72, 0.0), 0.0,
                      Vec{-1, -1, -1}, "rs");
    const Result two = reactant();
    EXPECT_FALSE(two.tok);
    EXPECT_EQ(two.qrs, 0.0);
    EXPECT_EQ(two.ers, 0.0);
    EXPECT_EQ(two.qrot, 0.0);
    EXPECT_TRUE(contains(two.o.report, "images instead of one")) << two.o.report;

    // No source at all.
    std::filesystem::remove("qts_hessian_rs.txt");
    const Result none = reactant();
    EXPECT_FALSE(none.tok);
    EXPECT_EQ(none.qrs, 0.0);
}

TEST_F(Reactant, TwoFragmentsGiveAReducedMassAndBothRotations) {
    const double bh = 900.0;
    const std::int32_t N = 3;
    // Fragment 1: three atoms; fragment 2: two atoms. The system holds all five.
    const Vec m1 = {16.0 * amu, 1.0 * amu, 1.0 * amu}, m2 = {14.0 * amu, 14.0 * amu};
    const Vec x1 = water_like, x2 = {5.0, 0.0, 0.0, 7.1, 0.0, 0.0};
    glob.iopt = 11;
    glob.icoord = 0;
    // Hessians of the fragments (written with the fragments' own masses, amu in the record).
    const auto write_fragment = [&](const Vec& m, const Vec& x, const Vec& h, const char* label) {
        glob.nat = static_cast<std::int32_t>(m.size());
        vnt_allocate::deallocate_r1(glob.mass);
        vnt_allocate::allocate_r1(glob.mass, glob.nat);
        for (std::size_t i = 0; i < m.size(); ++i)
            glob.mass.flat()[i] = m[i] / amu;
        const std::int32_t v = 3 * glob.nat;
        write_qts_hessian(glob.nat, 1, v, -1.0, Vec{-2.5}, x, h, 0.0, Vec{-1, -1}, label);
    };
    Vec h1(81, 0.0);
    for (int i = 6; i < 9; ++i)
        h1[static_cast<std::size_t>(i * 10)] = vibrations[static_cast<std::size_t>(i - 6)];
    write_fragment(m1, x1, h1, "rs");
    write_fragment(m2, x2, spring_hessian(0.3, m2), "rs2");
    Vec all = m1;
    all.insert(all.end(), m2.begin(), m2.end());
    glob.iopt = 12;
    glob.icoord = 190;
    system(all, 6, N, bh);
    const Result r = reactant(4);
    ASSERT_TRUE(r.tok) << r.o.report;
    EXPECT_TRUE(r.bimol);
    EXPECT_EQ(r.ers, -2.5);
    EXPECT_TRUE(contains(r.o.report, "Bimolecular case with more than one atom in each molecule."));
    EXPECT_TRUE(contains(r.o.report, "Number of vibrational modes from reactants     4"))
        << r.o.report;
    const double mass1 = 18.0, mass2 = 28.0, mu = mass1 * mass2 / (mass1 + mass2);
    EXPECT_TRUE(contains(r.o.report,
                         kestro::ffmt::format("(a,f20.10)", {" Using a reduced mass of ", mu})));

    // Rotations: sqrt(det I) of fragment 1 and I = mu r^2 of fragment 2, each with its own
    // masses, times 2 / (beta hbar) for the diatomic.
    double c[3] = {0, 0, 0}, total = 0.0;
    for (int i = 0; i < 3; ++i) {
        total += m1[static_cast<std::size_t>(i)];
        for (int k = 0; k < 3; ++k)
            c[k] += m1[static_cast<std::size_t>(i)] * x1[static_cast<std::size_t>(3 * i + k)];
    }
    double t[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        double r2 = 0.0, d[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = x1[static_cast<std::size_t>(3 * i + k)] - c[k] / total;
            r2 += d[k] * d[k];
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                t[a][b] += m1[static_cast<std::size_t>(i)] * ((a == b ? r2 : 0.0) - d[a] * d[b]);
    }
    const double det = t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                       t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                       t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
    const double i2 = 7.0 * amu * 2.1 * 2.1;
    EXPECT_NEAR(r.qrot, std::log(std::sqrt(det) * i2 * 2.0 / bh), 1e-10);
}

TEST_F(Reactant, RotationalFactor) {
    system({2.0, 3.0, 4.0}, 6, 1, 1.0);
    double q = 0.0;
    rotational_partition_function(3, 5, water_like, q);
    EXPECT_EQ(q, 1.0);
    rotational_partition_function(3, 0, water_like, q);
    EXPECT_EQ(q, 1.0);
    rotational_partition_function(2, 5, Vec{0, 0, 0, 0, 3, 0}, q);
    EXPECT_NEAR(q, 2.0 * 3.0 / 5.0 * 9.0, 1e-12);
    // A linear molecule declared with six zero modes: no rotation about its axis.
    rotational_partition_function(3, 6, Vec{0, 0, 0, 1, 0, 0, 2, 0, 0}, q);
    EXPECT_NEAR(q, 0.0, 1e-12);
}

} // namespace
} // namespace zarku
