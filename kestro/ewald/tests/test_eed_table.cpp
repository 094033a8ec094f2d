// Cubic splines and the erfc tables of the direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/erfc.h"

namespace {

using namespace kestro::ewald;

// Value and slope of the cubic table at x, as the direct-space kernels evaluate it.
void lookup(const std::vector<double>& table, double density, double x, double& f, double& df) {
    // Truncation picks the knot at or below x for x >= 0. At density 20, x = 0.13 gives 2.6, so k
    // = 2 and d = 0.13 - 0.10 = 0.03. The range is not checked, so the caller must keep knot k
    // inside the table.
    const int k = static_cast<int>(x * density);
    const double d = x - k / density;
    const double* c = table.data() + 4 * k;
    // A knot's four entries are the value and its first three derivatives, not ready polynomial
    // coefficients, hence the divisions by 2 and 6.
    f = c[0] + d * c[1] + d * d * c[2] / 2.0 + d * d * d * c[3] / 6.0;
    df = c[1] + d * c[2] + d * d * c[3] / 2.0;
}

TEST(Cubspl, ReproducesACubicUnderEveryEndCondition) {
    // A cubic is its own spline for slope, second-derivative and not-a-knot end conditions.
    auto p = [](double x) { return 2.0 - 3.0 * x + 0.5 * x * x + 0.25 * x * x * x; };
    auto dp = [](double x) { return -3.0 + x + 0.75 * x * x; };
    auto d2p = [](double x) { return 1.0 + 1.5 * x; };
    // The spacing is uneven, so a mix-up of neighbouring interval lengths shows, which an even
    // grid would hide.
    const std::vector<double> tau{-1.0, -0.3, 0.4, 1.0, 2.2, 3.0};
    const int n = static_cast<int>(tau.size());
    const struct {
        const char* name;
        int beg, end;
    } cases[] = {{"slopes", 1, 1},
                 {"second derivatives", 2, 2},
                 {"not-a-knot", 0, 0},
                 {"slope and not-a-knot", 1, 0},
                 {"not-a-knot and second", 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> cs(4 * n);
        for (int i = 0; i < n; ++i)
            cs[4 * i] = p(tau[i]);
        // The end condition goes in through the slope entry of the first and last knot. A
        // not-a-knot end gets the second derivative there too: at tau = -1 that is -0.5, while the
        // slope expected afterwards is -3.25, so an input left in place fails the check.
        cs[1] = c.beg == 1 ? dp(tau[0]) : d2p(tau[0]);
        cs[4 * (n - 1) + 1] = c.end == 1 ? dp(tau[n - 1]) : d2p(tau[n - 1]);
        cubspl(tau, cs, n, c.beg, c.end);
        for (int i = 0; i < n - 1; ++i) {
            EXPECT_NEAR(cs[4 * i], p(tau[i]), 1e-13) << i;
            EXPECT_NEAR(cs[4 * i + 1], dp(tau[i]), 1e-12) << i;
            EXPECT_NEAR(cs[4 * i + 2], d2p(tau[i]), 1e-11) << i;
            // The third derivative of 0.25 x^3 is 6 * 0.25 = 1.5 on every interval. The tolerances
            // widen with the order, since each further derivative divides rounding errors by a
            // knot spacing once more.
            EXPECT_NEAR(cs[4 * i + 3], 1.5, 1e-10) << i;
        }
        EXPECT_NEAR(cs[4 * (n - 1) + 1], dp(tau[n - 1]), 1e-12);
    }
}

TEST(Cubspl, TwoKnotsGiveTheLineOrTheCubicOfTheEndSlopes) {
    std::vector<double> line{1.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0};
    cubspl(std::vector<double>{0.0, 2.0}, line, 2, 0, 0);
    // The line rises from 1 to 3 over a length of 2.
    EXPECT_DOUBLE_EQ(line[1], 1.0);
    EXPECT_DOUBLE_EQ(line[2], 0.0);
    EXPECT_DOUBLE_EQ(line[3], 0.0);
    // x^3 on [0, 1] from its end slopes 0 and 3.
    std::vector<double> cubic{0.0, 0.0, 0.0, 0.0, 1.0, 3.0, 0.0, 0.0};
    cubspl(std::vector<double>{0.0, 1.0}, cubic, 2, 1, 1);
    EXPECT_NEAR(cubic[2], 0.0, 1e-15);
    EXPECT_NEAR(cubic[3], 6.0, 1e-14);
}

TEST(FillEedTable, CubicTableExactAtKnotsAndWithinTheSplineErrorBetween) {
    // The clamped spline's error is at most 5/384 h^4 max|f''''|; for erfc, |f''''| =
    // 2/sqrt(pi) |12x - 8x^3| exp(-x^2) < 6 on [0, inf). The knot values carry the kernel's
    // own error (below 1e-14 relative, erfc <= 1 here).
    const struct {
        const char* name;
        double density;
    } cases[] = {{"coarse table", 20.0}, {"default density", 5000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double h = 1.0 / c.density;
        const int m = static_cast<int>(c.density * 5.0) + 1; // x up to 5
        // The filler -7 shows below that method 1 leaves the start of the linear table alone.
        std::vector<double> cubic(4 * m), scratch(m), linear(2 * m, -7.0);
        fill_eed_table(c.density, m, cubic, scratch, linear, 1, 1);
        EXPECT_EQ(linear[0], -7.0);
        for (int k = 0; k < m; ++k)
            ASSERT_EQ(cubic[4 * k], fasterfc(k * h)) << k;
        const double slope0 = -2.0 / std::sqrt(M_PI);
        EXPECT_NEAR(cubic[1], slope0, 1e-16);
        EXPECT_EQ(cubic[4 * (m - 1) + 1], slope0 * std::exp(-((m - 1) * h) * ((m - 1) * h)));
        // At density 20, h is 0.05 and the spline term about 4.9e-7. At density 5000 it drops to
        // about 1.3e-16 and the 1e-14 allowed for the kernel decides.
        const double bound = 5.0 / 384.0 * std::pow(h, 4) * 6.0 + 1e-14;
        double worst = 0.0;
        // The fine table has 25000 intervals, so every 97th is sampled. The last knot has no
        // interval after it and is left out.
        for (int k = 0; k + 1 < m; k += c.density > 100 ? 97 : 1)
            for (const double frac : {0.13, 0.5, 0.77}) {
                const double x = (k + frac) * h;
                double f = 0, df = 0;
                lookup(cubic, c.density, x, f, df);
                worst = std::max(worst, std::abs(f - std::erfc(x)));
            }
        EXPECT_LE(worst, bound);
        // erfc is not a cubic, so a worst error of exactly zero would mean that the loop compared
        // nothing.
        EXPECT_GT(worst, 0.0);
    }
}

TEST(FillEedTable, LinearTableAndMethodsWithoutTable) {
    const int m = 11;
    std::vector<double> cubic(4 * m, -1.0), scratch(m), linear(2 * m, -1.0);
    fill_eed_table(10.0, m, cubic, scratch, linear, 2, 1);
    for (int k = 0; k < m; ++k) {
        double f = 0, df = 0;
        get_ee_func(k * 0.1, f, df, 1);
        EXPECT_EQ(linear[2 * k], f) << k;
        EXPECT_EQ(linear[2 * k + 1], df) << k;
    }
    EXPECT_EQ(cubic[0], -1.0);
    std::vector<double> untouched_c(4 * m, -1.0), untouched_l(2 * m, -1.0);
    for (const int method : {4, 7}) {
        fill_eed_table(10.0, m, untouched_c, scratch, untouched_l, method, 1);
        EXPECT_EQ(untouched_c, std::vector<double>(4 * m, -1.0)) << method;
        EXPECT_EQ(untouched_l, std::vector<double>(2 * m, -1.0)) << method;
    }
    // The polarisable Gaussian model always takes the cubic table.
    fill_eed_table(10.0, m, untouched_c, scratch, untouched_l, 2, 1, true);
    // Method 2 filled the linear table above; with the last argument true the same method puts
    // erfc(0) = 1 into the cubic one and leaves the linear one alone.
    EXPECT_EQ(untouched_c[0], 1.0);
    EXPECT_EQ(untouched_l[0], -1.0);
}

} // namespace
