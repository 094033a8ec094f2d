// The SCC-DFTB charge kernels against their limits (the Hubbard value at r = 0, 1/r far away),
// central differences of themselves for every derivative, the hydrogen damping rule, and the
// kernel matrices of a small region.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "xjq/qm2_dftb_gamma.h"

namespace kestro {
namespace {

using namespace qm2_dftb_gamma;

double g2(double r, double ua, double ub) {
    double g;
    gam12(r, ua, ub, g);
    return g;
}

struct G3 {
    double g, d;
};
G3 g3(double r, double ua, double ub, double uda, bool damped) {
    G3 v;
    gam12_dftb3(r, ua, ub, uda, damped, 4.0, v.g, v.d);
    return v;
}

struct Pair {
    const char* name;
    double ua, ub;
};

// Carbon-like, hydrogen-like, oxygen-like values; the damped hydrogen value; equal values.
const Pair pairs[] = {
    {"C-H", 0.3647, 0.4195007}, {"C-O", 0.3647, 0.4954}, {"H-H damped", 0.4195007, 0.4195007},
    {"O-O", 0.4954, 0.4954},    {"S-H", 0.3288, 0.4195},
};

TEST(Dftb_gamma, OnSiteLimits) {
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        if (p.ua == p.ub) {
            EXPECT_NEAR(g2(0, p.ua, p.ub), p.ua, 1e-7);
            const G3 v = g3(0, p.ua, p.ub, -0.15, false);
            EXPECT_DOUBLE_EQ(v.g, (p.ua + p.ub) / 2);
            EXPECT_DOUBLE_EQ(v.d, -0.075);
        }
        // The r = 0 value is the limit of the kernel at small r (no damping at short range).
        EXPECT_NEAR(g2(1e-4, p.ua, p.ub), g2(0, p.ua, p.ub), 1e-5);
        const G3 near = g3(1e-3, p.ua, p.ub, -0.15, false);
        const G3 at = g3(0, p.ua, p.ub, -0.15, false);
        EXPECT_NEAR(near.g, at.g, 2e-4);
        // Away from r = 0 an equal pair's derivative is that of the common value (both atoms'
        // U moving), so it tends to uda there, against 0.5 uda at r = 0.
        EXPECT_NEAR(near.d, p.ua == p.ub ? -0.15 : at.d, 2e-3);
    }
    // The on-site derivative of unequal values: 1.6 d(0.5 limit)/d ua, by central difference.
    const double h = 1e-6, ua = 0.3647, ub = 0.4954;
    const double fd = (g3(0, ua + h, ub, 1, false).g - g3(0, ua - h, ub, 1, false).g) / (2 * h);
    EXPECT_NEAR(g3(0, ua, ub, 1, false).d, fd, 1e-8);
}

TEST(Dftb_gamma, FarAwayEveryKernelIsCoulomb) {
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        for (double r : {30.0, 60.0}) {
            EXPECT_NEAR(g2(r, p.ua, p.ub), 1 / r, 1e-12);
            double dg;
            gam121(r, p.ua, p.ub, dg);
            EXPECT_NEAR(dg, -1 / (r * r * r), 1e-12);
            for (bool damped : {false, true}) {
                const G3 v = g3(r, p.ua, p.ub, -0.15, damped);
                EXPECT_NEAR(v.g, 1 / r, 1e-12);
                EXPECT_NEAR(v.d, 0, 1e-12);
                double dgv, dgd;
                gam121_dftb3(r, p.ua, p.ub, -0.15, damped, 4.0, dgv, dgd);
                EXPECT_NEAR(dgv, -1 / (r * r), 1e-12);
            }
        }
    }
}

TEST(Dftb_gamma, DerivativesEqualCentralDifferences) {
    const double h = 1e-5;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        for (double r : {0.8, 2.1, 4.5, 9.0}) {
            SCOPED_TRACE(r);
            double dg;
            gam121(r, p.ua, p.ub, dg);
            const double fd = (g2(r + h, p.ua, p.ub) - g2(r - h, p.ua, p.ub)) / (2 * h);
            EXPECT_NEAR(dg, fd / r, 1e-8 * std::max(1.0, std::abs(fd / r)));
            for (bool damped : {false, true}) {
                double dgv, dgd;
                gam121_dftb3(r, p.ua, p.ub, -0.15, damped, 4.0, dgv, dgd);
                const G3 plus = g3(r + h, p.ua, p.ub, -0.15, damped);
                const G3 minus = g3(r - h, p.ua, p.ub, -0.15, damped);
                EXPECT_NEAR(dgv, (plus.g - minus.g) / (2 * h), 1e-8);
                EXPECT_NEAR(dgd, (plus.d - minus.d) / (2 * h), 1e-8);
                // The charge derivative of unequal values: d gamma / d ua with ub fixed.
                if (p.ua != p.ub) {
                    const double hu = 1e-6;
                    const double du = (g3(r, p.ua + hu, p.ub, 0, damped).g -
                                       g3(r, p.ua - hu, p.ub, 0, damped).g) /
                                      (2 * hu);
                    EXPECT_NEAR(g3(r, p.ua, p.ub, 1, damped).d, du, 1e-7);
                }
            }
            // Equal values without damping: the derivative of the common value.
            if (p.ua == p.ub) {
                const double hu = 1e-6;
                const double du = (g3(r, p.ua + hu, p.ub + hu, 0, false).g -
                                   g3(r, p.ua - hu, p.ub - hu, 0, false).g) /
                                  (2 * hu);
                EXPECT_NEAR(g3(r, p.ua, p.ub, 1, false).d, du, 1e-7);
            }
        }
    }
    double t, dt;
    gamsub(1.2, 1.6, 2.0, 0.5, t, dt);
    double tp, tm, unused;
    gamsub(1.2, 1.6, 2.0 + h, 1 / (2.0 + h), tp, unused);
    gamsub(1.2, 1.6, 2.0 - h, 1 / (2.0 - h), tm, unused);
    EXPECT_NEAR(dt, (tp - tm) / (2 * h), 1e-9);
}

