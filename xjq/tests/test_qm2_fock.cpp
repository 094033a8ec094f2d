// The NDDO Fock build against a brute-force contraction of the full two-electron integral set
// (one-centre integrals from the atoms' repulsion and exchange values, two-centre ones from the
// store), the two-atom road against the general one, and the closed-shell energy of H2 by hand.
#include "xjq/qm2_fock.h"
#include "xjq/qm2_fock_d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_struct;

// A copy of what a test needs from the module state: the packed core Hamiltonian, the two-centre
// integrals and, for each atom, its first and last orbital, 1-based. The one-centre values are not
// copied, so helpers that read qm2_params need the region built last.
struct Region {
    int norbs = 0;
    std::vector<double> h, w;
    std::vector<std::int32_t> ranges;
};

// Loads the region and its parameters into the shared module state, then computes h and w. A
// status of -1 means the load returned without an exit; on any other status the Region comes back
// with norbs 0, which the callers' size assertions catch.
Region build(const std::vector<std::int32_t>& z, const std::vector<double>& xyz, const char* method,
             int charge = 0) {
    Region r;
    EXPECT_TRUE(qmmm_test::set_region(z, xyz, method, charge));
    // Holds back what the load prints on unit 6, so that it appears only as the message of a
    // failed status check.
    testing::Unit_capture quiet(6);
    const int status = testing::exit_status_of([] { qm2_load_params_and_allocate(1); });
    EXPECT_EQ(status, -1) << quiet.text();
    if (status != -1)
        return r;
    r.norbs = qm2_struct.norbs;
    r.h.assign(static_cast<std::size_t>(qm2_struct.packed_size), 0.0);
    r.w.assign(static_cast<std::size_t>(qm2_struct.two_electron_count), 0.0);
    double e_core = 0;
    qm2_hcore_qmqm({qmmm_struct.qm_positions.data(), xyz.size()}, r.h, r.w, e_core);
    const auto n = static_cast<std::size_t>(z.size());
    r.ranges.assign(qm2_params.atom_orb_range.data(), qm2_params.atom_orb_range.data() + 2 * n);
    return r;
}

// Index into a packed lower triangle, where row i starts at i(i + 1)/2. For (2, 3) the indices are
// swapped and the result is 3 * 4 / 2 + 2 = 8.
std::size_t tri(int i, int j) { // 0-based orbitals, either order
    if (i < j)
        std::swap(i, j);
    return static_cast<std::size_t>(i * (i + 1) / 2 + j);
}

// The full (mu nu|lambda sigma) over the region's orbitals (0-based, norbs^4), NDDO: both
// orbitals of a distribution on one atom.
struct Integrals {
    int n;
    std::vector<double> v;
    double& at(int a, int b, int c, int d) {
        return v[static_cast<std::size_t>(((a * n + b) * n + c) * n + d)];
    }
    // Writes x to all eight index orders that are equal for real orbitals. Where indices coincide
    // the same element is written more than once with the same value, which does no harm.
    void set(int a, int b, int c, int d, double x) {
        for (auto [p, q] : {std::pair{a, b}, std::pair{b, a}})
            for (auto [r, s] : {std::pair{c, d}, std::pair{d, c}}) {
                at(p, q, r, s) = x;
                at(r, s, p, q) = x;
            }
    }
};

