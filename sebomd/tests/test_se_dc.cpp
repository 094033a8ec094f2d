// Divide and conquer: the density assembly against its definition, the electron count of the
// common Fermi level at every iteration with exact occupations far from it, a water cluster
// converging on the whole-system heat as the buffers grow, and a charged chain that reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;
using sebomd::testing::water_cluster;

class Se_dc : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

std::int32_t natorb_of(std::int32_t atom) {
    return se_elemnt().natorb[static_cast<std::size_t>(se_fulsys.atnum[atom - 1])];
}

// The partition and pair data of the loaded system, as an energy call makes them.
void partition_and_pairs() {
    kestro::testing::Unit_capture quiet(6);
    std::int32_t err = 0;
    se_setbox();
    se_gensub(err);
    ASSERT_EQ(err, 0);
    se_pair_data(err);
    ASSERT_EQ(err, 0);
}

// Random orthonormal m x m columns.
std::vector<double> orthonormal(int m, std::mt19937& gen) {
    std::normal_distribution<double> g;
    std::vector<double> c(static_cast<std::size_t>(m * m));
    for (double& x : c)
        x = g(gen);
    for (int j = 0; j < m; ++j) {
        for (int p = 0; p < j; ++p) {
            double d = 0;
            for (int i = 0; i < m; ++i)
                d += c[p * m + i] * c[j * m + i];
            for (int i = 0; i < m; ++i)
                c[j * m + i] -= d * c[p * m + i];
        }
        double s = 0;
        for (int i = 0; i < m; ++i)
            s += c[j * m + i] * c[j * m + i];
        for (int i = 0; i < m; ++i)
            c[j * m + i] /= std::sqrt(s);
    }
    return c;
}

