#include "zarku/src/subs/boys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace zarku {
namespace {

// Highest order the integral code asks for, and a few beyond for the accuracy table.
constexpr int max_order = 10;
constexpr int table_order = 14;

// F_m(T) in long double: e^-T sum_k (2T)^k / ((2m+1)(2m+3)...(2m+2k+1)), every term positive,
// so nothing cancels. Far out the sum is replaced by the asymptote, whose neglected part is
// below e^-T.
long double boys_reference(int m, long double t) {
    if (t > 400.0L) {
        long double f = std::sqrt(3.14159265358979323846264338327950288L / t) / 2.0L;
        for (int k = 1; k <= m; ++k)
            f *= (2 * k - 1) / (2.0L * t);
        return f;
    }
    long double term = 1.0L / (2 * m + 1);
    long double sum = term;
    for (int k = 1;; ++k) {
        term *= 2.0L * t / (2 * m + 2 * k + 1);
        sum += term;
        if (k > t && term < sum * 1e-22L)
            break;
    }
    return std::exp(-t) * sum;
}

TEST(BoysReference, AgreesWithErrorFunctionAndTheRecursion) {
    for (long double t : {1e-6L, 0.05L, 0.7L, 2.0L, 4.5L, 12.0L, 30.0L, 80.0L, 399.0L, 500.0L}) {
        SCOPED_TRACE(static_cast<double>(t));
        const long double f0 =
            std::sqrt(3.14159265358979323846264338327950288L / t) / 2.0L * std::erf(std::sqrt(t));
        EXPECT_NEAR(static_cast<double>((boys_reference(0, t) - f0) / f0), 0.0, 1e-17);
        for (int m = 0; m < table_order; ++m) {
            // (2m+1) F_m = 2T F_(m+1) + e^-T, in the direction that does not cancel
            const long double lhs = (2 * m + 1) * boys_reference(m, t);
            const long double rhs = 2.0L * t * boys_reference(m + 1, t) + std::exp(-t);
            EXPECT_NEAR(static_cast<double>((lhs - rhs) / lhs), 0.0, 1e-17) << "m = " << m;
        }
    }
}

std::array<double, table_order + 2> call_fmt(int M, double T) {
    std::array<double, table_order + 2> f;
    f.fill(-7.0);
    fmt(M, T, f.data());
    return f;
}

TEST(Boys, ZeroArgumentIsExactForEveryOrder) {
    for (int M = 0; M <= table_order; ++M) {
        const auto f = call_fmt(M, 0.0);
        for (int m = 0; m <= M; ++m)
            EXPECT_EQ(f[m], 1.0 / (2 * m + 1)) << "M = " << M << ", m = " << m;
    }
}

TEST(Boys, WritesOrdersZeroToMOnlyOnEveryPath) {
    for (double t : {0.0, 5e-5, 0.05, 0.5, 2.0, 4.0, 7.0, 12.0, 20.0, 40.0}) {
        for (int M : {0, 1, 3, 4, max_order}) {
            const auto f = call_fmt(M, t);
            for (int m = M + 1; m < static_cast<int>(f.size()); ++m)
                EXPECT_EQ(f[m], -7.0) << "T = " << t << ", M = " << M << ", m = " << m;
        }
    }
}

TEST(Boys, SmallArgumentSeeds) {
    // The top order seeds the downward recursion with (1 - T)/(2M + 1).
    EXPECT_EQ(call_fmt(0, 1e-4)[0], 1.0 - 1e-4);
    EXPECT_DOUBLE_EQ(call_fmt(0, 1e-4)[0], 0.9999);
    EXPECT_DOUBLE_EQ(call_fmt(4, 0.1)[4], 0.1);
    EXPECT_DOUBLE_EQ(call_fmt(max_order, 0.05)[max_order], 0.95 / 21.0);
    // Up to M = 3 the interval (1e-4, 0.1] takes the fit and the upward recursion instead,
    // which is far more accurate there for low orders.
    const double t = 0.05;
    const double exact3 = static_cast<double>(boys_reference(3, t));
    EXPECT_NEAR(call_fmt(3, t)[3], exact3, 1e-9);
    EXPECT_NEAR(call_fmt(4, t)[3], exact3, 1e-4);
    EXPECT_GT(std::abs(call_fmt(4, t)[3] - exact3), 1e-6);
}

TEST(Boys, QuotedFitValues) {
    EXPECT_NEAR(call_fmt(1, 2.0)[1], 0.115702180856167, 2e-16);
    EXPECT_NEAR(call_fmt(1, 4.0)[1], 0.0528406320615584, 2e-16);
    // The constants are fit values: within 1e-13 of the true ones, not to the last digit.
    EXPECT_NEAR(static_cast<double>(boys_reference(1, 2.0L)), 0.115702180856167, 1e-13 * 0.12);
    EXPECT_NEAR(static_cast<double>(boys_reference(1, 4.0L)), 0.0528406320615584, 1e-13 * 0.05);
}

TEST(Boys, AsymptoteAboveThirtyThree) {
    for (double t : {std::nextafter(33.0, 34.0), 40.0, 117.5, 1e4}) {
        EXPECT_EQ(call_fmt(0, t)[0], std::sqrt(0.7853981633974483 * (1.0 / t))) << t;
    }
    // At T = 33 the e^-T correction is still applied, and it is worth a few units in the last
    // place.
    const double at33 = call_fmt(0, 33.0)[0];
    const double bare = std::sqrt(0.7853981633974483 / 33.0);
    EXPECT_NE(at33, bare);
    const double exact = static_cast<double>(boys_reference(0, 33.0L));
    EXPECT_LT(std::abs(at33 - exact), std::abs(bare - exact));
}

TEST(Boys, UpwardRecursionJustAboveOneTenthLosesAccuracyAtHighOrder) {
    const double t = std::nextafter(0.1, 1.0);
    const auto f = call_fmt(8, t);
    const double rel = (f[8] - static_cast<double>(boys_reference(8, t))) /
                       static_cast<double>(boys_reference(8, t));
    EXPECT_LT(rel, -0.03);
    EXPECT_GT(rel, -0.05);
}

// Argument regions of the interval tests; each region includes its upper bound.
struct Region {
    const char* name;
    double lo, hi; // (lo, hi]
    bool log_spaced;
};
const std::vector<Region> regions = {
    {"(0, 1e-4]", 0.0, 1e-4, true},  {"(1e-4, 0.1]", 1e-4, 0.1, true},
    {"(0.1, 1]", 0.1, 1.0, true},    {"(1, 3]", 1.0, 3.0, false},
    {"(3, 5]", 3.0, 5.0, false},     {"(5, 10]", 5.0, 10.0, false},
    {"(10, 15]", 10.0, 15.0, false}, {"(15, 33]", 15.0, 33.0, false},
    {"(33, 1e4]", 33.0, 1e4, true},
};

std::vector<double> region_points(const Region& r) {
    std::vector<double> t;
    constexpr int n = 4000;
    const double lo = r.lo > 0.0 ? r.lo : 1e-12;
    for (int i = 1; i <= n; ++i) {
        const double u = static_cast<double>(i) / n;
        t.push_back(r.log_spaced ? lo * std::pow(r.hi / lo, u) : lo + (r.hi - lo) * u);
    }
    t.push_back(std::nextafter(r.lo, r.hi)); // just above the lower bound
    t.push_back(r.hi);
    return t;
}

// Largest relative error of F_m over every call with M = m .. table_order (on the small-T path
// F_m depends on M; elsewhere it does not).
std::vector<std::array<double, table_order + 1>> error_table() {
    std::vector<std::array<double, table_order + 1>> table;
    for (const auto& r : regions) {
        std::array<double, table_order + 1> worst{};
        for (double t : region_points(r)) {
            std::array<long double, table_order + 1> ref;
            for (int m = 0; m <= table_order; ++m)
                ref[m] = boys_reference(m, t);
            for (int M = 0; M <= table_order; ++M) {
                const auto f = call_fmt(M, t);
                for (int m = 0; m <= M; ++m) {
                    const double rel = static_cast<double>(std::abs((f[m] - ref[m]) / ref[m]));
                    worst[m] = std::max(worst[m], rel);
                }
            }
        }
        table.push_back(worst);
    }
    return table;
}

TEST(Boys, AccuracyAgainstLongDoubleReference) {
    const auto table = error_table();
    std::printf("largest relative error of F_m by argument region\n%-12s", "region");
    for (int m = 0; m <= table_order; ++m)
        std::printf(" %8d", m);
    std::printf("\n");
    for (std::size_t i = 0; i < regions.size(); ++i) {
        std::printf("%-12s", regions[i].name);
        for (int m = 0; m <= table_order; ++m)
            std::printf(" %8.1e", table[i][m]);
        std::printf("\n");
    }
    // About three times the errors measured for orders 0 .. 10: a wrong coefficient or a
    // misplaced interval bound shows up orders of magnitude above these. The large entries are
    // the loss of the upward recursion at small T and the crude small-T seed.
    const std::vector<std::array<double, max_order + 1>> bounds = {
        {2e-4, 2e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4},
        {1e-7, 2e-6, 5e-5, 2e-3, 7e-2, 7e-2, 6e-2, 5e-2, 5e-2, 5e-2, 5e-2},
        {1e-13, 2e-13, 4e-12, 1.5e-10, 6e-9, 4e-7, 2.5e-5, 2e-3, 0.15, 15, 1500},
        {2e-13, 2e-13, 3e-13, 1e-12, 5e-12, 3e-11, 2e-10, 1.5e-9, 1.5e-8, 1.2e-7, 1.2e-6},
        {1e-13, 1e-13, 1e-13, 1e-13, 2e-13, 4e-13, 1e-12, 2.5e-12, 7e-12, 2.5e-11, 8e-11},
        {1e-13, 1e-13, 1e-13, 1.2e-13, 1.5e-13, 2e-13, 3e-13, 5e-13, 1e-12, 2e-12, 5e-12},
        {1.5e-13, 1.5e-13, 1.5e-13, 1.5e-13, 1.5e-13, 1.5e-13, 1.8e-13, 2e-13, 2.2e-13, 2.7e-13,
         3.3e-13},
        {1.2e-14, 1.2e-14, 1.3e-14, 1.3e-14, 1.4e-14, 1.4e-14, 1.5e-14, 1.5e-14, 1.5e-14, 1.6e-14,
         1.6e-14},
        {1.5e-15, 1.5e-15, 2e-15, 2.3e-15, 2.4e-15, 3e-15, 3.3e-15, 3.6e-15, 4e-15, 4.2e-15,
         4.2e-15},
    };
    ASSERT_EQ(bounds.size(), regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i)
        for (int m = 0; m <= max_order; ++m)
            EXPECT_LT(table[i][m], bounds[i][m]) << regions[i].name << ", m = " << m;
}

} // namespace
} // namespace zarku
