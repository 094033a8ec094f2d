/*
 * Checks dsi against a file of reference values, its symmetry and limits, and its own slope around
 * chosen points, and checks dcpval against the Chebyshev sum written with cosines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "rism/sine_integral.h"

namespace {

struct Point {
    double x, si;
};

// Reads pairs until one fails to parse. A missing or damaged file just gives fewer points, which
// the caller's minimum count catches.
std::vector<Point> reference() {
    std::ifstream in(RISM_SI_REFERENCE);
    std::vector<Point> points;
    Point p{};
    while (in >> p.x >> p.si)
        points.push_back(p);
    return points;
}

TEST(SineIntegral, MatchesTheHighPrecisionValues) {
    const std::vector<Point> points = reference();
    ASSERT_GE(points.size(), 10000u);
    double worst = 0.0, at = 0.0;
    for (const Point& p : points) {
        // A relative error cannot be formed at zero, so the result must be exactly zero.
        if (p.si == 0.0) {
            EXPECT_EQ(kestro::dsi(p.x), 0.0);
            continue;
        }
        const double r = std::abs(kestro::dsi(p.x) - p.si) / std::abs(p.si);
        if (r > worst) {
            worst = r;
            at = p.x;
        }
    }
    // Both values are doubles, so they agree or differ by whole ulps of 1.1e-16 to 2.2e-16
    // relative; two ulps would already fail.
    EXPECT_LE(worst, 2e-16) << "at x = " << at;
}

TEST(SineIntegral, OddWithItsKnownValuesAndLimits) {
    EXPECT_EQ(kestro::dsi(0.0), 0.0);
    EXPECT_NEAR(kestro::dsi(M_PI), 1.851937052, 5e-10);
    for (const double x : {1e-300, 0.1, 2.5, 8.0, 15.9, 16.0, 57.3, 100.0, 150.0, 1e8})
        EXPECT_EQ(kestro::dsi(-x), -kestro::dsi(x)) << x;
    // The next series term, x^3/18, is about 6e-26 here, well inside the tolerance.
    EXPECT_NEAR(kestro::dsi(1e-8), 1e-8, 1e-24);
    EXPECT_NEAR(kestro::dsi(1e12), M_PI / 2, 1e-12);
    EXPECT_EQ(kestro::dsi(std::numeric_limits<double>::infinity()), M_PI / 2);
    EXPECT_TRUE(std::isnan(kestro::dsi(std::nan(""))));
}

// At the range boundaries the values of neighbouring doubles differ by the slope sin(x)/x times
// the step, to rounding.
TEST(SineIntegral, ContinuousAcrossTheRangeBoundaries) {
    // dsi changes method at 8: 8 itself and the double below use the power series, the double
    // above the continued fraction. Around 16 and 100 all three use the fraction.
    for (const double b : {8.0, 16.0, 100.0}) {
        const double below = std::nextafter(b, 0.0), above = std::nextafter(b, 1e300);
        const double v = kestro::dsi(b);
        const double ulp = std::nextafter(v, 10.0) - v;
        const double slope = std::sin(b) / b;
        EXPECT_NEAR(kestro::dsi(below), v - slope * (b - below), 2 * ulp) << b;
        EXPECT_NEAR(kestro::dsi(above), v + slope * (above - b), 2 * ulp) << b;
    }
}

TEST(SineIntegral, ChebyshevSeriesIsTheSumOfItsTerms) {
    // shift, scale, then the coefficients of T_0 .. T_4.
    const std::vector<double> c{0.5, 0.5, 4.0, -1.5, 0.25, 0.125, -0.0625};
    // These x map to y from -1 to 1, the range in which T_j(y) = cos(j acos(y)) can be evaluated.
    for (const double x : {0.0, 0.2, 0.5, 0.93, 1.0}) {
        const double y = (x - c[0]) / c[1];
        double sum = 0.0;
        for (int j = 0; j <= 4; ++j)
            sum += c[2 + j] * std::cos(j * std::acos(y));
        EXPECT_NEAR(kestro::dcpval(c, 4, x), sum, 1e-14) << x;
    }
}

} // namespace