// Both assemblies against P = 2 sum_k n_k c_k c_k^T, averaged per block over the subsystems
// that may contribute (core atoms; core-core and core-inner pairs).
TEST_F(Se_dc, DensityAssemblyEqualsItsDefinition) {
    Scf_options o;
    o.method = 2;
    o.ncore = 1;
    o.dbuff1 = 3.2;
    o.dbuff2 = 1.5;
    ASSERT_TRUE(scf_setup(water_cluster(5, 2.9, 4), o));
    partition_and_pairs();
    const Se_subsys& ss = se_subsys;
    const std::int32_t nsub = ss.subsys_count, n = se_fulsys.natoms;
    ASSERT_GT(nsub, 2);
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<double>> cs(static_cast<std::size_t>(nsub + 1));
    for (std::int32_t s = 1; s <= nsub; ++s) {
        const int m = ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s);
        cs[s] = orthonormal(m, gen);
        // The first third full, the rest between 0 and 1.
        for (int k = 0; k < m; ++k)
            se_electr.occ(ss.subsys_orb_start(s) + k) = k < m / 3 ? 1.0 : u(gen);
    }
    for (std::int32_t s = 1; s <= nsub; ++s)
        se_densub(s, ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s), cs[s].data());

    // Expected element (mu of a, nu of b) summed over contributors, then divided.
    const auto expected = [&](std::int32_t a, int mu, std::int32_t b, int nu) {
        double sum = 0;
        int count = 0;
        for (std::int32_t s = 1; s <= nsub; ++s) {
            std::int32_t ea = 0, eb = 0;
            for (std::int32_t e = ss.subsys_atom_start(s); e < ss.subsys_atom_start(s + 1); ++e) {
                if (ss.subsys_atom(e) == a)
                    ea = e;
                if (ss.subsys_atom(e) == b)
                    eb = e;
            }
            if (ea == 0 || eb == 0)
                continue;
            const bool counts =
                a == b ? ss.subsys_layer(ea) == 0 : ss.subsys_layer(ea) + ss.subsys_layer(eb) <= 1;
            if (!counts)
                continue;
            ++count;
            const int m = ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s);
            const int ra = ss.entry_orb_offset(ea) + mu - 2, rb = ss.entry_orb_offset(eb) + nu - 2;
            for (int k = 0; k < m; ++k)
                sum += 2 * se_electr.occ(ss.subsys_orb_start(s) + k) * cs[s][k * m + ra] *
                       cs[s][k * m + rb];
        }
        return count == 0 ? 0.0 : sum / count;
    };
    const Se_glbmat2& ptr = se_glbmat2;
    for (std::int32_t a = 1; a <= n; ++a)
        for (int mu = 1; mu <= natorb_of(a); ++mu)
            for (int nu = 1; nu <= mu; ++nu)
                EXPECT_NEAR(se_glbmat1.pdiag[ptr.diag_start(a) - 1 + mu * (mu - 1) / 2 + nu - 1],
                            expected(a, mu, a, nu), 1e-12)
                    << a << " " << mu << " " << nu;
    int blocks_with_density = 0;
    for (std::int32_t i = 2; i <= n; ++i)
        for (std::int32_t k = se_bpairs.pair_start(i); k < se_bpairs.pair_start(i + 1); ++k) {
            const std::int32_t j = se_bpairs.pair_partner(k);
            const int nj = natorb_of(j);
            bool nonzero = false;
            for (int mu = 1; mu <= natorb_of(i); ++mu)
                for (int nu = 1; nu <= nj; ++nu) {
                    const double p =
                        se_glbmat1.pdiat[ptr.block_start(k) - 1 + (mu - 1) * nj + nu - 1];
                    EXPECT_NEAR(p, expected(i, mu, j, nu), 1e-12) << i << " " << j;
                    nonzero = nonzero || p != 0.0;
                }
            blocks_with_density += nonzero ? 1 : 0;
        }
    EXPECT_GT(blocks_with_density, 0);

    // The whole system as one subsystem with its lowest orbitals filled: both forms of the
    // assembly, on either side of half filling, give 2 sum over occupied c c^T.
    for (const std::int32_t charge : {0, 10}) {
        SCOPED_TRACE(charge);
        Scf_options w;
        w.charge = charge;
        ASSERT_TRUE(scf_setup(water_cluster(2, 2.9, 4), w));
        partition_and_pairs();
        const int m = ss.subsys_orb_start(2) - 1, nocc = se_electr1.nelec / 2;
        EXPECT_EQ(nocc <= m / 2, charge == 10);
        const std::vector<double> c = orthonormal(m, gen);
        se_denful(m, c.data());
        const auto full = [&](std::int32_t a, int mu, std::int32_t b, int nu) {
            std::int32_t ea = 0, eb = 0;
            for (std::int32_t e = ss.subsys_atom_start(1); e < ss.subsys_atom_start(2); ++e) {
                ea = ss.subsys_atom(e) == a ? e : ea;
                eb = ss.subsys_atom(e) == b ? e : eb;
            }
            const int ra = ss.entry_orb_offset(ea) + mu - 2, rb = ss.entry_orb_offset(eb) + nu - 2;
            double s = 0;
            for (int k = 0; k < nocc; ++k)
                s += 2 * c[k * m + ra] * c[k * m + rb];
            return s;
        };
        for (std::int32_t a = 1; a <= se_fulsys.natoms; ++a)
            for (int mu = 1; mu <= natorb_of(a); ++mu)
                for (int nu = 1; nu <= mu; ++nu)
                    EXPECT_NEAR(
                        se_glbmat1.pdiag[ptr.diag_start(a) - 1 + mu * (mu - 1) / 2 + nu - 1],
                        full(a, mu, a, nu), 1e-12);
        for (std::int32_t i = 2; i <= se_fulsys.natoms; ++i)
            for (std::int32_t k = se_bpairs.pair_start(i); k < se_bpairs.pair_start(i + 1); ++k) {
                const std::int32_t j = se_bpairs.pair_partner(k);
                const int nj = natorb_of(j);
                for (int mu = 1; mu <= natorb_of(i); ++mu)
                    for (int nu = 1; nu <= nj; ++nu)
                        EXPECT_NEAR(
                            se_glbmat1.pdiat[ptr.block_start(k) - 1 + (mu - 1) * nj + nu - 1],
                            full(i, mu, j, nu), 1e-12);
            }
    }
}

