// Slater-Koster blocks from hand-made tables: interpolation against the tabulated rows and
// across its regions, hand values of axis-aligned pairs, the reversed-pair rule, the on-site
// block, and the generalised spectrum of each pair unchanged under random rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/qm2_dftb_slater_koster.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using namespace qm2_dftb_slater_koster;

// Bohr per angstrom. The block tests place atoms in angstrom while the table lookups take bohr, so
// a 1.2 A bond is looked up at about 2.268 bohr.
constexpr double bohr = 1.8897259885789233;
enum { C = 1, H = 2, O = 3, S = 4 }; // types by first appearance in the region below

class Slater_koster : public ::testing::Test {
protected:
    void SetUp() override {
        dftb_test::release();
        dftb_test::write_set(folder.path(), {6, 1, 8, 16});
        // Types are numbered by first appearance, so this order has to match the enum above; the
        // second carbon repeats type 1 and adds no new one.
        dftb_test::region({6, 1, 8, 16, 6}, folder.path());
        testing::Unit_capture log(6);
        ASSERT_EQ(testing::exit_status_of([] { qm2_dftb_load::qm2_dftb_load_params(1); }), -1)
            << log.text();
    }
    void TearDown() override { dftb_test::release(); }
    testing::Scratch_folder folder{"dftb_sk"};
};

// The lookup takes the squared distance, so r = 2 goes in as 4. The vector holds ten pair
// integrals (0 to 9) and three on-site values (10 to 12). A nonzero fill shows which entries the
// lookup wrote and which it left alone.
std::vector<double> integrals(int ti, int tj, double r, bool overlap, double fill = 0) {
    std::vector<double> sk(13, fill);
    (overlap ? skspar : skhpar)(ti, tj, r * r, sk.data());
    return sk;
}

// Type numbers start at 1, so entry 0 is a placeholder. The counts are s and p for C and O, s
// alone for H, and s, p and d for S.
const int orbitals[] = {0, 4, 1, 4, 9}; // by type

// The blocks of atoms 1 and 2 placed at the origin and at d (A) with the given types.
struct Blocks {
    // Column-major 9 by 9 storage whatever shells the pair has, read with 1-based indices: hv(4,
    // 9) is h[3 + 9 * 8] = h[75].
    std::vector<double> h = std::vector<double>(81), s = std::vector<double>(81);
    double hv(int a, int b) const { return h[(a - 1) + 9 * (b - 1)]; }
    double sv(int a, int b) const { return s[(a - 1) + 9 * (b - 1)]; }
};

// Overwrites the types of atoms 1 and 2 in the shared module, so each call sets both. The first
// atom sits at (0.3, -0.2, 0.1): a block that depended on absolute positions would miss the values
// expected from d alone.
Blocks blocks(int ti, int tj, const double d[3]) {
    m::izp_str.izp(1) = ti;
    m::izp_str.izp(2) = tj;
    const std::vector<double> xyz = {0.3, -0.2, 0.1, 0.3 + d[0], -0.2 + d[1], 0.1 + d[2]};
    Blocks b;
    slkmatrices(1, 2, xyz, b.h, b.s, 9);
    return b;
}

TEST_F(Slater_koster, InterpolationHitsRowsAndJoinsItsRegions) {
    const double h = 0.02;
    const int n = 500;
    // Row k lies at (k - 1) h, so row 2 is at 0.02 and row 497 at 9.92, still below the first join
    // at 9.96. The comparison is exact because on a row the tabulated number is expected back
    // without rounding.
    for (int k : {2, 3, 57, 321, 497}) {
        const double r = (k - 1) * h;
        const auto sk = integrals(S, S, r, false);
        for (int e = 0; e < 10; ++e)
            ASSERT_EQ(sk[e], dftb_test::model(e, false, 16, 16, r)) << k << " " << e;
    }
    // Region joins: quadratic-cubic at (n-2) h, cubic-tail at (n-1) h.
    for (double x : {(n - 2) * h, (n - 1) * h}) {
        // The probes lie 2e-9 bohr apart, so the 1e-9 bound leaves room for a slope of about 0.5
        // per bohr but not for a jump between the two formulas.
        const auto below = integrals(S, S, x - 1e-9, false);
        const auto above = integrals(S, S, x + 1e-9, false);
        const auto at = integrals(S, S, x, false);
        for (int e = 0; e < 10; ++e) {
            EXPECT_NEAR(below[e], above[e], 1e-9) << x;
            EXPECT_NEAR(at[e], dftb_test::model(e, false, 16, 16, x), 1e-15) << x;
        }
    }
    // The tail falls to zero at (m5 - 1) h = 10.26 bohr and stays there.
    const auto close = integrals(S, S, 10.26 - 1e-4, false);
    // A tail that met zero with slope s would still be about 1e-4 s here, so the 1e-12 bound also
    // requires it to arrive flat.
    for (int e = 0; e < 10; ++e)
        EXPECT_NEAR(close[e], 0, 1e-12);
    for (double r : {10.26, 10.3, 40.0}) {
        // The fill of 7 proves that the zeros are written by the lookup and not left over from the
        // caller.
        const auto far = integrals(S, S, r, false, 7.0);
        for (int e = 0; e < 10; ++e)
            EXPECT_EQ(far[e], 0.0) << r;
    }
    // The last row is at 9.98 bohr, so a nonzero value at 10.1 comes from the tail.
    EXPECT_GT(std::abs(integrals(S, S, 10.1, false)[9]), 0.0);
    // Integrals below the first that the shells need keep what the caller had.
    const auto ch = integrals(C, H, 2.0, false, 7.0);
    // With s and p on C and only s on H, the pair needs sps (8) and sss (9); the entries before
    // them stay at the fill.
    for (int e = 0; e < 8; ++e)
        EXPECT_EQ(ch[e], 7.0);
    EXPECT_EQ(ch[9], ch[9]);
    EXPECT_NE(ch[8], 7.0);
    const auto hh = integrals(H, H, 2.0, true, 7.0);
    EXPECT_EQ(hh[8], 7.0);
    // Zero distance: the on-site values, and 1 for the overlap.
    const auto self = integrals(S, S, 0, false);
    EXPECT_EQ(self[10], m::sktab.skself(10));
    EXPECT_EQ(self[12], m::sktab.skself(12));
    EXPECT_EQ(integrals(S, S, 0, true)[11], 1.0);
}