// Expands the stored integrals to norbs^4 elements. The array starts at zero and only the NDDO
// integrals are set, so whatever the approximation drops contributes nothing to the contraction.
// The one-centre part comes from qm2_params, so r must be the region that is currently loaded.
Integrals full_integrals(const Region& r) {
    const int natoms = static_cast<int>(r.ranges.size() / 2);
    Integrals g{r.norbs, std::vector<double>(static_cast<std::size_t>(std::pow(r.norbs, 4)))};
    for (int a = 0; a < natoms; ++a) {
        // f is the 0-based first orbital and na the orbital count: a range of 2 to 5 gives f = 1
        // and na = 5 - 1 = 4.
        const int f = r.ranges[2 * a] - 1, na = r.ranges[2 * a + 1] - f;
        const double* e = &qm2_params.atom_onec_2e(5 * a + 1);
        // The stored values carry factors for the Fock build: gss, gpp and hsp are held halved and
        // gp2 times 1.25. They are undone here to get the plain integrals.
        const double gss = 2 * e[0], gsp = e[1], gpp = 2 * e[2], gp2 = e[3] / 1.25, hsp = 2 * e[4];
        g.set(f, f, f, f, gss);
        if (na == 1)
            continue;
        for (int k = 1; k <= 3; ++k) {
            g.set(f, f, f + k, f + k, gsp);
            g.set(f, f + k, f, f + k, hsp);
            g.set(f + k, f + k, f + k, f + k, gpp);
            for (int l = 1; l <= 3; ++l)
                if (l != k) {
                    g.set(f + k, f + k, f + l, f + l, gp2);
                    // The exchange integral between two different p orbitals is not stored;
                    // rotational invariance fixes it as (gpp - gp2)/2, so gpp = 10 and gp2 = 8
                    // would give 1.
                    g.set(f + k, f + l, f + k, f + l, 0.5 * (gpp - gp2));
                }
        }
    }
    // Walks the store strictly in sequence, so the loop order below is the layout itself: pairs
    // with i > j, the orbital pairs of i outside those of j. Two sp atoms take 10 * 10 = 100
    // values, an sp atom with a hydrogen 10.
    std::size_t pos = 0;
    for (int i = 1; i < natoms; ++i)
        for (int j = 0; j < i; ++j) {
            const int fi = r.ranges[2 * i] - 1, ni = r.ranges[2 * i + 1] - fi;
            const int fj = r.ranges[2 * j] - 1, nj = r.ranges[2 * j + 1] - fj;
            for (int m = 0; m < ni; ++m)
                for (int u = 0; u <= m; ++u)
                    for (int l = 0; l < nj; ++l)
                        for (int s = 0; s <= l; ++s)
                            g.set(fi + m, fi + u, fj + l, fj + s, r.w[pos++]);
        }
    // A wrong block size or a skipped pair would leave pos short of the end or beyond it.
    EXPECT_EQ(pos, r.w.size());
    return g;
}

// F = F0 + G(P), G_mn = sum P_ls [(mn|ls) - (ml|ns)/2], packed.
std::vector<double> brute_fock(Integrals& g, const std::vector<double>& f0,
                               const std::vector<double>& p) {
    // Starting from f0 matches routines that add to the matrix they are given. The l and s loops
    // cover both orders, so an off-diagonal density element enters twice, as the full sum
    // requires.
    std::vector<double> f = f0;
    const int n = g.n;
    for (int m = 0; m < n; ++m)
        for (int u = 0; u <= m; ++u)
            for (int l = 0; l < n; ++l)
                for (int s = 0; s < n; ++s)
                    f[tri(m, u)] += p[tri(l, s)] * (g.at(m, u, l, s) - 0.5 * g.at(m, l, u, s));
    return f;
}

// The density need not be physical: the Fock terms are linear in P, so arbitrary symmetric values
// test every element. The generator is taken by reference, so successive calls give different
// matrices.
std::vector<double> random_packed(int n, std::mt19937& gen) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v(static_cast<std::size_t>(n * (n + 1) / 2));
    for (double& x : v)
        x = u(gen);
    return v;
}

class Fock : public ::testing::Test {
protected:
    // The region lives in global module arrays, so it is released after each test, including one
    // that stopped at a failed assertion.
    void TearDown() override { qmmm_test::release_region(); }
};

// Formaldehyde with a hydrogen first: every pair kind (s-s, sp-s, s-sp, sp-sp) in both orders.
const std::vector<std::int32_t> h2co_z{1, 6, 8, 1};
const std::vector<double> h2co_xyz{-0.94, 0.55, 0.02, 0.0,  0.0,  0.0,
                                   0.0,   0.0,  1.21, 0.93, 0.57, -0.05};