// Every iteration's Fermi level counts the electrons to 1e-8, orbitals further than 50/beta
// from it are exactly empty or full, and the first call's density holds that count.
TEST_F(Se_dc, FermiLevelCountsTheElectronsAtEveryIteration) {
    Scf_options o;
    o.method = 2;
    o.ncore = 1;
    o.dbuff1 = 4.0;
    ASSERT_TRUE(scf_setup(water_cluster(8, 2.9, 2), o));
    partition_and_pairs();
    const std::int32_t total = se_subsys.subsys_orb_start(se_subsys.subsys_count + 1) - 1;
    const double beta = se_fermi_beta();
    EXPECT_NEAR(beta, 1 / (8.617335408e-5 * 1000), 1e-12);
    double ecore = 0;
    int far = 0;
    for (std::int32_t iter = 1; iter <= 8; ++iter) {
        SCOPED_TRACE(iter);
        se_fock(iter, ecore);
        std::int32_t err = 0;
        se_mosub(iter == 1 ? 0 : 1, iter, 0, err);
        ASSERT_EQ(err, 0);
        double count = 0;
        for (std::int32_t k = 1; k <= total; ++k) {
            count += se_electr.weight(k) * se_electr.occ(k);
            const double x = beta * (se_electr.eigval(k) - se_electr.efermi);
            if (std::abs(x) > 50) {
                EXPECT_EQ(se_electr.occ(k), x > 0 ? 0.0 : 1.0);
                ++far;
            }
        }
        EXPECT_NEAR(count, se_electr1.nelec, 1e-8);
        EXPECT_EQ(se_frozen.nfull, (iter == 1 ? 2 : 1) * se_subsys.subsys_count);
        if (iter == 1) {
            // The first call's density comes from the occupations of the level just found, and
            // every orbital below it is full: the trace of P over the atoms is that count.
            double trace = 0;
            for (std::int32_t a = 1; a <= se_fulsys.natoms; ++a)
                for (int mu = 1; mu <= natorb_of(a); ++mu)
                    trace += se_glbmat1.pdiag[se_glbmat2.diag_start(a) - 1 + mu * (mu + 1) / 2 - 1];
            EXPECT_NEAR(trace, se_electr1.nelec, 1e-8);
        }
    }
    EXPECT_GT(far, 0);
}

// A level among full and empty orbitals far from it and one orbital of small core weight that
// holds the rest of the electrons: the level is the root of the count, where that orbital's
// Fermi occupation takes exactly the rest, not merely a level that counts to 1e-8.
TEST_F(Se_dc, FermiLevelIsTheRootOfTheCount) {
    struct Orbital {
        double e, w;
    };
    constexpr double w_edge = 1e-3, f_edge = 0.37;
    // Two subsystems of three orbitals, six electrons: the full orbitals' weights leave
    // w_edge * f_edge of them to the edge orbital.
    const Orbital orbitals[] = {{-12.0, 2.0},   {-10.0, 2.0},
                                {3.0, 1.5},     {-11.0, 2.0 - w_edge * f_edge},
                                {-5.0, w_edge}, {4.0, 0.5}};
    se_subsys.subsys_count = 2;
    se_subsys.subsys_orb_start(1) = 1;
    se_subsys.subsys_orb_start(2) = 4;
    se_subsys.subsys_orb_start(3) = 7;
    for (std::int32_t k = 1; k <= 6; ++k) {
        se_electr.eigval(k) = orbitals[k - 1].e;
        se_electr.weight(k) = orbitals[k - 1].w;
    }
    se_electr1.tempk = 1000.0;
    se_electr1.nelec = 6;
    std::int32_t err = -1;
    se_doferm(err);
    ASSERT_EQ(err, 0);
    const double beta = se_fermi_beta();
    EXPECT_NEAR(se_electr.efermi, -5.0 - std::log(1 / f_edge - 1) / beta, 1e-10);
    EXPECT_NEAR(se_electr.occ(5), f_edge, 1e-9);
}

