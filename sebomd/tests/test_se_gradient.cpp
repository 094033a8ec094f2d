// The analytic gradient against central differences of the converged heat for small molecules
// and a dipeptide under every Hamiltonian, with a bond on a frame axis and just off it; the
// gradient sums to zero; divide and conquer with one subsystem equals the whole-system gradient
// and approaches it as the buffers grow; the all-pairs passes (the first Fock build and the
// gradient) give the one-thread bits on any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_gradient.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro::sebomd;
using kestro::sebomd::testing::molecule;
using kestro::sebomd::testing::molecules;
using kestro::sebomd::testing::move_to;
using kestro::sebomd::testing::scf_heat;
using kestro::sebomd::testing::Scf_options;
using kestro::sebomd::testing::scf_setup;
using kestro::sebomd::testing::Se_system;

class Se_gradient : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

std::vector<double> analytic_gradient(std::int32_t n) {
    std::int32_t err = 0;
    scf_heat(&err);
    EXPECT_EQ(err, 0);
    std::vector<double> g(static_cast<std::size_t>(3 * n));
    se_gcart(g.data());
    return g;
}

// Central differences of the heat, step h (Å), each from a tight SCF.
std::vector<double> numeric_gradient(const std::vector<double>& xyz, double h, std::size_t stride) {
    std::vector<double> g(xyz.size());
    for (std::size_t c = 0; c < xyz.size(); c += stride) {
        std::vector<double> x = xyz;
        x[c] = xyz[c] + h;
        move_to(x);
        std::int32_t err = 0;
        const double ep = scf_heat(&err);
        x[c] = xyz[c] - h;
        move_to(x);
        const double em = scf_heat(&err);
        EXPECT_EQ(err, 0);
        g[c] = (ep - em) / (2 * h);
    }
    move_to(xyz);
    return g;
}

// Every coordinate, or every stride-th one.
void expect_gradient_matches_differences(const Se_system& s, const Scf_options& o,
                                         std::size_t stride = 1) {
    ASSERT_TRUE(scf_setup(s, o));
    const auto n = static_cast<std::int32_t>(s.atnum.size());
    const std::vector<double> ga = analytic_gradient(n);
    double sum[3] = {0, 0, 0};
    for (std::size_t c = 0; c < ga.size(); ++c)
        sum[c % 3] += ga[c];
    for (const double v : sum)
        EXPECT_NEAR(v, 0.0, 1e-10);
    // Without a box the pair virial is the sum of x_q times the gradient's q component.
    for (int q = 0; q < 3; ++q) {
        double w = 0;
        for (std::size_t a = 0; a < s.atnum.size(); ++a)
            w += s.xyz[3 * a + static_cast<std::size_t>(q)] *
                 ga[3 * a + static_cast<std::size_t>(q)];
        EXPECT_NEAR(se_esave.virial[static_cast<std::size_t>(q)], w, 1e-9 * (1 + std::abs(w)));
    }
    const std::vector<double> gn = numeric_gradient(s.xyz, 1e-4, stride);
    for (std::size_t c = 0; c < ga.size(); c += stride)
        EXPECT_NEAR(ga[c], gn[c], 1e-4) << "coordinate " << c;
}

const kestro::sebomd::testing::Molecule& named(const std::string& name) {
    for (const auto& m : molecules())
        if (name == m.name)
            return m;
    throw std::runtime_error(name);
}

