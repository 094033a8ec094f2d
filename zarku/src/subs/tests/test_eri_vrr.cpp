/*
 * Checks the numbering of Cartesian functions and the vertical recurrence that builds classes from
 * Boys function values. Random primitive quartets come from generators with fixed seeds, so a
 * failure can be repeated. One path runs the engine through a pair list and compares the results
 * with a recursive reference. The other forms the geometry and the [s|s] seeds here and calls the
 * recurrence directly, which lets the tests inspect intermediates and find elements that were not
 * written.
 */
#include "zarku/src/subs/eri_vrr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/subs/boys.h"
#include "zarku/src/subs/cartesian_index.h"
#include "zarku/src/subs/eri_quartet.h"
#include "zarku/src/subs/eri_reference.h"

namespace zarku {
namespace {

namespace prm = zarku_params_module;
constexpr double two_pi_52 = 34.986836655249725;

TEST(CartesianIndex, TablesAreInverseAndGroupedByMomentum) {
    for (int e = 1; e <= prm::ncartesian; ++e) {
        // Functions are numbered from 1 in groups of rising momentum. Momentum 2 takes numbers 5
        // to 10, because sumindex(1) = 4 and sumindex(2) = 10.
        const int lx = prm::mcal(1, e), ly = prm::mcal(2, e), lz = prm::mcal(3, e);
        const int L = lx + ly + lz;
        EXPECT_EQ(prm::trans(lx, ly, lz), e);
        EXPECT_GT(e, prm::sumindex(L - 1)) << e;
        EXPECT_LE(e, prm::sumindex(L)) << e;
    }
    // Total momentum 8 lies beyond the table, and zero, which is no valid number, marks that.
    EXPECT_EQ(prm::trans(4, 4, 0), 0);
    // Entry L + 2 is (L+1)(L+2)(L+3)/6, for example 3*4*5/6 = 10 for L = 2. Negative momenta must
    // give 0, so that sumindex(L - 1) + 1 is a valid start for s functions too.
    const int sums[] = {0, 0, 1, 4, 10, 20, 35, 56, 84, 120};
    for (int L = -2; L <= 7; ++L)
        EXPECT_EQ(prm::sumindex(L), sums[L + 2]) << L;
    // Spot checks of the order within a momentum.
    EXPECT_EQ(prm::trans(1, 1, 0), 5);
    EXPECT_EQ(prm::trans(2, 0, 0), 8);
    EXPECT_EQ(prm::trans(1, 1, 1), 11);
    EXPECT_EQ(prm::trans(0, 0, 4), 35);
    EXPECT_EQ(prm::trans(1, 2, 2), 36);
    EXPECT_EQ(prm::trans(0, 0, 7), 120);
}

// One primitive quartet as a two-entry pair list (bra entry 0, ket entry 1).
struct Prim_quartet {
    double a, b, c, d;
    Point3 A, B, C, D;
    Eri_pair_list list;
    // Exponential factors over zeta for bra and ket. They are kept outside the list, whose
    // coefficients are all 1, and multiplied in when results are compared.
    double kab = 0, kcd = 0;
};

Prim_quartet make_quartet(std::mt19937& rng) {
    std::uniform_real_distribution<double> pos(-1.5, 1.5), ex(0.2, 3.0);
    // A braced list is evaluated left to right, so the four draws always go to a, b, c and d in
    // that order.
    Prim_quartet q{ex(rng), ex(rng), ex(rng), ex(rng), {}, {}, {}, {}, {}, 0, 0};
    for (auto* c : {&q.A, &q.B, &q.C, &q.D})
        for (double& x : *c)
            x = pos(rng);
    // Appends one entry to each array of the list: three values to centre, four to coef and one to
    // each of the others. The arrays must grow together, since an entry number addresses them all.
    auto add = [&](double x, double y, const Point3& X, const Point3& Y) {
        const double z = x + y;
        q.list.zeta.push_back(z);
        double r2 = 0;
        for (int k = 0; k < 3; ++k) {
            q.list.centre.push_back((x * X[k] + y * Y[k]) / z);
            r2 += (X[k] - Y[k]) * (X[k] - Y[k]);
        }
        q.list.alpha.push_back(x);
        q.list.beta.push_back(y);
        q.list.cutprim.push_back(1.0);
        for (int k = 0; k < 4; ++k)
            q.list.coef.push_back(1.0);
        return std::exp(-x * y / z * r2) / z;
    };
    // The bra goes in first and becomes entry 0, the ket entry 1. run_vertical relies on these
    // positions.
    q.kab = add(q.a, q.b, q.A, q.B);
    q.kcd = add(q.c, q.d, q.C, q.D);
    return q;
}

// The code is ten times the bra momentum plus the ket momentum. B and D are not passed as points
// because they enter through the pair centres and exponents of the list.
std::vector<double> run_vertical(const Prim_quartet& q, int code) {
    std::vector<double> w(vrr_work_size(code), 0.0);
    primitive_classes(q.list, 0, 1, q.A.data(), q.C.data(), code, vrr_extents(code, w.data()));
    return w;
}

TEST(Vertical, EveryClassEqualsTheRecursiveReference) {
    std::mt19937 rng(11);
    std::vector<int> codes;
    for (int lb = 0; lb <= 4; ++lb)
        for (int lk = 0; lk <= 4; ++lk)
            codes.push_back(10 * lb + lk);
    // These add classes with momentum 5, 6 or 7 on at least one side, beyond the square of 0 to 4.
    for (int c : {50, 5, 51, 15, 54, 45, 55, 70, 7, 61})
        codes.push_back(c);
    for (int trial = 0; trial < 2; ++trial) {
        const Prim_quartet q = make_quartet(rng);
        for (int code : codes) {
            const int lb = code / 10, lk = code % 10;
            const std::vector<double> w = run_vertical(q, code);
            // The view type takes a mutable pointer, but it is only read from here.
            const Vrr_work v = vrr_extents(code, const_cast<double*>(w.data()));
            std::vector<double> ref;
            double scale = 0;
            for (int f = 1; f <= prm::sumindex(lk); ++f)
                for (int e = 1; e <= prm::sumindex(lb); ++e) {
                    // Powers go on A and C alone, in slots 0 to 2 and 6 to 8. Those of B and D
                    // stay zero, because the vertical recurrence builds momentum on one centre per
                    // side.
                    Powers12 p{};
                    for (int k = 0; k < 3; ++k) {
                        p[k] = prm::mcal(k + 1, e);
                        p[6 + k] = prm::mcal(k + 1, f);
                    }
                    ref.push_back(repulsion_prim(q.a, q.b, q.c, q.d, p, q.A, q.B, q.C, q.D));
                    // The tolerance follows the largest integral of the class. Some elements are
                    // tiny through cancellation and could not meet a bound relative to their own
                    // size.
                    scale = std::max(scale, std::abs(ref.back()));
                }
            std::size_t n = 0;
            // The loops must run in the order that filled ref, because n only counts along. The
            // recurrence value lacks 2 pi^(5/2) and both pair factors, so they are applied here.
            for (int f = 1; f <= prm::sumindex(lk); ++f)
                for (int e = 1; e <= prm::sumindex(lb); ++e, ++n)
                    ASSERT_NEAR(v(e, f, 0) * two_pi_52 * q.kab * q.kcd, ref[n], 1e-12 * scale)
                        << "class " << code << " [" << e << "|" << f << "] trial " << trial;
        }
    }
}

// The recurrence geometry and seed of a primitive quartet, formed here from the definitions.
struct Seeded {
    Vrr_geometry g{};
    std::vector<double> w;
    // Points into w. Moving the struct keeps the vector's buffer and so the view, but a copy would
    // still have its view on the original's storage.
    Vrr_work v;
};

// The fill value covers everything except the seeds, so a test can choose one that reveals which
// elements the recurrence wrote.
Seeded seeded(const Prim_quartet& q, int code, double fill) {
    Seeded s;
    const double z = q.a + q.b, e = q.c + q.d;
    Point3 P, Q, W;
    double pq2 = 0;
    for (int k = 0; k < 3; ++k) {
        P[k] = (q.a * q.A[k] + q.b * q.B[k]) / z;
        Q[k] = (q.c * q.C[k] + q.d * q.D[k]) / e;
        W[k] = (z * P[k] + e * Q[k]) / (z + e);
        pq2 += (P[k] - Q[k]) * (P[k] - Q[k]);
        s.g.qc[k] = Q[k] - q.C[k];
        s.g.wq[k] = W[k] - Q[k];
        s.g.pa[k] = P[k] - q.A[k];
        s.g.wp[k] = W[k] - P[k];
    }
    s.g.half_eta = 0.5 / e;
    s.g.zeta_frac = z / (z + e);
    s.g.half_zeta = 0.5 / z;
    s.g.eta_frac = e / (z + e);
    s.g.half_sum = 0.5 / (z + e);
    s.w.assign(vrr_work_size(code), fill);
    s.v = vrr_extents(code, s.w.data());
    // The highest Boys order needed is the total momentum. Class 77 gives 14, so fifteen values,
    // which fit in the 32 slots.
    const int M = code / 10 + code % 10;
    double F[32];
    fmt(M, z * e / (z + e) * pq2, F);
    // [s|s]^(m) is F_m(T) / sqrt(zeta + eta) with T = zeta eta / (zeta + eta) |P - Q|^2. The
    // recurrence starts from these and must find all orders from 0 to M.
    for (int m = 0; m <= M; ++m)
        s.v(1, 1, m) = F[m] / std::sqrt(z + e);
    return s;
}

TEST(Vertical, SpecialisedBlocksMatchTheGeneralKernelsBitForBit) {
    std::mt19937 rng(5);
    const Prim_quartet q = make_quartet(rng);
    for (int code : {11, 22, 33, 44, 43, 34, 41, 14, 52, 55, 65, 77}) {
        const int lb = code / 10, lk = code % 10;
        Seeded s = seeded(q, code, 0.0);
        vertical(code, s.g, s.v);
        for (int a = 0; a <= lb; ++a)
            for (int c = 0; c <= lk; ++c) {
                // The [s|s] block is the seed itself and has no kernel that forms it.
                if (a + c == 0)
                    continue;
                // A fresh copy per block keeps the -1 marks out of the inputs of other blocks. The
                // marks ensure that a kernel which skips an element is noticed.
                std::vector<double> copy = s.w;
                const Vrr_work cv = vrr_extents(code, copy.data());
                for (int f = prm::sumindex(c - 1) + 1; f <= prm::sumindex(c); ++f)
                    for (int e = prm::sumindex(a - 1) + 1; e <= prm::sumindex(a); ++e)
                        cv(e, f, 0) = -1.0;
                // The kernel must raise the side the rule names. Raising the other gives the same
                // integral in exact arithmetic, but not necessarily the same bits.
                if (vrr_raises_bra(a, c))
                    lsbs(a, c, 0, s.g, cv);
                else
                    bsls(a, c, 0, s.g, cv);
                for (int f = prm::sumindex(c - 1) + 1; f <= prm::sumindex(c); ++f)
                    for (int e = prm::sumindex(a - 1) + 1; e <= prm::sumindex(a); ++e)
                        ASSERT_EQ(cv(e, f, 0), s.v(e, f, 0))
                            << "class " << code << " block [" << a << "|" << c << "] (" << e << ", "
                            << f << ")";
            }
    }
}

// With s on one side only the other can be raised. Equal momenta have no single answer: [p|p] and
// [d|d] raise the bra, [f|f] and [5|5] the ket.
TEST(Vertical, RaisingSideRule) {
    EXPECT_FALSE(vrr_raises_bra(0, 3));
    EXPECT_TRUE(vrr_raises_bra(3, 0));
    EXPECT_TRUE(vrr_raises_bra(1, 2));
    EXPECT_FALSE(vrr_raises_bra(3, 2));
    EXPECT_TRUE(vrr_raises_bra(1, 1));
    EXPECT_TRUE(vrr_raises_bra(2, 2));
    EXPECT_FALSE(vrr_raises_bra(3, 3));
    EXPECT_FALSE(vrr_raises_bra(5, 5));
}

TEST(Vertical, CodesOutsideTheTableWriteNothing) {
    std::mt19937 rng(3);
    const Prim_quartet q = make_quartet(rng);
    for (int code : {0, 8, 9, 18, 29, 78, 80, 99}) {
        // Extents of class 77 hold every class the codes could name.
        Seeded s = seeded(q, 77, 7.0);
        // The snapshot includes the seeds, so overwriting one of them would fail the test as well
        // as writing a new element.
        const std::vector<double> before = s.w;
        vertical(code, s.g, s.v);
        EXPECT_EQ(s.w, before) << "code " << code;
    }
}

TEST(Vertical, ClassElevenFormsOnlyWhatItNeeds) {
    std::mt19937 rng(9);
    const Prim_quartet q = make_quartet(rng);
    Seeded s = seeded(q, 11, 7.0);
    vertical(11, s.g, s.v);
    for (int e = 2; e <= 4; ++e) {
        // [p|p]^(0) is raised on the bra from [s|p], so [p|s]^(1) is not needed and must still
        // hold the fill value.
        EXPECT_EQ(s.v(e, 1, 1), 7.0) << "[p|s]^(1) component " << e;
        EXPECT_NE(s.v(e, 1, 0), 7.0);
        EXPECT_NE(s.v(1, e, 0), 7.0);
    }
    // [p_x|p_x]^(0) = (P-A)_x [s|p_x]^(0) + (W-P)_x [s|p_x]^(1) + 1/(2(zeta+eta)) [s|s]^(1).
    const double want =
        (s.g.pa[0] * s.v(1, 2, 0) + s.g.wp[0] * s.v(1, 2, 1)) + (1.0 * s.g.half_sum) * s.v(1, 1, 1);
    // Exact comparison: the grouping of the sum above matters, because floating-point addition is
    // not associative.
    EXPECT_EQ(s.v(2, 2, 0), want);
}

TEST(Vertical, DxxFromTheTwoTermRaising) {
    std::mt19937 rng(13);
    const Prim_quartet q = make_quartet(rng);
    Seeded s = seeded(q, 20, 0.0);
    vertical(20, s.g, s.v);
    const int dxx = prm::trans(2, 0, 0);
    // The second term lowers p_x back to s. Its factor 1.0 is the power of x in the function being
    // raised, and the order 1 value is weighted by eta / (zeta + eta).
    const double want = (s.g.pa[0] * s.v(2, 1, 0) + s.g.wp[0] * s.v(2, 1, 1)) +
                        (s.v(1, 1, 0) - s.v(1, 1, 1) * s.g.eta_frac) * (1.0 * s.g.half_zeta);
    EXPECT_EQ(s.v(dxx, 1, 0), want);
}

} // namespace
} // namespace zarku
