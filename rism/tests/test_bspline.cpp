/*
 * Checks the B-spline weights used to spread points on a grid against independent references:
 * closed forms, the defining recursion, central differences and a directly summed Fourier
 * transform. The helpers build these references, and the tests move from weights at a bare offset,
 * through raising and differentiating the order, to weights on a periodic grid. Offsets are
 * fractions of a grid step, and the weights run from the lowest grid point to the highest. Where
 * two library routes should do the same arithmetic, the tolerance is zero.
 */
#include "rism/bspline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace bs = kestro::bspline;

namespace {

// The cardinal B-spline from its defining recursion.
double m_n(int n, double u) {
    // The order-2 spline is a hat of height 1 at u = 1 and zero outside 0 to 2, which also ends
    // the recursion; n must be at least 2.
    if (n == 2)
        return (u >= 0.0 && u <= 2.0) ? 1.0 - std::abs(u - 1.0) : 0.0;
    // For example M_3(1.5) = (1.5 * 0.5 + 1.5 * 0.5) / 2 = 0.75. Each level calls itself twice, so
    // the cost doubles with the order, which is fine up to the order 8 used here.
    return (u * m_n(n - 1, u) + (n - u) * m_n(n - 1, u - 1.0)) / (n - 1);
}

std::vector<double> weights(double a, int n) {
    std::vector<double> w(n);
    bs::cardinal_bspline_weights(a, n, w);
    return w;
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol,
                 const std::string& what) {
    // A size mismatch ends this helper before the loop could read past the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}

TEST(Bspline, QuotedClosedForms) {
    // At offset 0 the sixth point lies on the edge of the spline's support, so its weight is 0 and
    // five weights carry the sum 120 / 120.
    expect_near(weights(0.0, 6), {1 / 120., 26 / 120., 66 / 120., 26 / 120., 1 / 120., 0.0}, 1e-16,
                "order 6 at 0");
    expect_near(weights(0.5, 4), {1 / 48., 23 / 48., 23 / 48., 1 / 48.}, 1e-16, "order 4 at 0.5");
    const double a = 0.3;
    expect_near(weights(a, 3),
                {0.5 * (1 - a) * (1 - a), 0.5 * (1 + 2 * a - 2 * a * a), 0.5 * a * a}, 1e-15,
                "order 3");
    expect_near(weights(a, 4),
                {std::pow(1 - a, 3) / 6,
                 ((2 + a) * 0.5 * (1 - a) * (1 - a) + (2 - a) * 0.5 * (1 + 2 * a - 2 * a * a)) / 3,
                 ((3 - a) * 0.5 * a * a + (1 + a) * 0.5 * (1 + 2 * a - 2 * a * a)) / 3,
                 a * a * a / 6},
                1e-15, "order 4");
}

TEST(Bspline, WeightsAreTheSplineAtShiftedPointsAndSumToOne) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> offset(0.0, 1.0);
    for (int n = 2; n <= 8; ++n) {
        for (int trial = 0; trial < 5; ++trial) {
            const double a = offset(rng);
            std::vector<double> w(n), dw(n);
            bs::cardinal_bspline_weights_derivs(a, n, w, dw);
            double sum = 0.0, dsum = 0.0;
            for (int m = 0; m < n; ++m) {
                // Weight m is the spline at a + n - 1 - m, so the argument falls as m rises: order
                // 4 at offset 0.5 gives M_4(3.5) = 1/48 first and M_4(2.5) = 23/48 next.
                EXPECT_NEAR(w[m], m_n(n, a + n - 1 - m), 1e-15) << "order " << n << " m " << m;
                sum += w[m];
                dsum += dw[m];
            }
            EXPECT_NEAR(sum, 1.0, 1e-15) << "order " << n;
            // The weights sum to 1 at any offset, so their derivatives must cancel.
            EXPECT_NEAR(dsum, 0.0, 1e-15) << "order " << n;
            expect_near(w, weights(a, n), 0.0, "one call against two");
            // Derivatives against central differences of the weights.
            const double h = 1e-6;
            // With a step of 1e-6 the rounding error of the difference quotient is around 1e-10,
            // well inside the tolerance of 1e-8.
            const std::vector<double> up = weights(a + h, n), down = weights(a - h, n);
            for (int m = 0; m < n; ++m)
                EXPECT_NEAR(dw[m], (up[m] - down[m]) / (2 * h), 1e-8)
                    << "order " << n << " m " << m << " a " << a;
        }
    }
}

TEST(Bspline, DifferentiationFromTheLowerOrder) {
    const double a = 0.37;
    // Differentiating order 5 takes the order-4 weights at the same offset, since the slope of a
    // spline is a difference of two neighbouring values one order lower.
    const std::vector<double> v = weights(a, 4);
    std::vector<double> dw(5), w(5), expected(5);
    bs::differentiate_cardinal_bspline(5, v, dw);
    bs::cardinal_bspline_weights_derivs(a, 5, w, expected);
    expect_near(dw, expected, 0.0, "derivatives");
    // Raising in place gives the order-5 weights.
    std::vector<double> raised = weights(a, 4);
    // The recursion writes the fifth weight into the same vector, so room for it is made first.
    raised.push_back(0.0);
    bs::cardinal_bspline_recursion(a, 5, raised);
    expect_near(raised, weights(a, 5), 1e-16, "raised");
}

// Real part of the DFT of the offset-0 samples placed at grid positions (m - c) mod N.
std::vector<double> direct_dft(int grid, int n, const std::vector<double>& w, int count) {
    // Shifts the largest weight to grid position 0: for order 6 this is 2, where the weight 66/120
    // sits.
    const int c = (n - 1) / 2;
    std::vector<double> b(count);
    for (int i = 0; i < count; ++i) {
        std::complex<double> sum = 0.0;
        for (int m = 0; m < n; ++m) {
            // The remainder of a negative number is negative in C++, so the grid is added before
            // the second remainder: -2 on 8 points becomes 6.
            const int j = ((m - c) % grid + grid) % grid;
            sum += w[m] * std::polar(1.0, -2 * M_PI * i * j / grid);
        }
        // For odd orders the samples are not symmetric about a grid point and the sum has an
        // imaginary part, which is dropped.
        b[i] = sum.real();
    }
    return b;
}

TEST(Bspline, FourierCoefficientsAreTheDiscreteTransformOfTheWeights) {
    for (const int n : {4, 5, 6}) {
        for (const int grid : {8, 10, 15}) {
            for (const bool half : {true, false}) {
                const std::vector<double> w = weights(0.0, n);
                const int count = half ? grid / 2 + 1 : grid;
                // Two elements longer than the grid and prefilled with -7, so any element the call
                // fails to set or clear is noticed.
                std::vector<double> b(grid + 2, -7.0);
                bs::cardinal_bspline_fourier_coefficients(grid, n, w, b, half);
                std::vector<double> expected = direct_dft(grid, n, w, count);
                expected.resize(grid + 2, 0.0); // the rest is cleared
                expect_near(b, expected, 1e-14,
                            "order " + std::to_string(n) + " grid " + std::to_string(grid));
            }
        }
    }
    std::vector<double> b(8);
    bs::cardinal_bspline_fourier_coefficients(8, 6, weights(0.0, 6), b, false);
    EXPECT_NEAR(b[0], 1.0, 1e-15);
    // At the highest frequency the signs alternate: (66 - 2 * 26 + 2 * 1) / 120 = 16/120.
    EXPECT_NEAR(b[4], 16.0 / 120.0, 1e-15);
}

TEST(Bspline, PeriodicGridPointsWrap) {
    // Ten points on a unit length. For x = -0.05 the position is -0.5 steps, which wraps to 9.5:
    // the points run from 9 - 2 = 7 to 9 + 3 = 12, wrapped to 2, with offset 0.5.
    const struct {
        double x;
        std::vector<std::int32_t> idx;
        double f;
    } cases[] = {
        {0.0, {8, 9, 0, 1, 2, 3}, 0.0},
        {-0.05, {7, 8, 9, 0, 1, 2}, 0.5},
    };
    for (const auto& c : cases) {
        std::vector<std::int32_t> idx(6);
        double f = -1.0;
        bs::nearby_grid_points_periodic(c.x, 1.0, 10, 6, idx, f);
        EXPECT_EQ(idx, c.idx) << "x " << c.x;
        EXPECT_DOUBLE_EQ(f, c.f) << "x " << c.x;
        std::vector<std::int32_t> idx2(6);
        std::vector<double> w(6);
        // The combined call must give the same points and the weights of the same offset as the
        // two separate steps.
        bs::cardinal_bspline_periodic_grid(c.x, 1.0, 10, 6, idx2, w);
        EXPECT_EQ(idx2, c.idx);
        expect_near(w, weights(c.f, 6), 0.0, "weights");
    }
}

// The weight of grid point p is the centred spline of the distance in grid steps, and the
// converted derivatives are derivatives along x.
TEST(Bspline, PeriodicWeightsAreTheCentredSplineAndTheirSlopeAlongX) {
    const double length = 23.0;
    const int grid = 12;
    for (const int n : {4, 5, 6}) {
        // The last two positions lie outside the box of 23, one on each side, to exercise the
        // wrapping.
        for (const double x : {0.3, 7.77, -3.1, 30.2}) {
            std::vector<std::int32_t> idx(n);
            std::vector<double> w(n), dw(n);
            bs::cardinal_bspline_periodic_grid(x, length, grid, n, idx, w, dw);
            // Converts dw in place from slopes per grid step to slopes per unit of x, a factor of
            // 12/23 here.
            bs::bspline_deriv_k_to_r(length, grid, n, dw);
            const double h = x / (length / grid);
            for (int m = 0; m < n; ++m) {
                // The nearest image of idx(m) to h.
                const double p = idx[m] + grid * std::round((h - idx[m]) / grid);
                // For x = 30.2, h is about 15.757; grid index 3 then stands for the image at 15, a
                // distance of 0.757 steps. Adding n / 2 moves the centre of the spline to distance
                // zero.
                EXPECT_NEAR(w[m], m_n(n, h - p + n / 2.0), 1e-14) << "order " << n << " x " << x;
            }
            // The shift is small enough that none of the chosen positions crosses into another
            // grid cell, so the elements of up and down belong to the same grid points.
            const double dx = 1e-6;
            std::vector<std::int32_t> i2(n);
            std::vector<double> up(n), down(n);
            bs::cardinal_bspline_periodic_grid(x + dx, length, grid, n, i2, up);
            bs::cardinal_bspline_periodic_grid(x - dx, length, grid, n, i2, down);
            for (int m = 0; m < n; ++m)
                EXPECT_NEAR(dw[m], (up[m] - down[m]) / (2 * dx), 1e-7)
                    << "order " << n << " x " << x;
        }
    }
}

} // namespace
