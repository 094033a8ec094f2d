// B-spline weights, moduli, stencil indices and wrapping.
#include "lyd/vesk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Cardinal B-spline by its defining recursion, independent of the in-place weight update.
double cardinal(int n, double t) {
    // Order 1 is 1 on the half-open interval [0, 1), so two neighbouring pieces never both count
    // at a whole t. For example, cardinal(2, 1) is (1 * 0 + 1 * 1) / 1 = 1, the peak of the order
    // 2 spline.
    if (n == 1)
        return (t >= 0 && t < 1) ? 1.0 : 0.0;
    return (t * cardinal(n - 1, t) + (n - t) * cardinal(n - 1, t - 1)) / (n - 1);
}

TEST(Vesk, AnintRoundsHalvesAwayFromZero) {
    // 0.0 takes the ceil branch and comes back as -0.0, which still compares equal to 0.
    const struct {
        double x, want;
    } cases[] = {{0.5, 1}, {-0.5, -1}, {0.0, 0}, {1.49, 1}, {-2.5, -3}, {2.5000001, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(vesk::anint(c.x), c.want) << "x = " << c.x;
    // 7.5 / 5 is 1.5, which rounds to 2 and leaves 7.5 - 10; -3 / 5 is -0.6, which rounds to -1
    // and leaves -3 + 5.
    EXPECT_DOUBLE_EQ(vesk::wrap(7.5, 5.0), -2.5);
    EXPECT_DOUBLE_EQ(vesk::wrap(-3.0, 5.0), 2.0);
}

TEST(Vesk, KnownWeights) {
    double w[4];
    // At x = 0 the entries are the spline at its knots 3, 2, 1 and 0. The last one is exactly zero
    // because each pass multiplies its top entry by x.
    vesk::bspline_eval(0.0, 4, w);
    EXPECT_DOUBLE_EQ(w[0], 1.0 / 6);
    EXPECT_DOUBLE_EQ(w[1], 2.0 / 3);
    EXPECT_DOUBLE_EQ(w[2], 1.0 / 6);
    EXPECT_EQ(w[3], 0.0);
    vesk::bspline_eval(0.5, 3, w);
    EXPECT_DOUBLE_EQ(w[0], 0.125);
    EXPECT_DOUBLE_EQ(w[1], 0.75);
    EXPECT_DOUBLE_EQ(w[2], 0.125);
    // Order 2 runs no pass, so the result is the starting pair 1 - x and x.
    vesk::bspline_eval(0.3, 2, w);
    EXPECT_DOUBLE_EQ(w[0], 0.7);
    EXPECT_DOUBLE_EQ(w[1], 0.3);
}

TEST(Vesk, WeightsMatchDefinitionSumToOneAndDerivativesMatchDifferences) {
    const double h = 1e-6;
    for (int n = 3; n <= 10; ++n)
        for (double x : {0.0, 0.13, 0.5, 0.77, 0.999}) {
            std::vector<double> w(n), dw(n), wp(n), wm(n), w0(n);
            vesk::bspline_eval(x, n, w.data(), dw.data());
            vesk::bspline_eval(x, n, w0.data());
            double sw = 0, sd = 0;
            for (int j = 0; j < n; ++j) {
                EXPECT_NEAR(w[j], cardinal(n, x + n - 1 - j), 1e-14) << n << " " << x << " " << j;
                // Exact equality holds because both overloads run the same passes; the derivative
                // form just takes its differences before the last one.
                EXPECT_EQ(w[j], w0[j]);
                sw += w[j];
                sd += dw[j];
            }
            EXPECT_NEAR(sw, 1.0, 1e-14) << "order " << n;
            EXPECT_NEAR(sd, 0.0, 1e-14) << "order " << n;
            // The central difference needs x - h and x + h inside [0, 1), so x = 0 is left out of
            // this part.
            if (x < h || x > 1 - h)
                continue;
            vesk::bspline_eval(x + h, n, wp.data());
            vesk::bspline_eval(x - h, n, wm.data());
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR(dw[j], (wp[j] - wm[j]) / (2 * h), 1e-8) << n << " " << x << " " << j;
        }
}

TEST(Vesk, PeriodicIndicesAndDerivativesWithRespectToS) {
    const int K = 10;
    for (int n : {3, 4, 5, 6}) {
        std::vector<double> w(n), dw(n), w1(n);
        std::vector<int> i0(n), i1(n), ifar(n);
        vesk::bspline_periodic(0.0, K, n, w.data(), i0.data());
        vesk::bspline_periodic(1.0, K, n, w1.data(), i1.data());
        EXPECT_EQ(i0, i1) << "order " << n;
        EXPECT_EQ(w, w1) << "order " << n;
        // The spline is centred on the charge: at s = 0 the weights are symmetric around 0.
        for (int j = 0; j < n; ++j)
            EXPECT_EQ(i0[j], (K + (j - n / 2 + 1 - (n % 2)) % K) % K) << n << " " << j;

        // Far outside the cell the indices still fall on the grid and repeat with the cell.
        for (double s : {-1e9 + 0.37, 1e12 + 0.37, 0.37}) {
            // At s near 1e12 the grid coordinate is about 1e13, beyond a 32-bit int, so the
            // reduction modulo K has to come before the narrowing.
            vesk::localpts_periodic(s, K, n, ifar.data());
            for (int j = 0; j < n; ++j) {
                EXPECT_GE(ifar[j], 0);
                EXPECT_LT(ifar[j], K);
                EXPECT_EQ(ifar[j], (ifar[0] + j) % K);
            }
        }
        // The step moves u by 1e-6 around 2.34 or 1.84, so all three evaluations stay between the
        // same two grid points.
        const double s = 0.234, h = 1e-7;
        std::vector<double> wp(n), wm(n);
        vesk::bspline_periodic(s, K, n, w.data(), dw.data(), i0.data());
        vesk::bspline_periodic(s + h, K, n, wp.data());
        vesk::bspline_periodic(s - h, K, n, wm.data());
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(dw[j], (wp[j] - wm[j]) / (2 * h), 1e-6) << n << " " << j;
    }
    int untouched = -7;
    vesk::localpts_periodic(0.3, K, 0, &untouched);
    EXPECT_EQ(untouched, -7);
}

TEST(Vesk, WrapBringsFractionalCoordinatesToHalfCell) {
    const double ucell[9] = {10, 0, 0, 2, 9, 0, -1, 3, 11};
    // Reciprocal rows of this cell, by hand: a* = (b x c)/V etc.
    double recip[9], bxc[3], cxa[3], axb[3];
    vesk::cross3(ucell + 3, ucell + 6, bxc);
    vesk::cross3(ucell + 6, ucell, cxa);
    vesk::cross3(ucell, ucell + 3, axb);
    const double v = vesk::dot3(ucell, bxc);
    // The cell is lower triangular, so its volume is 10 * 9 * 11.
    EXPECT_DOUBLE_EQ(v, 990.0);
    for (int k = 0; k < 3; ++k) {
        recip[k] = bxc[k] / v;
        recip[3 + k] = cxa[k] / v;
        recip[6 + k] = axb[k] / v;
    }
    double x[3] = {37.2, -18.1, 45.0};
    // The rounded fractions are 5, -3 and 4, which carry the point to (-2.8, -3.1, 1).
    vesk::wrap(x, ucell, recip);
    for (int k = 0; k < 3; ++k) {
        const double s = vesk::dot3(recip + 3 * k, x);
        EXPECT_LE(std::abs(s), 0.5) << k;
    }
}

TEST(Vesk, ModuliAreTheCentredCosineTransform) {
    for (int n : {3, 4, 5, 6, 8})
        for (int K : {8, 9, 16, 15}) {
            std::vector<double> w(n), out(K, -1), half(K / 2 + 1), corr(K);
            // This offset makes the weights symmetric around entry (n - 1) / 2, so the sine terms
            // cancel and a cosine sum is the whole transform. Order 4 gives 1/6, 2/3, 1/6, 0
            // around entry 1.
            vesk::bspline_eval(n % 2 ? 0.5 : 0.0, n, w.data());
            vesk::bspline_dct(K, n, w.data(), out.data(), false);
            const int c = (n - 1) / 2;
            for (int m = 0; m <= K / 2; ++m) {
                double want = 0;
                for (int j = 0; j < n; ++j)
                    want += w[j] * std::cos(2 * M_PI * m * (j - c) / K);
                EXPECT_NEAR(out[m], want, 1e-14) << "n " << n << " K " << K << " m " << m;
            }
            EXPECT_NEAR(out[0], 1.0, 1e-15);
            for (int j = K / 2 + 1; j < K; ++j)
                EXPECT_EQ(out[j], out[K - j]) << "n " << n << " K " << K << " j " << j;
            vesk::bspline_hdct(K, n, w.data(), half.data(), false);
            for (int m = 0; m <= K / 2; ++m)
                EXPECT_EQ(half[m], out[m]);

            vesk::bspline_dct(K, n, w.data(), corr.data(), true);
            EXPECT_EQ(corr[0], out[0]) << "the correction is 1 at m = 0";
            for (int m = 1; m <= K / 2; ++m)
                EXPECT_NEAR(corr[m], out[m] * vesk::gamma_sum_ratio(double(m) / K, n), 1e-15);
            for (int j = K / 2 + 1; j < K; ++j)
                EXPECT_EQ(corr[j], corr[K - j]);
        }
    EXPECT_EQ(vesk::gamma_sum_ratio(0.0, 4), 1.0);
}

TEST(VeskDeathTest, DerivativeFormsRefuseLowOrders) {
    double w[4], dw[4];
    // The pattern is matched against the stderr text, which holds the condition as it is written
    // in VESK_REQUIRE, so renaming the parameter order would break these tests.
    EXPECT_DEATH(vesk::bspline_eval(0.5, 2, w, dw), "order > 2");
    EXPECT_DEATH(vesk::bspline_diff(1, w, dw), "order > 1");
}

} // namespace