TEST(Dftb_gamma, DampingOnlyForTheExactHydrogenValue) {
    const double r = 1.4;
    const double damped = g2(r, damped_hubbard, damped_hubbard);
    // The common exponent as the kernel forms it from the two single-precision factors.
    const auto common = [](double u) {
        return 5.0 / 8 * 3.200000047683716 * u * 1.600000023841858;
    };
    const double x = common(damped_hubbard) * r;
    const double s = std::exp(-x) * (48 + 33 * x + 9 * x * x + x * x * x) / (48 * r);
    const double d = std::exp(-std::pow(damped_hubbard, 4) * r * r);
    EXPECT_NEAR(damped, 1 / r - d * s, 1e-12);
    const double other = 0.4195008;
    const double x2 = common(other) * r;
    const double s2 = std::exp(-x2) * (48 + 33 * x2 + 9 * x2 * x2 + x2 * x2 * x2) / (48 * r);
    EXPECT_NEAR(g2(r, other, other), 1 / r - s2, 1e-12);
    EXPECT_EQ(g2(r, 1e-6, 1e-6), 0.0);
    double dg;
    gam121(r, 1e-6, 1e-6, dg);
    EXPECT_EQ(dg, 0.0);
}

TEST(Dftb_gamma, ThresholdZoneUsesEqualValuesForTheKernelOnly) {
    // tau differs by 5e-5: the kernel takes the common-value form, its derivative the two-term
    // form, which loses digits this close to equal values (kept: only the thresholds are fixed).
    const double ua = 0.4, ub = 0.4 + 5e-5 / 3.2;
    const G3 v = g3(2.0, ua, ub, 0, false);
    const double tau = 3.2 * (ua + ub) / 2, x = tau * 2.0;
    EXPECT_DOUBLE_EQ(v.g, 0.5 - std::exp(-x) * (48 + 33 * x + 9 * x * x + x * x * x) / 96);
    double dgv, dgd;
    gam121_dftb3(2.0, ua, ub, 0, false, 4.0, dgv, dgd);
    const G3 p = g3(2.0 + 1e-5, ua, ub, 0, false), m = g3(2.0 - 1e-5, ua, ub, 0, false);
    EXPECT_NEAR(dgv, (p.g - m.g) / 2e-5, 1e-3 * std::abs(dgv));
    EXPECT_NE(dgv, (p.g - m.g) / 2e-5);
}

TEST(Dftb_gamma, MatricesOfARegion) {
    // O, H, H in A.
    const std::vector<double> xyz = {0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0};
    const std::vector<std::int32_t> izp = {1, 2, 2}, hydrogen = {0, 1};
    const std::vector<double> uhub = {0.4954, 0.4195007}, uhder = {-0.1575, -0.1857};
    std::vector<double> g(9, -7), g3m(9, -7);
    gammamatrix(false, 3, xyz, izp, hydrogen, uhub, uhder, 4.0, g, g3m);
    const double r12 = 0.96 * 1.8897259885789233;
    EXPECT_DOUBLE_EQ(g[1], g2(r12, 0.4954, 0.4195007));
    EXPECT_EQ(g[3], -7); // upper triangle untouched
    EXPECT_EQ(g3m[0], -7);
    EXPECT_NEAR(g[0], 0.4954, 1e-7);
    gammamatrix(true, 3, xyz, izp, hydrogen, uhub, uhder, 4.0, g, g3m);
    G3 v12 = g3(r12, 0.4954, 0.4195007, -0.1575, true);
    G3 v21 = g3(r12, 0.4195007, 0.4954, -0.1857, true);
    EXPECT_DOUBLE_EQ(g[1], v12.g); // (2, 1): atom 2's derivative
    EXPECT_DOUBLE_EQ(g3m[1], v21.d);
    EXPECT_DOUBLE_EQ(g3m[3], v12.d);
    EXPECT_NE(g3m[1], g3m[3]);
    EXPECT_DOUBLE_EQ(g[4], 0.4195007);
    EXPECT_DOUBLE_EQ(g3m[4], 0.5 * -0.1857);
}

} // namespace
} // namespace kestro