TEST_F(Se_gradient, EqualsCentralDifferencesOfTheHeatUnderEveryHamiltonian) {
    // Water with one O-H bond along z, the same bond 1e-5 rad off z, formaldehyde, methanol.
    const double t = 1e-5;
    const std::vector<std::pair<std::string, Se_system>> systems = {
        {"water on z", molecule({8, 1, 1}, {0, 0, 0, 0, 0, 0.9572, 0.9266, 0, -0.24})},
        {"water off z", molecule({8, 1, 1}, {0, 0, 0, 0.9572 * std::sin(t), 0, 0.9572 * std::cos(t),
                                             0.9266, 0, -0.24})},
        {"formaldehyde", molecule(named("H2CO").z, named("H2CO").xyz)},
        {"methanol", molecule(named("CH3OH").z, named("CH3OH").xyz)},
    };
    for (const char* h : {"MNDO", "AM1", "PM3", "RM1", "PM3PDDG", "AM1/d-PhoT"})
        for (const auto& [name, s] : systems) {
            SCOPED_TRACE(std::string(h) + " " + name);
            Scf_options o;
            o.hamiltonian = h;
            expect_gradient_matches_differences(s, o);
        }
}

TEST_F(Se_gradient, DipeptideGradientEqualsCentralDifferences) {
    const Se_system ala2 = kestro::sebomd::testing::shipped_system("ala2_gas");
    for (const char* h : {"MNDO", "AM1", "PM3", "RM1", "PM3PDDG", "AM1/d-PhoT"}) {
        SCOPED_TRACE(h);
        Scf_options o;
        o.hamiltonian = h;
        // Every atom in turn along x, y or z (coordinates 0, 4, 8, ...).
        expect_gradient_matches_differences(ala2, o, 4);
    }
}

// Two H2 molecules 8 Å apart, each its own subsystem: the pairs across the gap are outside the
// pair list (no resonance, no exchange); the gradient still follows the heat and sums to zero.
TEST_F(Se_gradient, UnlistedPairsKeepTheirCoulombTerms) {
    Scf_options o;
    o.hamiltonian = "MNDO";
    o.method = 2;
    o.dbuff1 = 2.0;
    const Se_system s = kestro::sebomd::testing::on_a_line({1, 1, 1, 1}, {0, 0.8, 8.0, 8.7});
    ASSERT_TRUE(scf_setup(s, o));
    const std::vector<double> ga = analytic_gradient(4);
    EXPECT_EQ(se_bpairs.pair_start(5) - 1, 2); // the two bonds only
    const std::vector<double> gn = numeric_gradient(s.xyz, 1e-4, 3);
    double sum = 0;
    for (std::size_t c = 0; c < 12; c += 3) {
        EXPECT_NEAR(ga[c], gn[c], 1e-4) << "atom " << c / 3 + 1;
        EXPECT_EQ(ga[c + 1], 0.0);
        EXPECT_EQ(ga[c + 2], 0.0);
        sum += ga[c];
    }
    EXPECT_NEAR(sum, 0.0, 1e-10);
}

double max_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        m = std::max(m, std::abs(a[k] - b[k]));
    return m;
}

TEST_F(Se_gradient, DivideAndConquerGradientApproachesTheWholeSystemOne) {
    const Se_system cluster = kestro::sebomd::testing::water_cluster(8, 2.9, 7);
    const auto n = static_cast<std::int32_t>(cluster.atnum.size());
    // The reference from full diagonalisations: a whole-system SCF that ends on
    // pseudo-diagonalisations stops with the density still a little off the self-consistent one
    // (its heat to 1e-9, its gradient to ~4e-5).
    Scf_options whole;
    ASSERT_TRUE(scf_setup(cluster, whole));
    se_logic.fullscf = 1;
    const std::vector<double> reference = analytic_gradient(n);

    Scf_options one = whole;
    one.method = 2;
    one.ncore = 8;
    ASSERT_TRUE(scf_setup(cluster, one));
    EXPECT_LT(max_difference(analytic_gradient(n), reference), 1e-6);

    std::vector<double> errors;
    for (const double buffer : {3.0, 5.0, 7.0}) {
        Scf_options dc = whole;
        dc.method = 2;
        dc.ncore = 1;
        dc.dbuff1 = buffer;
        ASSERT_TRUE(scf_setup(cluster, dc));
        errors.push_back(max_difference(analytic_gradient(n), reference));
    }
    // Every water within the contact radius of a core joins its subsystem whatever the buffer,
    // so on this close cluster 3 Å may hold what 5 Å holds.
    EXPECT_GE(errors[0], errors[1]);
    EXPECT_GT(errors[1], errors[2]);
    EXPECT_LT(errors[2], 1e-2);
}