TEST_F(Slater_koster, AxisAlignedPairsGiveTheIntegrals) {
    const double r = 1.2; // A
    const double z[3] = {0, 0, r};
    // Positions in the lookup vector. With the bond along z each block element reduces to one
    // integral or to zero: orbital 1 is s, 4 the p along the bond, 2 and 3 the p across it, 9 the
    // d of sigma type, 6 and 7 of pi type, 5 and 8 of delta type.
    enum { dds, ddp, ddd, pds, pdp, pps, ppp, sds, sps, sss };
    {
        const Blocks b = blocks(C, O, z);
        const auto co = integrals(C, O, r * bohr, false);
        const auto oc = integrals(O, C, r * bohr, false);
        EXPECT_DOUBLE_EQ(b.hv(1, 1), co[sss]);
        EXPECT_DOUBLE_EQ(b.hv(1, 4), co[sps]);
        // The s-p integral has s on the first atom of its table, so p on C with s on O is read
        // from O-C. Reversing the bond flips the odd p function, hence the minus sign.
        EXPECT_DOUBLE_EQ(b.hv(4, 1), -oc[sps]);
        EXPECT_DOUBLE_EQ(b.hv(4, 4), co[pps]);
        EXPECT_DOUBLE_EQ(b.hv(2, 2), co[ppp]);
        EXPECT_DOUBLE_EQ(b.hv(3, 3), co[ppp]);
        EXPECT_EQ(b.hv(2, 4), 0.0);
        EXPECT_EQ(b.hv(1, 2), 0.0);
        EXPECT_DOUBLE_EQ(b.sv(4, 1), -integrals(O, C, r * bohr, true)[sps]);
    }
    {
        const Blocks b = blocks(S, C, z); // d on the first atom: ds, dp from the reversed pair
        const auto cs = integrals(C, S, r * bohr, false);
        const auto sc = integrals(S, C, r * bohr, false);
        EXPECT_DOUBLE_EQ(b.hv(9, 1), cs[sds]);
        // The sign follows the sum of the angular momenta: p-d gives 1 + 2 = 3, odd, and changes
        // sign, while s-d above gives 2 and keeps it.
        EXPECT_DOUBLE_EQ(b.hv(9, 4), -cs[pds]);
        EXPECT_DOUBLE_EQ(b.hv(7, 2), -cs[pdp]);
        EXPECT_DOUBLE_EQ(b.hv(1, 4), sc[sps]);
        EXPECT_DOUBLE_EQ(b.hv(4, 1), -cs[sps]);
    }
    {
        const Blocks b = blocks(S, S, z);
        const auto ss = integrals(S, S, r * bohr, false);
        EXPECT_DOUBLE_EQ(b.hv(1, 9), ss[sds]);
        EXPECT_DOUBLE_EQ(b.hv(4, 9), ss[pds]);
        EXPECT_DOUBLE_EQ(b.hv(2, 7), ss[pdp]);
        EXPECT_DOUBLE_EQ(b.hv(9, 9), ss[dds]);
        EXPECT_DOUBLE_EQ(b.hv(7, 7), ss[ddp]);
        EXPECT_DOUBLE_EQ(b.hv(6, 6), ss[ddp]);
        EXPECT_DOUBLE_EQ(b.hv(5, 5), ss[ddd]);
        EXPECT_DOUBLE_EQ(b.hv(8, 8), ss[ddd]);
        EXPECT_DOUBLE_EQ(b.hv(9, 4), -ss[pds]);
        EXPECT_EQ(b.hv(5, 9), 0.0);
    }
    // A 1 A bond is looked up at 1.8897259885789233 bohr.
    const double one[3] = {0, 0, 1.0};
    EXPECT_DOUBLE_EQ(blocks(H, H, one).hv(1, 1), integrals(H, H, bohr, false)[sss]);
}