TEST_F(Fock, MatchesBruteForceContractionForEveryMethod) {
    for (const char* method : {"MNDO", "AM1", "PM3", "RM1"}) {
        SCOPED_TRACE(method);
        const Region r = build(h2co_z, h2co_xyz, method);
        ASSERT_EQ(r.norbs, 10);
        Integrals g = full_integrals(r);
        std::mt19937 gen(7);
        const std::vector<double> p = random_packed(r.norbs, gen);
        const std::vector<double> f0 = random_packed(r.norbs, gen);
        const std::vector<double> want = brute_fock(g, f0, p);
        std::vector<double> f = f0;
        // This call adds the one-centre terms and the next the two-centre terms; only their sum
        // can be compared with the brute-force matrix, which holds both.
        qm2_fock1(f, p);
        qm2_fock2(f, p, r.w, r.ranges);
        for (std::size_t k = 0; k < f.size(); ++k)
            EXPECT_NEAR(f[k], want[k], 1e-11) << "element " << k;
        // The atoms' square density blocks are left in the work array.
        EXPECT_DOUBLE_EQ(qm2_struct.fock2_density_work(81 + 4 * 1 + 3), p[tri(2, 3)]);
        // Each atom has 81 slots whatever its orbital count, so the fourth atom's block starts at
        // 3 * 81 + 1. Its single element is the density of orbital 9, the last hydrogen's s.
        EXPECT_DOUBLE_EQ(qm2_struct.fock2_density_work(3 * 81 + 1), p[tri(9, 9)]);
    }
}

// The routines for regions of any orbital counts give the s/p routines' terms on s/p regions.
TEST_F(Fock, AnyOrbitalRoutinesMatchSpRoutines) {
    for (const char* method : {"MNDO", "AM1", "PM3", "RM1"}) {
        SCOPED_TRACE(method);
        const Region r = build(h2co_z, h2co_xyz, method);
        ASSERT_EQ(r.norbs, 10);
        std::mt19937 gen(5);
        const std::vector<double> p = random_packed(r.norbs, gen);
        const std::vector<double> f0 = random_packed(r.norbs, gen);
        Integrals g = full_integrals(r);
        const std::vector<double> want = brute_fock(g, f0, p);
        std::vector<double> sp = f0, any = f0;
        qm2_fock1(sp, p);
        qm2_fock2(sp, p, r.w, r.ranges);
        // The last argument of 1 resets tables kept from an earlier region or method; without it
        // this pass of the loop could use the previous method's values.
        qm2_fock_d::qm2_fock1_d(any, p, 1);
        qm2_fock_d::qm2_fock2_d(any, p, r.w);
        for (std::size_t k = 0; k < any.size(); ++k) {
            EXPECT_NEAR(any[k], sp[k], 1e-12) << "element " << k;
            // The brute-force result is the independent check: agreement with the s/p routines
            // alone would not reveal an error common to both.
            EXPECT_NEAR(any[k], want[k], 1e-11) << "element " << k;
        }
        // Pair blocks in core-Hamiltonian order: (2,1) 10 x 1, (3,1) 10 x 1, (3,2) 10 x 10, ...
        const auto& wp = qm2_fock_d::w_position;
        // The map is a 4 x 4 table stored by columns with 1-based atoms, and its entries are
        // 1-based positions in w.
        auto at = [&](int i, int j) { return wp(std::int64_t{j - 1} * 4 + i); };
        // An atom has no pair block with itself, so the diagonal holds -1.
        EXPECT_EQ(at(1, 1), -1);
        EXPECT_EQ(at(2, 1), 1);
        EXPECT_EQ(at(1, 2), 1);
        EXPECT_EQ(at(3, 1), 11);
        EXPECT_EQ(at(3, 2), 21);
        // The 100 values of the (3,2) block start at 21, so the next one starts at 121. The pair
        // (4,1) is two hydrogens and takes one value, which puts (4,2) at 122 and (4,3) ten later
        // at 132.
        EXPECT_EQ(at(4, 1), 121);
        EXPECT_EQ(at(4, 2), 122);
        EXPECT_EQ(at(4, 3), 132);
    }
}

