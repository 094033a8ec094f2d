// Two-centre overlaps of normalised Slater orbitals against a quadrature over real spherical
// harmonics in prolate spheroidal coordinates; the auxiliary tables' switch points; radial
// Slater-Condon integrals against their closed forms for 1s and 2p shells, and the one-centre
// integral list's symmetric entries; the tables on several threads at once.
#include "xjq/slater_overlap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/tests/thread_counts.h"
#include "xjq/mndo_charge_separation.h"
#include "xjq/tests/sto_quadrature.h"

namespace kestro {
namespace {

using slateroverlap::getslatercondonparameter;
using slateroverlap::getslateroverlap;

struct Orbital {
    int n, l;
    double zeta;
};

using sto_test::factorial;

// The orbital of angular momentum l and |m| (cosine type) in the molecular order of sto_test.
int orbital_index(int l, int m) {
    static constexpr int index[3][3] = {{0, 0, 0}, {3, 1, 0}, {6, 5, 4}};
    return index[l][m];
}

// <a at the origin | b at (0, 0, R)>.
double quadrature_overlap(const Orbital& a, const Orbital& b, int m, double R) {
    const int ka = orbital_index(a.l, m), kb = orbital_index(b.l, m);
    return sto_test::spheroidal_quadrature(R, 0.5 * R * (a.zeta + b.zeta),
                                           [&](double x, double y, double z) {
                                               return sto_test::sto(a.n, a.zeta, ka, x, y, z) *
                                                      sto_test::sto(b.n, b.zeta, kb, x, y, z - R);
                                           });
}

TEST(SlaterOverlap, EqualsQuadratureOfNormalisedOrbitals) {
    // Every shell pair with n <= 4 and l <= 2 at every common |m|, unequal and equal exponents,
    // |t| on both sides of the table switch points.
    const double distances[] = {1.2, 2.7, 4.9};
    const double zetas[][2] = {{1.3, 0.9}, {1.7, 1.7}, {2.4, 1.1}, {0.8, 2.9}, {1.9, 1.75}};
    int checked = 0;
    double worst[2] = {0, 0};
    for (int na = 1; na <= 4; ++na)
        for (int la = 0; la < na && la <= 2; ++la)
            for (int nb = 1; nb <= 4; ++nb)
                for (int lb = 0; lb < nb && lb <= 2; ++lb)
                    for (int m = 0; m <= std::min(la, lb); ++m)
                        for (const auto& zz : zetas)
                            for (const double R : distances) {
                                const Orbital a{na, la, zz[0]}, b{nb, lb, zz[1]};
                                // The stored row of d with |m| = 1 is a third of its rule.
                                const double scale = (la == 2 && m == 1 ? 1.0 / 3 : 1.0) *
                                                     (lb == 2 && m == 1 ? 1.0 / 3 : 1.0);
                                const double want = scale * quadrature_overlap(a, b, m, R);
                                // Where the B_k come from the truncated power series (up to
                                // j = 6, 7, 12 or 15) its first dropped term, up to ~1e-6 of the
                                // overlap near |t| = 1, 2 and 3, is the method's own error.
                                const double t = std::abs(0.5 * R * (a.zeta - b.zeta));
                                const int n = na + nb;
                                const bool series =
                                    t >= 1e-6 && !(t > 3 || (t > 0.5 && n <= 5) ||
                                                   (t > 1 && n <= 7) || (t > 2 && n <= 10));
                                const double tol = series ? 2e-6 : 1e-7;
                                worst[series] = std::max(
                                    worst[series], std::abs(getslateroverlap(na, la, nb, lb, m,
                                                                             a.zeta, b.zeta, R) -
                                                            want));
                                EXPECT_NEAR(getslateroverlap(na, la, nb, lb, m, a.zeta, b.zeta, R),
                                            want, tol)
                                    << na << "," << la << " - " << nb << "," << lb << " m " << m
                                    << " zeta " << zz[0] << "," << zz[1] << " R " << R;
                                ++checked;
                            }
    EXPECT_GT(checked, 1000);
    std::printf("largest deviation: tables from recurrences %.2e, from the series %.2e\n", worst[0],
                worst[1]);
    EXPECT_EQ(getslateroverlap(1, 1, 2, 0, 0, 1.0, 1.0, 2.0), 0.0);
    EXPECT_EQ(getslateroverlap(2, 0, 2, 2, 0, 1.0, 1.0, 2.0), 0.0);
}

TEST(SlaterOverlap, AuxiliaryTablesRefillOnlyForANewKey) {
    using slateroverlap::last_fill;
    getslateroverlap(2, 1, 3, 2, 0, 1.5, 1.2, 2.0);
    const auto kept = slateroverlap::b;
    slateroverlap::b[0] = 99; // a refill would overwrite it
    getslateroverlap(2, 1, 3, 2, 1, 1.5, 1.2, 2.0);
    EXPECT_EQ(slateroverlap::b[0], 99);
    getslateroverlap(2, 1, 3, 2, 1, 1.5, 1.2, 2.0 + 1e-12);
    EXPECT_NE(slateroverlap::b[0], 99);
    EXPECT_NEAR(slateroverlap::b[0], kept[0], 1e-10);
    EXPECT_EQ(last_fill.n, 5);
    getslateroverlap(3, 1, 3, 2, 1, 1.5, 1.2, 2.0);
    EXPECT_EQ(last_fill.n, 6);
    // Equal exponents take the stored B_k(0).
    slateroverlap::setupslaterauxiliary(8, 1.4, 1.4, 3.0);
    for (int k = 0; k <= 8; ++k)
        EXPECT_EQ(slateroverlap::b[static_cast<std::size_t>(k)],
                  slateroverlap::b0[static_cast<std::size_t>(k)]);
}

// Overlaps formed on several threads at once, each thread through the same list from its own
// starting point so that the threads' keys differ at every call: every value is the one-thread
// one, bit for bit (with tables shared by the threads, a refill by one thread lands in another's
// sum).
TEST(SlaterOverlap, ThreadsFillTheirOwnTables) {
    struct Args {
        int na, la, nb, lb, m;
        double za, zb, r;
    };
    std::vector<Args> list;
    for (int k = 0; k < 600; ++k) {
        const int na = 1 + k % 3, nb = 1 + (k / 3) % 3;
        const int la = na > 1 ? k % 2 : 0, lb = nb > 1 ? (k / 2) % 2 : 0;
        list.push_back({na, la, nb, lb, la > 0 && lb > 0 ? (k / 5) % 2 : 0, 0.8 + 0.01 * k,
                        1.9 - 0.002 * k, 1.2 + 0.005 * k});
    }
    const auto overlap = [&](const Args& x) {
        return getslateroverlap(x.na, x.la, x.nb, x.lb, x.m, x.za, x.zb, x.r);
    };
    std::vector<double> serial;
    for (const Args& x : list)
        serial.push_back(overlap(x));
    for (const int n : kestro::testing::thread_counts({3, 8})) {
        SCOPED_TRACE(std::to_string(n) + " threads");
        std::vector<int> mismatches(static_cast<std::size_t>(n), 0);
#pragma omp parallel num_threads(n)
        {
            const int t = omp_get_thread_num();
            for (int pass = 0; pass < 20; ++pass)
                for (std::size_t k = 0; k < list.size(); ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(97 * t)) % list.size();
                    if (overlap(list[i]) != serial[i])
                        ++mismatches[static_cast<std::size_t>(t)];
                }
        }
        for (int t = 0; t < n; ++t)
            EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

TEST(SlaterOverlap, SeriesAndRecurrenceSwitchPoints) {
    // t = R (za - zb) / 2 = 0.6: N 5 by recurrence, N 6 by the series to j = 7 (which differ
    // in the last digits).
    const auto recurrence = [](int k, double t) {
        double bk = (std::exp(t) - std::exp(-t)) / t;
        for (int j = 1; j <= k; ++j)
            bk = (j * bk + ((j & 1) ? -1 : 1) * std::exp(t) - std::exp(-t)) / t;
        return bk;
    };
    const auto series = [](int k, double t, int m) {
        double s = 0;
        for (int j = 0; j <= m; ++j)
            if ((k + j) % 2 == 0)
                s += std::pow(-t, j) / (factorial(j) * (k + j + 1));
        return 2 * s;
    };
    struct Case {
        const char* name;
        int n;
        double t;
        int m; // 0: recurrence
    };
    const Case cases[] = {{"N 5 |t| 0.6", 5, 0.6, 0},    {"N 6 |t| 0.6", 6, 0.6, 7},
                          {"N 6 |t| 0.5", 6, 0.5, 6},    {"N 7 |t| 1.2", 7, 1.2, 0},
                          {"N 8 |t| 1.2", 8, 1.2, 12},   {"N 10 |t| 2.5", 10, 2.5, 0},
                          {"N 11 |t| 2.5", 11, 2.5, 15}, {"N 12 |t| -3.5", 12, -3.5, 0}};
    for (const auto& c : cases) {
        slateroverlap::setupslaterauxiliary(c.n, 4.0 + c.t, 4.0, 2.0); // t = R (za - zb) / 2
        for (int k = 0; k <= c.n; ++k) {
            // The two roads differ by far more than the rounding of either (k even: the
            // series' first dropped term).
            const double want = c.m == 0 ? recurrence(k, c.t) : series(k, c.t, c.m);
            const double other = c.m == 0 ? series(k, c.t, 7) : recurrence(k, c.t);
            const double got = slateroverlap::b[static_cast<std::size_t>(k)];
            EXPECT_NEAR(got, want, 1e-12) << c.name << " k " << k;
            if (k % 2 == 0 && c.n <= 7)
                EXPECT_GT(std::abs(got - other), 1e-9) << c.name << " k " << k;
        }
    }
}

TEST(SlaterCondon, ClosedForms) {
    struct Case {
        const char* name;
        int k, n;
        double zeta, hartree_per_zeta;
    };
    // F0(1s, 1s) = 5/8 zeta; F0(2p, 2p) = 93/256 zeta; F2(2p, 2p) = 45/256 zeta (hartree).
    const Case cases[] = {{"F0 1s", 0, 1, 1.3, 5.0 / 8},
                          {"F0 2p", 0, 2, 2.1, 93.0 / 256},
                          {"F2 2p", 2, 2, 2.1, 45.0 / 256}};
    for (const auto& c : cases)
        EXPECT_NEAR(
            getslatercondonparameter(c.k, c.n, c.zeta, c.n, c.zeta, c.n, c.zeta, c.n, c.zeta),
            27.21 * c.hartree_per_zeta * c.zeta, 1e-11)
            << c.name;
    EXPECT_EQ(getslatercondonparameter(0, 1, 1.0, 1, 0.0, 1, 1.0, 1, 1.0), 0.0);
}

TEST(SlaterCondon, OneCentreListRelations) {
    mndochargeseparation::Slater_condon sc{1.1, 2.3, 3.7, 0.4, 0.9, 0.6,
                                           1.9, 2.8, 0.7, 1.3, 0.5, 1.7};
    const auto r = mndochargeseparation::onecenter_integrals(sc);
    auto rep = [&](int k) { return r[static_cast<std::size_t>(k - 1)]; };
    EXPECT_EQ(rep(1), 1.1);
    EXPECT_EQ(rep(15), -rep(3));
    EXPECT_EQ(rep(21), 0.5 * rep(20));
    EXPECT_NEAR(rep(52), 5.0 / 63 * 1.7, 1e-15);
    EXPECT_NEAR(rep(29), 3.7 + 4.0 / 49 * (2.8 + 1.7), 1e-15);
}

} // namespace
} // namespace kestro
