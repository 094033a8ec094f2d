// XMIN through its request loop: a quadratic bowl and the Rosenbrock valley with every method,
// the iteration limit, a line search that cannot succeed, bad arguments and the failure hook.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drive.h"

namespace {

using qltmin_test::Function;
using qltmin_test::xmin;

// Sum of c_i (x_i - i)^2 with stiffnesses over three decades.
double bowl(const std::vector<double>& x, std::vector<double>& g) {
    double e = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // For six coordinates the exponents are 0, 0.6, 1.2 and so on up to 3, so the stiffness
        // runs from 1 to 1000. At least two coordinates are needed, or the division is 0 / 0.
        const double c = std::pow(10.0, 3.0 * static_cast<double>(i) / (x.size() - 1));
        e += c * (x[i] - i) * (x[i] - i);
        g[i] = 2 * c * (x[i] - i);
    }
    return e;
}

// (x1 - 1)^2 + 100 (x2 - x1^2)^2, the third coordinate untouched.
double rosenbrock(const std::vector<double>& x, std::vector<double>& g) {
    const double a = x[0] - 1, b = x[1] - x[0] * x[0];
    g[0] = 2 * a - 400 * x[0] * b;
    g[1] = 200 * b;
    // A zero component here lets a test demand that the third coordinate stays exactly as given.
    g[2] = 0;
    return a * a + 100 * b * b;
}

// Evaluates the gradient afresh at the final point, independent of the value the library reports.
double rms_of(const Function& f, const std::vector<double>& x) {
    std::vector<double> g(x.size());
    f(x, g);
    double s = 0;
    for (const double v : g)
        s += v * v;
    return std::sqrt(s / x.size());
}

// One parameter set: the test name's suffix, the method code and the number of pairs. Depth 0 is
// valid only with code 1.
struct Method {
    const char* name;
    int code;
    int depth;
};

class Xmin_methods : public ::testing::TestWithParam<Method> {};

TEST_P(Xmin_methods, BowlReachesItsMinimum) {
    std::vector<double> x(6, 0.0);
    const auto r = xmin(bowl, x, GetParam().code, GetParam().depth, 1e-6, 5000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.requests.front(), 4); // the start is evaluated with a fresh list
    EXPECT_EQ(r.requests.back(), 0);
    EXPECT_LT(rms_of(bowl, x), 1e-6);
    // The reported value must belong to the coordinates handed back, not to some other trial.
    EXPECT_NEAR(r.rms, rms_of(bowl, x), 1e-15);
    // The softest coordinate has gradient 2 (x - i). An RMS below 1e-6 over six values bounds it
    // by about 2.4e-6, hence the error by 1.2e-6, well inside 1e-5.
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], double(i), 1e-5);
}

TEST_P(Xmin_methods, RosenbrockReachesOneOne) {
    std::vector<double> x = {-1.2, 1.0, 0.5};
    const auto r = xmin(rosenbrock, x, GetParam().code, GetParam().depth, 1e-7, 100000);
    ASSERT_EQ(r.status, 0);
    EXPECT_LT(rms_of(rosenbrock, x), 1e-7);
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
    EXPECT_EQ(x[2], 0.5);
    // The iteration number counts accepted steps from 1.
    EXPECT_GE(r.evaluations, r.iteration);
}

// The last argument names each instance after its method instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Codes, Xmin_methods,
                         ::testing::Values(Method{"PolakRibiere", 1, 0}, Method{"Lbfgs", 2, 3},
                                           Method{"LbfgsDepthOne", 2, 1}, Method{"Code3", 3, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Xmin, IterationLimitEndsWithoutFailure) {
    std::vector<double> x = {-1.2, 1.0, 0.0};
    const auto r = xmin(rosenbrock, x, 2, 3, 1e-12, 4);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.requests.back(), 0);
    // Four accepted steps, reported as 5 because the number starts at 1.
    EXPECT_EQ(r.iteration, 5);
    std::vector<double> y = {-1.2, 1.0, 0.0};
    // With a limit of 0 only the start is evaluated.
    EXPECT_EQ(xmin(rosenbrock, y, 1, 0, 1e-12, 0).evaluations, 1);
}

TEST(Xmin, ConvergedStartIsOneEvaluation) {
    std::vector<double> x = {0, 1, 2, 3, 4, 5};
    // The start is the exact minimum, so its zero gradient ends the run before a direction is
    // chosen.
    const auto r = xmin(bowl, x, 1, 0, 1e-3, 100);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.evaluations, 1);
    EXPECT_EQ(r.requests, (std::vector<std::int32_t>{4, 0}));
}

TEST(Xmin, GradientThatNeverDescendsFailsTheLineSearch) {
    // The energy rises along the reported downhill direction.
    const Function wrong = [](const std::vector<double>& x, std::vector<double>& g) {
        double e = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            e += x[i] * x[i];
            // The sign is reversed, so the step against this gradient leads uphill.
            g[i] = -2 * x[i];
        }
        return e;
    };
    std::vector<double> x = {1, 2, 3};
    const std::vector<double> start = x;
    // The first trial moves the third coordinate from 3 to about 3.2 and lifts the energy from 14
    // to about 15.9. Shorter steps still rise, so the trials run out.
    const auto r = xmin(wrong, x, 2, 3, 1e-6, 100);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(x, start); // left at the last accepted point
}

TEST(Xmin, NonFiniteEnergyAndBadArgumentsFail) {
    const Function nan = [](const std::vector<double>&, std::vector<double>& g) {
        // A finite gradient, so the energy alone causes the failure.
        g.assign(g.size(), 0.0);
        return std::nan("");
    };
    std::vector<double> x = {1, 2, 3};
    EXPECT_EQ(xmin(nan, x, 1, 0, 1e-3, 10).status, -3);
    // In turn: codes below and above the range, limited-memory BFGS without pairs, and a negative
    // iteration limit.
    for (const auto& [method, depth, maxcyc] :
         {std::tuple{0, 3, 10}, std::tuple{4, 3, 10}, std::tuple{2, 0, 10}, std::tuple{1, 0, -1}})
        EXPECT_EQ(xmin(bowl, x, method, depth, 1e-3, maxcyc).status, -2);
    // No coordinates means zero atoms, which is refused before any evaluation.
    std::vector<double> none;
    EXPECT_EQ(xmin(bowl, none, 1, 0, 1e-3, 10).status, -2);
}

TEST(Xmin, HookFailsTheNextCall) {
    std::vector<double> x(6, 0.0);
    qltmin_fail_next(1, -2);
    const auto r = xmin(bowl, x, 2, 3, 1e-6, 100);
    EXPECT_EQ(r.status, -2);
    // The first call already ends the run, before the start is evaluated.
    EXPECT_EQ(r.evaluations, 0);
    EXPECT_EQ(xmin(bowl, x, 2, 3, 1e-6, 100).status, 0); // taken once
}

} // namespace