// A region large enough for the two-centre terms to run on the threads: every count gives the
// one-thread bits, and those agree with the s/p routines' build.
TEST_F(Fock, TwoCentreTermsOnThreadsGiveTheOneThreadBits) {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(81, z, xyz);
    const Region r = build(z, xyz, "PM3");
    ASSERT_EQ(r.norbs, 81 * 6);
    std::mt19937 gen(11);
    const std::vector<double> p = random_packed(r.norbs, gen);
    const std::vector<double> f0 = random_packed(r.norbs, gen);
    std::vector<double> sp = f0, tables = f0;
    qm2_fock2(sp, p, r.w, r.ranges);
    // Called to reset the tables for this region. The one-centre terms it adds go into a separate
    // matrix and stay out of the two-centre comparison.
    qm2_fock_d::qm2_fock1_d(tables, p, 1);
    const int before = threads::count();
    std::vector<double> one;
    // The count of 1 has to come first, because the other counts are compared with the matrix it
    // leaves in one.
    for (const int team : {1, 2, 3, 7}) {
        ASSERT_TRUE(threads::set_count(team));
        std::vector<double> f = f0;
        qm2_fock_d::qm2_fock2_d(f, p, r.w);
        if (team == 1) {
            one = f;
            for (std::size_t k = 0; k < f.size(); ++k)
                ASSERT_NEAR(f[k], sp[k], 1e-10) << "element " << k;
        } else {
            // Exact equality is intended: floating-point sums depend on the order of addition, so
            // a result that varied with the division of work could differ in the last bits.
            EXPECT_EQ(f, one) << team << " threads";
        }
    }
    threads::set_count(before);
}

// The two-centre terms as the pair routine gives them, one ordered pair after another.
std::vector<double> pair_by_pair(std::vector<double> f, const std::vector<double>& p,
                                 const std::vector<double>& w) {
    const int n = qmmm_struct.nquant_plus_nlink;
    // The position map must match the current region before w_position is read below.
    qm2_fock_d::initializewposition();
    // Both orders of a pair are visited and read the same block of w. The diagonal must be
    // skipped: its entry of -1 would turn into a huge offset after the subtraction and the cast.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            if (i != j)
                qm2_fock_d::w2fock_atompair(
                    std::span<const double>(w).subspan(static_cast<std::size_t>(
                        qm2_fock_d::w_position(std::int64_t{j - 1} * n + i) - 1)),
                    f, p, qm2_params.atom_norbs(i), qm2_params.atom_norbs(j),
                    qm2_params.atom_orb_range(2 * i - 1), qm2_params.atom_orb_range(2 * j - 1));
    return f;
}

