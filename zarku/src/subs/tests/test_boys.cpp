/*
 * Checks fmt, which fills an array with the Boys functions F_0(T) to F_M(T), against closed forms,
 * limits and a long double reference. That reference is itself tested against the error function
 * and the recursion, because rel_error and error_table both rest on it. Every fmt call goes
 * through call_fmt, whose pre-filled buffer shows which slots were written as well as their
 * values. The last test sweeps the argument regions through region_points and error_table, prints
 * the worst errors and then asserts on them.
 */
#include "zarku/src/subs/boys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "zarku/src/subs/tests/boys_reference.h"

namespace zarku {
namespace {

constexpr int max_order = boys_table_order; // highest order the integral code asks for

using testing::boys_reference;

TEST(BoysReference, AgreesWithErrorFunctionAndTheRecursion) {
    for (long double t : {1e-6L, 0.05L, 0.7L, 2.0L, 4.5L, 12.0L, 30.0L, 80.0L, 399.0L, 500.0L}) {
        SCOPED_TRACE(static_cast<double>(t));
        const long double f0 =
            std::sqrt(std::numbers::pi_v<long double> / t) / 2.0L * std::erf(std::sqrt(t));
        // Subtraction and division stay in long double and only the quotient is narrowed; a double
        // difference could not resolve 1e-17.
        EXPECT_NEAR(static_cast<double>((boys_reference(0, t) - f0) / f0), 0.0, 1e-17);
        for (int m = 0; m <= max_order + 4; ++m) {
            // (2m+1) F_m = 2T F_(m+1) + e^-T, in the direction that does not cancel
            const long double lhs = (2 * m + 1) * boys_reference(m, t);
            const long double rhs = 2.0L * t * boys_reference(m + 1, t) + std::exp(-t);
            EXPECT_NEAR(static_cast<double>((lhs - rhs) / lhs), 0.0, 1e-17) << "m = " << m;
        }
    }
}

// Slots checked past f[M]. M + guard_slots must stay below the 40 slots of call_fmt's buffer, as
// 30 + 3 = 33 does.
constexpr int guard_slots = 3;

std::array<double, 40> call_fmt(int M, double T) {
    std::array<double, 40> f;
    // F_m lies between 0 and 1 for T >= 0, so -7 cannot be mistaken for a computed value.
    f.fill(-7.0);
    fmt(M, T, f.data());
    return f;
}

double rel_error(double f, int m, double t) {
    const long double ref = boys_reference(m, t);
    // The difference is taken in long double because ref is one. A NaN in f carries through to the
    // result and fails the callers' EXPECT_LT.
    return static_cast<double>(std::abs((f - ref) / ref));
}

// F_m(0) is the integral of u^(2m) over 0..1, which is 1 / (2m + 1), for example 1/5 at m = 2.
// Equality is exact, with no tolerance.
TEST(Boys, ZeroArgumentIsExactForEveryOrder) {
    for (int M : {0, 1, 4, 10, max_order, max_order + 1, 30}) {
        const auto f = call_fmt(M, 0.0);
        for (int m = 0; m <= M; ++m)
            EXPECT_EQ(f[m], 1.0 / (2 * m + 1)) << "M = " << M << ", m = " << m;
    }
}

TEST(Boys, WritesOrdersZeroToMOnlyOnEveryPath) {
    for (double t : {0.0, 5e-5, 0.05, 0.5, 2.0, 4.0, 7.0, 20.0, std::nextafter(36.0, 0.0), 36.0,
                     40.0, 1e4, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        for (int M : {0, 1, 4, max_order, max_order + 1, 30}) {
            const auto f = call_fmt(M, t);
            for (int m = M + 1; m <= M + guard_slots; ++m)
                EXPECT_EQ(f[m], -7.0) << "T = " << t << ", M = " << M << ", m = " << m;
        }
    }
}

TEST(Boys, ValuesAtTheQuotedArgumentsAreTheTrueOnes) {
    struct Case {
        const char* name;
        int m;
        double t;
    };
    for (const Case& c : {Case{"F_0(1e-4)", 0, 1e-4}, Case{"F_4(0.1)", 4, 0.1},
                          Case{"F_1(2)", 1, 2.0}, Case{"F_1(4)", 1, 4.0}}) {
        // The same order is requested with every top order M that includes it, so its accuracy may
        // not depend on M.
        for (int M = c.m; M <= max_order; ++M)
            EXPECT_LT(rel_error(call_fmt(M, c.t)[c.m], c.m, c.t), 5e-16) << c.name << ", M = " << M;
    }
    // F_0(T) = sum_k (-T)^k / (k! (2k + 1)), independently of the reference.
    const double t = 1e-4;
    // The series stops after k = 3; the next term, t^4 / 216, is about 5e-19 here and far below
    // the tolerance.
    EXPECT_NEAR(call_fmt(0, t)[0], 1.0 - t / 3.0 + t * t / 10.0 - t * t * t / 42.0, 2e-16);
}

TEST(Boys, LargeArgumentsFollowTheAsymptote) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double t : {1e5, 1e12, 1e300}) {
        const auto f = call_fmt(max_order, t);
        long double g = std::sqrt(std::numbers::pi_v<long double> / t) / 2.0L;
        for (int m = 0; m <= max_order; ++m) {
            // At t = 1e300, F_0 is about 8.9e-151 and is compared relatively, while F_1 is about
            // 4e-451, which a double cannot hold, so only closeness to zero is asked.
            if (g > 1e-300L)
                EXPECT_NEAR(static_cast<double>((f[m] - g) / g), 0.0, 4e-15) << t << ", m " << m;
            else
                EXPECT_NEAR(f[m], 0.0, 1e-300) << t << ", m " << m;
            // Steps g from order m to m + 1 by the recursion without its e^-T term, which is
            // negligible from T = 1e5 on. It must follow the check, which needs g at order m.
            g *= (2 * m + 1) / (2.0L * t);
        }
    }
    for (int M : {0, max_order, max_order + 4})
        for (int m = 0; m <= M; ++m)
            EXPECT_EQ(call_fmt(M, inf)[m], 0.0) << "M = " << M << ", m = " << m;
}

TEST(Boys, NegativeOrNaNArgumentGivesNaN) {
    // -1e-300 pins the rule to the sign itself: a tiny negative argument may not be rounded to
    // zero and answered with 1 / (2m + 1).
    for (double t : {-1e-300, -1.0, -1e4, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity()}) {
        for (int M : {0, max_order, max_order + 2}) {
            const auto f = call_fmt(M, t);
            for (int m = 0; m <= M; ++m)
                EXPECT_TRUE(std::isnan(f[m])) << "T = " << t << ", M = " << M << ", m = " << m;
        }
    }
}

TEST(Boys, OrdersAboveTheTablesStayAccurate) {
    for (int M : {max_order + 1, 20, 30}) {
        // Two arguments move with M and straddle 36 + 2M: for M = 20 they are 75 and 77.
        for (double t : {1e-3, 0.3, 5.0, 30.0, 36.0, 50.0, 35.0 + 2.0 * M, 37.0 + 2.0 * M, 1e3}) {
            const auto f = call_fmt(M, t);
            for (int m = 0; m <= M; ++m)
                EXPECT_LT(rel_error(f[m], m, t), 1e-14)
                    << "T = " << t << ", M = " << M << ", m = " << m;
        }
    }
}

// Argument regions: around the table's grid, its end at 36 and far out.
struct Region {
    const char* name;
    double lo, hi; // (lo, hi]
    bool log_spaced;
};
// Each hi is the next lo, so the regions join without gap or overlap and a shared edge such as 36
// counts in the lower one. Rows of error_table follow this order.
const std::vector<Region> regions = {
    {"(0, 1e-4]", 0.0, 1e-4, true},  {"(1e-4, 0.1]", 1e-4, 0.1, true},
    {"(0.1, 1]", 0.1, 1.0, true},    {"(1, 3]", 1.0, 3.0, false},
    {"(3, 5]", 3.0, 5.0, false},     {"(5, 10]", 5.0, 10.0, false},
    {"(10, 15]", 10.0, 15.0, false}, {"(15, 33]", 15.0, 33.0, false},
    {"(33, 36]", 33.0, 36.0, false}, {"(36, 40]", 36.0, 40.0, false},
    {"(40, 1e4]", 40.0, 1e4, true},
};

std::vector<double> region_points(const Region& r) {
    std::vector<double> t;
    constexpr int n = 3000;
    // Log spacing divides by lo, so a zero bound is replaced by 1e-12.
    const double lo = r.lo > 0.0 ? r.lo : 1e-12;
    // Starting at 1 leaves out lo itself, in keeping with the half-open interval.
    for (int i = 1; i <= n; ++i) {
        const double u = static_cast<double>(i) / n;
        t.push_back(r.log_spaced ? lo * std::pow(r.hi / lo, u) : lo + (r.hi - lo) * u);
    }
    // Half-way between grid points of spacing 1/8 is where a Taylor step reaches farthest.
    for (double x = std::floor(r.lo * 8.0) / 8.0 + 1.0 / 16.0; x < r.hi && x < 40.0; x += 0.125)
        if (x > r.lo) {
            // Both sides of the midpoint are tried, since the nearest grid point changes there.
            // For (0.1, 1] the walk starts at 0.0625, which is skipped as below lo, and 0.1875 is
            // the first one used. These sums are exact in binary.
            t.push_back(std::nextafter(x, 0.0));
            t.push_back(x);
        }
    // For the region starting at 0 this is the smallest subnormal double.
    t.push_back(std::nextafter(r.lo, r.hi)); // just above the lower bound
    // Added explicitly because the pow expression may round to a neighbour of hi.
    t.push_back(r.hi);
    return t;
}

// Largest error of F_m over every call with M = m .. max_order: relative, or absolute where the
// value is below 1e-300.
std::vector<std::array<double, max_order + 1>> error_table() {
    std::vector<std::array<double, max_order + 1>> table;
    for (const auto& r : regions) {
        std::array<double, max_order + 1> worst{};
        for (double t : region_points(r)) {
            // Computed once per t and reused for every M, as the reference depends only on m and
            // t.
            std::array<long double, max_order + 1> ref;
            for (int m = 0; m <= max_order; ++m)
                ref[m] = boys_reference(m, t);
            for (int M = 0; M <= max_order; ++M) {
                const auto f = call_fmt(M, t);
                for (int m = 0; m <= M; ++m) {
                    const long double diff = std::abs(f[m] - ref[m]);
                    // The factor 1e2 fits the absolute case to the shared 1e-14 limit: a
                    // difference of 1e-16 scores exactly 1e-14.
                    const double err =
                        static_cast<double>(ref[m] < 1e-300L ? diff * 1e2L : diff / ref[m]);
                    worst[m] = std::max(worst[m], err);
                }
            }
        }
        table.push_back(worst);
    }
    return table;
}

TEST(Boys, AccuracyAgainstLongDoubleReference) {
    // The whole table is computed and printed before any check, so a failing run still shows the
    // errors of all regions.
    const auto table = error_table();
    std::printf("largest relative error of F_m by argument region\n%-12s", "region");
    for (int m = 0; m <= max_order; ++m)
        std::printf(" %7d", m);
    std::printf("\n");
    for (std::size_t i = 0; i < regions.size(); ++i) {
        std::printf("%-12s", regions[i].name);
        for (int m = 0; m <= max_order; ++m)
            std::printf(" %7.1e", table[i][m]);
        std::printf("\n");
    }
    for (std::size_t i = 0; i < regions.size(); ++i)
        for (int m = 0; m <= max_order; ++m)
            EXPECT_LE(table[i][m], 1e-14) << regions[i].name << ", m = " << m;
}

} // namespace
} // namespace zarku