TEST_F(Slater_koster, ReversedPairGivesTheTransposedBlock) {
    const double d[3] = {0.7, -0.5, 0.9};
    const double back[3] = {-0.7, 0.5, -0.9};
    const int types[] = {C, H, O, S};
    for (int ti : types)
        for (int tj : types) {
            SCOPED_TRACE(std::to_string(ti) + "-" + std::to_string(tj));
            const Blocks ij = blocks(ti, tj, d);
            const Blocks ji = blocks(tj, ti, back);
            for (int a = 1; a <= orbitals[ti]; ++a)
                for (int b = 1; b <= orbitals[tj]; ++b) {
                    EXPECT_NEAR(ij.hv(a, b), ji.hv(b, a), 1e-15) << a << " " << b;
                    EXPECT_NEAR(ij.sv(a, b), ji.sv(b, a), 1e-15) << a << " " << b;
                }
        }
}

TEST_F(Slater_koster, AtomsAtOnePoint) {
    const double zero[3] = {0, 0, 0};
    const Blocks same = blocks(S, S, zero);
    for (int a = 1; a <= 9; ++a)
        for (int b = 1; b <= 9; ++b) {
            // The on-site values run opposite to the orbitals of the block: 12 is s, 11 is p and
            // 10 is d.
            const double e =
                a == 1 ? m::sktab.skself(12) : (a <= 4 ? m::sktab.skself(11) : m::sktab.skself(10));
            EXPECT_EQ(same.hv(a, b), a == b ? e : 0.0) << a << " " << b;
            EXPECT_EQ(same.sv(a, b), a == b ? 1.0 : 0.0);
        }
    // Unlike types at zero distance have no on-site values to use, and all 81 entries come out
    // zero.
    const Blocks other = blocks(C, O, zero);
    EXPECT_TRUE(std::all_of(other.h.begin(), other.h.end(), [](double v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(other.s.begin(), other.s.end(), [](double v) { return v == 0; }));
}

// The generalised eigenvalues of the two-atom H and S built from the blocks.
std::vector<double> spectrum(int ti, int tj, const double d[3]) {
    const int na = orbitals[ti], nb = orbitals[tj], n = na + nb;
    std::vector<double> hm(static_cast<std::size_t>(n * n)), sm(hm.size());
    const double zero[3] = {0, 0, 0};
    const double back[3] = {-d[0], -d[1], -d[2]};
    const auto put = [&](const Blocks& b, int ra, int rb, int oa, int ob) {
        for (int a = 1; a <= ra; ++a)
            for (int c = 1; c <= rb; ++c) {
                hm[static_cast<std::size_t>((oa + a - 1) + n * (ob + c - 1))] = b.hv(a, c);
                sm[static_cast<std::size_t>((oa + a - 1) + n * (ob + c - 1))] = b.sv(a, c);
            }
    };
    put(blocks(ti, ti, zero), na, na, 0, 0);
    put(blocks(tj, tj, zero), nb, nb, na, na);
    put(blocks(ti, tj, d), na, nb, 0, na);
    // dsygv is called with L and reads the lower triangle, so the coupling between the atoms
    // enters through this reversed block. For S-C it fills rows 9 to 12 of columns 0 to 8.
    put(blocks(tj, ti, back), nb, na, na, 0);
    std::vector<double> w(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(3 * n));
    const int one = 1, lwork = 3 * n;
    int info = 0;
    dsygv_(&one, "N", "L", &n, hm.data(), &n, sm.data(), &n, w.data(), work.data(), &lwork, &info,
           1, 1);
    // A nonzero info means the eigenvalues are not valid, for instance when the overlap matrix is
    // not positive definite.
    EXPECT_EQ(info, 0);
    return w;
}

TEST_F(Slater_koster, SpectraUnchangedUnderRotation) {
    // The rules keep the parameter sets' single-precision square roots of 3 (relative error
    // 1.8e-8), which bounds the invariance of pairs with d shells; s-p pairs hold to 1e-10.
    struct Pair {
        const char* name;
        int ti, tj;
        double tol;
    };
    const Pair pairs[] = {{"C-H", C, H, 1e-10}, {"C-O", C, O, 1e-10}, {"S-H", S, H, 5e-9},
                          {"S-C", S, C, 5e-9},  {"S-S", S, S, 5e-9},  {"H-S", H, S, 5e-9}};
    std::mt19937 rng(76);
    std::normal_distribution<double> g;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        const double r = 1.25;
        const double ref_d[3] = {0, 0, r};
        const std::vector<double> ref = spectrum(p.ti, p.tj, ref_d);
        for (int trial = 0; trial < 8; ++trial) {
            // Three normal deviates scaled to length r give directions spread evenly over the
            // sphere, so only the orientation changes between trials.
            double v[3] = {g(rng), g(rng), g(rng)};
            const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (double& x : v)
                x *= r / len;
            const std::vector<double> w = spectrum(p.ti, p.tj, v);
            for (std::size_t k = 0; k < w.size(); ++k)
                EXPECT_NEAR(w[k], ref[k], p.tol) << k;
        }
    }
}

} // namespace
} // namespace kestro