// Atoms of 1, 4 and 9 orbitals in a mixed order with random integrals: the Fock build gives the
// pair routine's bits for every pair kind in both orders, on every vector target; and on a region large enough for the
// threads, on every count.
TEST_F(Fock, TwoCentreTermsGiveThePairRoutinesBits) {
    const std::vector<int> counts{9, 1, 4, 4, 1, 9, 1, 1, 4, 9, 4, 1, 9, 9, 4, 1, 4, 1};
    const int n = static_cast<int>(counts.size());
    // No method is loaded here: the atom count, orbital ranges and work array are set by hand, and
    // the integrals are random numbers, since only the contraction is tested.
    qmmm_struct.nquant = qmmm_struct.nquant_plus_nlink = n;
    qm2_params.atom_norbs.allocate(n);
    qm2_params.atom_orb_range.allocate(2 * n);
    int norbs = 0;
    std::int64_t wsize = 0;
    for (int a = 1; a <= n; ++a) {
        const int na = counts[static_cast<std::size_t>(a - 1)];
        qm2_params.atom_norbs(a) = na;
        // Ranges are 1-based and inclusive: the first three atoms, of 9, 1 and 4 orbitals, get 1
        // to 9, 10 to 10 and 11 to 14.
        qm2_params.atom_orb_range(2 * a - 1) = norbs + 1;
        qm2_params.atom_orb_range(2 * a) = norbs + na;
        norbs += na;
        // Each pair with an earlier atom adds the product of the two triangle sizes: 45 * 1 for 9
        // and 1 orbitals, 10 * 45 = 450 for 4 and 9.
        for (int b = 1; b < a; ++b)
            wsize += std::int64_t{na * (na + 1) / 2} * (counts[static_cast<std::size_t>(b - 1)] *
                                                        (counts[static_cast<std::size_t>(b - 1)] + 1) / 2);
    }
    // A full 9 x 9 block per atom, the largest size in the list.
    qm2_struct.fock2_density_work.allocate(81 * n);
    std::mt19937 gen(13);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> w(static_cast<std::size_t>(wsize));
    for (double& x : w)
        x = u(gen);
    const std::vector<double> p = random_packed(norbs, gen);
    const std::vector<double> f0 = random_packed(norbs, gen);
    const std::vector<double> want = pair_by_pair(f0, p, w);
    std::string message;
    for (const std::string& t : simd::supported_targets()) {
        ASSERT_TRUE(simd::force_target(t, message)) << message;
        std::vector<double> f = f0;
        qm2_fock_d::qm2_fock2_d(f, p, w);
        // The reference was computed once, before any target was forced, so all targets must
        // reproduce the same bits.
        EXPECT_EQ(f, want) << t;
    }
    ASSERT_TRUE(simd::force_target("", message)) << message;
    // Every atom's square density block is left in the work array.
    const int fo = qm2_params.atom_orb_range(2 * (n - 1) - 1) - 1; // atom n - 1: 4 orbitals
    // Row 2, column 3 of a 4 x 4 block, both 0-based, is slot 4 * 2 + 3 + 1 = 12 of that atom's
    // 81. The atom's first orbital fo is 71, so the density element is that of orbitals 74 and 73.
    EXPECT_EQ(qm2_struct.fock2_density_work(81 * (n - 2) + 4 * 2 + 3 + 1), p[tri(fo + 3, fo + 2)]);
    // Drops the hand-made arrays before a real region is built in the same module state.
    qmmm_test::release_region();

    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(81, z, xyz);
    const Region r = build(z, xyz, "PM3");
    const std::vector<double> pw = random_packed(r.norbs, gen);
    const std::vector<double> fw = random_packed(r.norbs, gen);
    const std::vector<double> one = pair_by_pair(fw, pw, r.w);
    const int before = threads::count();
    for (const int team : {1, 3}) {
        ASSERT_TRUE(threads::set_count(team));
        std::vector<double> g = fw;
        qm2_fock_d::qm2_fock2_d(g, pw, r.w);
        EXPECT_EQ(g, one) << team << " threads";
    }
    threads::set_count(before);
}