// At a converged density, the first Fock build (F, H and the core-core energy from every pair's
// diatomic block) and the gradient with its virial, on several threads: the one-thread bits, on
// both roads (divide and conquer at a short buffer, so that the pairs with and without a
// subsystem, with and without a pair-list block, all occur).
TEST_F(Se_gradient, AllPairsPassesOnThreadsGiveTheOneThreadBits) {
    const Se_system cluster =
        kestro::sebomd::testing::from_atoms(kestro::qm_systems::box_water_cluster(60));
    const auto n = static_cast<std::int32_t>(cluster.atnum.size());
    const int saved = kestro::threads::count();
    for (const std::int32_t method : {0, 2}) {
        SCOPED_TRACE(method == 0 ? "whole system" : "divide and conquer");
        Scf_options o;
        o.method = method;
        o.dbuff1 = 3.0;
        ASSERT_TRUE(scf_setup(cluster, o));
        kestro::threads::set_count(1);
        std::int32_t err = -1;
        scf_heat(&err);
        ASSERT_EQ(err, 0);
        const std::int32_t pairs = se_bpairs.pair_start(n + 1) - 1;
        if (method == 2)
            ASSERT_LT(pairs, n * (n - 1) / 2); // some pairs have no block
        const auto nd = static_cast<std::ptrdiff_t>(se_glbmat2.diag_start(n + 1) - 1);
        const auto nt = static_cast<std::ptrdiff_t>(se_glbmat2.block_start(pairs + 1) - 1);
        struct Pass {
            std::vector<double> f, h, grad;
            double ecore = 0;
            std::array<double, 4> virial{};
        };
        std::vector<Pass> passes;
        const std::vector<int> counts = kestro::testing::thread_counts({1, 2, 3, 5});
        for (const int threads : counts) {
            kestro::threads::set_count(threads);
            const Se_glbmat1& g = se_glbmat1;
            Pass p;
            se_fock(1, p.ecore);
            p.f.assign(g.fdiag.begin(), g.fdiag.begin() + nd);
            p.f.insert(p.f.end(), g.fdiat.begin(), g.fdiat.begin() + nt);
            p.h.assign(g.hdiag.begin(), g.hdiag.begin() + nd);
            p.h.insert(p.h.end(), g.hdiat.begin(), g.hdiat.begin() + nt);
            p.grad.resize(static_cast<std::size_t>(3 * n));
            se_gcart(p.grad.data());
            std::copy_n(se_esave.virial.begin(), 4, p.virial.begin());
            passes.push_back(std::move(p));
        }
        for (std::size_t k = 1; k < passes.size(); ++k) {
            SCOPED_TRACE(std::to_string(counts[k]) + " threads against one");
            EXPECT_EQ(passes[k].f, passes[0].f);
            EXPECT_EQ(passes[k].h, passes[0].h);
            EXPECT_EQ(passes[k].ecore, passes[0].ecore);
            EXPECT_EQ(passes[k].grad, passes[0].grad);
            EXPECT_EQ(passes[k].virial, passes[0].virial);
        }
    }
    kestro::threads::set_count(saved);
}

TEST_F(Se_gradient, OneAtomHasZeroGradientAndVirial) {
    Scf_options o;
    o.hamiltonian = "MNDO";
    ASSERT_TRUE(scf_setup(molecule({1, 1}, {0, 0, 0, 0.74, 0, 0}), o));
    std::vector<double> g(3, 1.0);
    se_fulsys.natoms = 1;
    se_esave.virial = {1, 1, 1, 1};
    se_gcart(g.data());
    for (const double v : g)
        EXPECT_EQ(v, 0.0);
    for (const double v : se_esave.virial)
        EXPECT_EQ(v, 0.0);
}

} // namespace