// Ten waters of the water box under AM1 with atom-cluster subsystems, one oxygen moved by the
// Hessian pass's step: the level of the last iteration no longer jumps by a bisection step
// between iterations, and the SCF reaches the default limit.
TEST_F(Se_dc, DisplacedWaterClusterConverges) {
    Se_system cluster = sebomd::testing::from_atoms(qm_systems::box_water_cluster(10));
    cluster.xyz[9] += static_cast<double>(0.001F);
    Scf_options o;
    o.hamiltonian = "AM1";
    o.method = 1;
    o.dpmax = static_cast<double>(1.0e-7F);
    ASSERT_TRUE(scf_setup(cluster, o));
    std::int32_t ierror = -1;
    std::string log;
    scf_heat(&ierror, &log);
    EXPECT_EQ(ierror, 0) << log;
    EXPECT_LT(se_timings.ndiag, 100);
}

// Subsystems diagonalised on several threads at once, their densities assembled in subsystem
// order: heat, density and Fermi level are the one-thread ones bit for bit, for each LAPACK
// solver, on both roads of the diagonalisation passes (a first call, then a call that starts
// from the converged density of a moved cluster).
TEST_F(Se_dc, ThreadsOverSubsystemsGiveTheOneThreadBits) {
    const Se_system cluster = sebomd::testing::from_atoms(qm_systems::box_water_cluster(24));
    const int saved = threads::count();
    struct Result {
        double heat[2];
        double efermi;
        std::vector<double> pdiag, pdiat;
    };
    for (const std::int32_t solver : {2, 3, 4}) {
        std::vector<Result> results;
        const std::vector<int> counts = kestro::testing::thread_counts({1, 2, 3, 5});
        for (const int n : counts) {
            SCOPED_TRACE("diag_routine " + std::to_string(solver) + ", " + std::to_string(n) +
                         " threads");
            ASSERT_TRUE(threads::set_count(n));
            Scf_options o;
            o.method = 2;
            o.dbuff1 = 4.0;
            o.diag_routine = solver;
            o.dpmax = 1e-8;
            ASSERT_TRUE(scf_setup(cluster, o));
            Result r{};
            std::int32_t ierror = -1;
            r.heat[0] = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            se_xyzcrd.xyz[0] += 0.01;
            r.heat[1] = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            r.efermi = se_electr.efermi;
            const auto nd = static_cast<std::size_t>(se_glbmat2.diag_start(se_fulsys.natoms + 1));
            const std::int32_t np = se_bpairs.pair_start(se_fulsys.natoms + 1) - 1;
            const auto nt = static_cast<std::size_t>(se_glbmat2.block_start(np + 1));
            r.pdiag.assign(se_glbmat1.pdiag.begin(), se_glbmat1.pdiag.begin() + nd - 1);
            r.pdiat.assign(se_glbmat1.pdiat.begin(), se_glbmat1.pdiat.begin() + nt - 1);
            results.push_back(r);
        }
        for (std::size_t k = 1; k < results.size(); ++k) {
            SCOPED_TRACE("diag_routine " + std::to_string(solver) + ", " +
                         std::to_string(counts[k]) + " threads against one");
            EXPECT_EQ(results[k].heat[0], results[0].heat[0]);
            EXPECT_EQ(results[k].heat[1], results[0].heat[1]);
            EXPECT_EQ(results[k].efermi, results[0].efermi);
            EXPECT_EQ(results[k].pdiag, results[0].pdiag);
            EXPECT_EQ(results[k].pdiat, results[0].pdiat);
        }
    }
    threads::set_count(saved);
}