TEST_F(Fock, AnyOrbitalRoutinesSmallRegions) {
    // One atom: the map is a single -1 and the two-centre part adds nothing.
    const Region one = build({8}, {0, 0, 0}, "AM1", -2);
    std::mt19937 gen(9);
    const std::vector<double> p1 = random_packed(one.norbs, gen);
    std::vector<double> f(p1.size(), 0.0);
    qm2_fock_d::qm2_fock1_d(f, p1, 1);
    ASSERT_EQ(qm2_fock_d::w_position.size(), 1);
    EXPECT_EQ(qm2_fock_d::w_position(1), -1);
    std::vector<double> g = f;
    // With a single atom there is no pair and so no integral, which is why an empty span is
    // enough.
    qm2_fock_d::qm2_fock2_d(g, p1, {});
    EXPECT_EQ(g, f);
    // Two hydrogens: Coulomb W P(other s) on each diagonal, exchange -W P12 / 2 once.
    const Region two = build({1, 1}, {0, 0, 0, 0, 0, 0.8}, "MNDO");
    // Packed order: P11 = 0.7, P12 = 0.3, P22 = 1.1.
    const std::vector<double> p{0.7, 0.3, 1.1};
    std::vector<double> h(3, 0.0);
    const std::vector<double> zero(3, 0.0);
    // With a zero density the one-centre terms vanish, so this call only resets the tables from
    // the one-atom region and h stays zero.
    qm2_fock_d::qm2_fock1_d(h, zero, 1);
    qm2_fock_d::qm2_fock2_d(h, p, two.w);
    const double w = two.w[0];
    EXPECT_NEAR(h[0], w * 1.1, 1e-14);
    EXPECT_NEAR(h[2], w * 0.7, 1e-14);
    // The off-diagonal element is stored once in the packed matrix, so the exchange term appears
    // there once and not doubled.
    EXPECT_NEAR(h[1], -0.5 * w * 0.3, 1e-14);
}

TEST_F(Fock, AddsAgainOnEveryCallAndAfterTheTablesAreReset) {
    const Region r = build(h2co_z, h2co_xyz, "AM1");
    ASSERT_EQ(r.norbs, 10);
    std::mt19937 gen(3);
    const std::vector<double> p = random_packed(r.norbs, gen);
    std::vector<double> once(p.size(), 0.0), twice(p.size(), 0.0);
    qm2_fock1(once, p);
    qm2_fock2(once, p, r.w, r.ranges);
    // Makes the next qm2_fock2 call set up its tables again and clear the flag. The first pass of
    // the loop thus runs with fresh tables and the second with kept ones, and both must add the
    // same terms.
    qmmm_struct.fock2_first_call = 1;
    for (int k = 0; k < 2; ++k) {
        qm2_fock1(twice, p);
        qm2_fock2(twice, p, r.w, r.ranges);
    }
    EXPECT_EQ(qmmm_struct.fock2_first_call, 0);
    for (std::size_t k = 0; k < p.size(); ++k)
        EXPECT_NEAR(twice[k], 2 * once[k], 1e-12);
}

TEST_F(Fock, TwoAtomRoadEqualsThePairLoop) {
    const struct {
        std::vector<std::int32_t> z;
        // Keeps the number of valence electrons even: 1 + 6 + 1 = 8 for the second case and 4 + 1
        // - 1 = 4 for the third.
        int charge;
    } cases[] = {{{8, 6}, 0}, {{1, 8}, -1}, {{6, 1}, 1}, {{1, 1}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z[0] * 100 + c.z[1]);
        const Region r = build(c.z, {0.1, -0.2, 0.3, 0.5, 0.4, 1.3}, "PM3", c.charge);
        ASSERT_EQ(r.ranges.size(), 4u);
        std::mt19937 gen(11);
        const std::vector<double> p = random_packed(r.norbs, gen);
        std::vector<double> a(p.size(), 0.0), b(p.size(), 0.0);
        qm2_fock2(a, p, r.w, r.ranges);
        // The two-atom routine has its own flag, set here so that each case starts with tables for
        // its own orbital counts.
        qmmm_struct.fock2_2atm_first_call = 1;
        qm2_fock2_2atm(b, p, r.w, {r.ranges[0], r.ranges[1], r.ranges[2], r.ranges[3]});
        EXPECT_EQ(qmmm_struct.fock2_2atm_first_call, 0);
        for (std::size_t k = 0; k < p.size(); ++k)
            EXPECT_NEAR(a[k], b[k], 1e-13) << k;
        // Zero density between the atoms: no exchange on the off-atom elements.
        std::vector<double> pd = p, fd(p.size(), 0.0);
        // The first atom's last orbital, 1-based, is also the 0-based index of the second atom's
        // first orbital. With oxygen first, nb is 4.
        const int nb = r.ranges[1];
        for (int i = nb; i < r.norbs; ++i)
            for (int j = 0; j < nb; ++j)
                pd[tri(i, j)] = 0;
        // Coulomb terms reach only the blocks within an atom, and the exchange between atoms is
        // proportional to the density removed above, so the off-atom elements must be exactly
        // zero.
        qm2_fock2(fd, pd, r.w, r.ranges);
        for (int i = nb; i < r.norbs; ++i)
            for (int j = 0; j < nb; ++j)
                EXPECT_EQ(fd[tri(i, j)], 0.0);
    }
}

