// The engine's erfc kernels against the C library's erfc, their fixed boundaries and the
// direct-sum switch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kestro/ewald/erfc.h"

// This entry takes its argument by pointer. The using-declaration in the namespace below hides the
// global name, so the tests reach it as ::fasterfc.
extern "C" double fasterfc(const double* x);

namespace {

using kestro::ewald::erfcfun;
using kestro::ewald::fasterfc;
using kestro::ewald::get_ee_func;

constexpr double eps = std::numeric_limits<double>::epsilon();

TEST(Erfc, AgreesWithTheLibraryAcrossEveryBranch) {
    // Above |x| = 10 the relative error is bounded by the rounding of x*x inside exp(-x*x)
    // (about x^2 eps), which no formula in exp(-x^2) escapes.
    const struct {
        const char* name;
        double lo, hi;
    } ranges[] = {
        {"clamped below", -6.0, -5.5},      {"negative, b >= 4", -5.5, -4.0},
        {"negative, b < 4", -4.0, -0.5},    {"small |x|", -0.5, 0.5},
        {"positive, b < 4", 0.5, 4.0},      {"positive, 4 <= b <= 10", 4.0, 10.0},
        {"positive, far tail", 10.0, 26.0},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.name);
        const int steps = 20000;
        double worst = 0.0, at = 0.0;
        for (int i = 0; i <= steps; ++i) {
            const double x = r.lo + (r.hi - r.lo) * i / steps;
            const double want = std::erfc(x);
            // At x = 26 the term x * x * eps is about 1.5e-13, well above the base of 1e-14.
            // Dividing by the library value still works there, because erfc(26), about 5.7e-296,
            // is a normal double.
            const double bound = 1e-14 + (std::abs(x) > 10.0 ? x * x * eps : 0.0);
            const double rel = std::abs(fasterfc(x) - want) / want;
            // The bound changes along the tail, so the worst point is the one with the largest
            // ratio to its own bound, not the one with the largest error.
            if (rel / bound > worst) {
                worst = rel / bound;
                at = x;
            }
        }
        EXPECT_LE(worst, 1.0) << "worst relative error (in units of the bound) at x = " << at;
    }
}

TEST(Erfc, BoundariesAndSymmetry) {
    EXPECT_EQ(fasterfc(0.0), 1.0);
    EXPECT_EQ(fasterfc(26.0000001), 0.0);
    EXPECT_GT(fasterfc(26.0), 0.0);
    EXPECT_EQ(fasterfc(-5.6), 2.0);
    // x = -5.5 still goes through the formula: 2 - erfc(5.5), not the clamp.
    EXPECT_NE(fasterfc(-5.5), 2.0);
    // erfc(5.5) is about 7.4e-15, some 33 steps of a double just below 2, so a tolerance of 4 eps
    // still tells the formula from the clamp.
    EXPECT_NEAR(fasterfc(-5.5), 2.0 - std::erfc(5.5), 4 * eps);
    // b = 0.5 and b = 4 each sit in one branch: both neighbours agree with the library.
    for (const double x : {0.5, std::nextafter(0.5, 1.0), 4.0, std::nextafter(4.0, 0.0)})
        EXPECT_NEAR(fasterfc(x) / std::erfc(x), 1.0, 1e-14) << x;
    // The last x is 5.32, so -x stays inside the range where the formula applies and does not
    // reach the clamp below -5.5.
    for (double x = 0.51; x <= 5.5; x += 0.37)
        EXPECT_NEAR(fasterfc(-x) + fasterfc(x), 2.0, 4 * eps) << x;
}

TEST(Erfc, ThreeEntryPointsGiveTheSameValue) {
    for (const double x : {-5.5, -1.2, 0.0, 0.3, 0.5, 2.0, 4.0, 7.5, 26.0}) {
        // erfc is positive everywhere, so a -1 still here would show that erfcfun wrote nothing.
        double a = -1.0;
        erfcfun(x, a);
        EXPECT_EQ(a, fasterfc(x)) << x;
        EXPECT_EQ(::fasterfc(&x), fasterfc(x)) << x;
        double sw = 0, dsw = 0;
        get_ee_func(x, sw, dsw, 1);
        EXPECT_EQ(sw, fasterfc(x)) << x;
    }
}

TEST(GetEeFunc, SwitchesAndDerivatives) {
    const struct {
        const char* name;
        double x;
        int ee_type;
        double sw, dsw;
    } cases[] = {
        {"erfc at 0", 0.0, 1, 1.0, -2.0 / std::sqrt(M_PI)},
        {"erfc at 1", 1.0, 1, std::erfc(1.0), -2.0 / std::sqrt(M_PI) * std::exp(-1.0)},
        {"erfc clamped, slope underflows to -0", 30.0, 1, 0.0, -0.0},
        {"quadratic switch at 0", 0.0, 2, 1.0, -2.0},
        {"quadratic switch at 0.25", 0.25, 2, 0.5625, -1.5},
        {"quadratic switch at 1", 1.0, 2, 0.0, 0.0},
        {"other type leaves the outputs", 0.5, 3, 7.0, 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row with ee_type 3 expects exactly these start values back.
        double sw = 7.0, dsw = 8.0;
        get_ee_func(c.x, sw, dsw, c.ee_type);
        EXPECT_NEAR(sw, c.sw, 1e-15);
        EXPECT_NEAR(dsw, c.dsw, 1e-15);
    }
    // EXPECT_NEAR takes -0.0 and 0.0 as equal, so the sign needs its own check: exp(-900)
    // underflows to 0, and the negative factor in front turns it into -0.
    double sw = 1, dsw = 1;
    get_ee_func(30.0, sw, dsw, 1);
    EXPECT_TRUE(std::signbit(dsw));
}

} // namespace