// The error against the whole-system heat falls as the inner buffer grows and vanishes once
// every buffer holds the whole cluster.
TEST_F(Se_dc, WaterClusterApproachesTheWholeSystemHeat) {
    const Se_system cluster = water_cluster(16, 2.9, 5);
    Scf_options o;
    ASSERT_TRUE(scf_setup(cluster, o));
    std::int32_t ierror = -1;
    const double whole = scf_heat(&ierror);
    ASSERT_EQ(ierror, 0);
    o.method = 2;
    o.ncore = 1;
    double previous = 1e300;
    for (const double d : {4.0, 6.0, 8.0, 10.0, 50.0}) {
        SCOPED_TRACE(d);
        o.dbuff1 = d;
        ASSERT_TRUE(scf_setup(cluster, o));
        const double heat = scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        const double error = std::abs(heat - whole);
        if (d < 50.0) {
            EXPECT_LT(error, previous);
            previous = error;
        } else {
            EXPECT_NEAR(heat, whole, 1e-8);
        }
    }
}

// A charged chain: the dipeptide and an ammonium ion 3 Å beyond its first carbonyl oxygen, net
// charge +1, one residue each. With 8 Å buffers a subsystem still leaves atoms out but keeps
// every core atom's bonded neighbours, so the heat is the whole-system heat to what the buffer
// allows (2-3e-4 kcal/mol under either scheme); a count that missed the charge is off by 28-56.
TEST_F(Se_dc, ChargedChainReachesTheWholeSystemHeat) {
    Se_system s = sebomd::testing::shipped_system("ala2_gas");
    const std::size_t n = s.atnum.size();
    const auto oxygen = std::find(s.atnum.begin(), s.atnum.end(), 8);
    ASSERT_NE(oxygen, s.atnum.end());
    const double* o = &s.xyz[3 * static_cast<std::size_t>(oxygen - s.atnum.begin())];
    double centre[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            centre[k] += s.xyz[3 * i + k] / static_cast<double>(n);
    const double out[3] = {o[0] - centre[0], o[1] - centre[1], o[2] - centre[2]};
    const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    double nitrogen[3];
    for (std::size_t k = 0; k < 3; ++k)
        nitrogen[k] = o[k] + 3.0 * out[k] / len;
    // N-H 1.03 Å towards the corners of a cube.
    const double t = 1.03 / std::sqrt(3.0);
    const double arms[4][3] = {{t, t, t}, {t, -t, -t}, {-t, t, -t}, {-t, -t, t}};
    s.atnum.push_back(7);
    s.xyz.insert(s.xyz.end(), nitrogen, nitrogen + 3);
    for (const auto& a : arms) {
        s.atnum.push_back(1);
        for (std::size_t k = 0; k < 3; ++k)
            s.xyz.push_back(nitrogen[k] + a[k]);
    }
    s.res_first.back() = static_cast<std::int32_t>(n) + 1;
    s.res_first.push_back(static_cast<std::int32_t>(n) + 6);

    Scf_options o1;
    o1.charge = 1;
    o1.dpmax = 1e-9;
    ASSERT_TRUE(scf_setup(s, o1));
    std::int32_t ierror = -1;
    const double whole = scf_heat(&ierror);
    ASSERT_EQ(ierror, 0);
    for (const std::int32_t method : {1, 2}) {
        SCOPED_TRACE(method);
        o1.method = method;
        o1.dbuff1 = 8.0;
        ASSERT_TRUE(scf_setup(s, o1));
        const double heat = scf_heat(&ierror);
        ASSERT_EQ(ierror, 0);
        std::int32_t smallest = static_cast<std::int32_t>(n) + 5;
        for (std::int32_t k = 1; k <= se_subsys.subsys_count; ++k)
            smallest = std::min(smallest, se_subsys.subsys_atom_start(k + 1) -
                                              se_subsys.subsys_atom_start(k));
        EXPECT_LT(smallest, static_cast<std::int32_t>(n) + 5);
        EXPECT_NEAR(heat, whole, 1e-3);
    }
}

} // namespace