// H2, closed shell, sigma_g doubly occupied: P = 1 in every element; E = 2(H11 + H12) +
// (Gss + gamma)/2 equals tr P(H + F)/2.
TEST_F(Fock, ClosedShellEnergyOfHydrogenByHand) {
    const Region r = build({1, 1}, {0, 0, 0, 0, 0, 0.74}, "MNDO");
    ASSERT_EQ(r.h.size(), 3u);
    // Two electrons in (s1 + s2)/sqrt(2) give 2 * 1/2 = 1 for each element, the orbitals being
    // treated as orthogonal.
    const std::vector<double> p{1, 1, 1};
    std::vector<double> f = r.h;
    qm2_fock1(f, p);
    qm2_fock2(f, p, r.w, r.ranges);
    const double gss = 2 * qm2_params.atom_onec_2e(1), gamma = r.w[0];
    // On the same atom exchange cancels half of the Coulomb term, leaving gss/2; the other atom's
    // unit density adds gamma in full.
    EXPECT_NEAR(f[0], r.h[0] + 0.5 * gss + gamma, 1e-12);
    EXPECT_NEAR(f[1], r.h[1] - 0.5 * gamma, 1e-12);
    // The packed off-diagonal element stands for both (1,2) and (2,1), hence the factor of 2.
    const double e =
        0.5 * (p[0] * (r.h[0] + f[0]) + p[2] * (r.h[2] + f[2]) + 2 * p[1] * (r.h[1] + f[1]));
    EXPECT_NEAR(e, 2 * (r.h[0] + r.h[1]) + 0.5 * (gss + gamma), 1e-12);
}

// For any density of water, tr P(H + F)/2 = tr PH + (1/2) sum P_mn P_ls [(mn|ls) - (ml|ns)/2]
// from the full integral set.
TEST_F(Fock, ElectronicEnergyExpression) {
    const Region r = build({8, 1, 1}, {0, 0, 0, 0.96, 0.05, 0, -0.25, 0.93, 0.02}, "MNDO");
    ASSERT_EQ(r.norbs, 6);
    Integrals g = full_integrals(r);
    std::mt19937 gen(5);
    const std::vector<double> p = random_packed(r.norbs, gen);
    // Starting from the core Hamiltonian makes f the complete Fock matrix F = H + G(P), as the
    // energy formula needs.
    std::vector<double> f = r.h;
    qm2_fock1(f, p);
    qm2_fock2(f, p, r.w, r.ranges);
    const int n = r.norbs;
    double e_fock = 0, e_full = 0;
    for (int m = 0; m < n; ++m)
        for (int u = 0; u < n; ++u) {
            e_fock += 0.5 * p[tri(m, u)] * (r.h[tri(m, u)] + f[tri(m, u)]);
            // Both loops run over the full square, so off-diagonal elements count twice without an
            // explicit factor.
            e_full += p[tri(m, u)] * r.h[tri(m, u)];
            for (int l = 0; l < n; ++l)
                for (int s = 0; s < n; ++s)
                    e_full += 0.5 * p[tri(m, u)] * p[tri(l, s)] *
                              (g.at(m, u, l, s) - 0.5 * g.at(m, l, u, s));
        }
    // The tolerance is relative, since the size of the energy depends on the random density.
    EXPECT_NEAR(e_fock, e_full, 1e-10 * std::abs(e_full));
}

} // namespace
} // namespace kestro
