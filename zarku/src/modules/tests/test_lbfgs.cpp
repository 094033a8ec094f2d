/*
 * Tests a limited-memory BFGS minimiser that never calls the objective itself. The caller
 * evaluates f and the gradient, calls lbfgs, and as long as iflag comes back as 1 evaluates again
 * at the x that was overwritten in place; 0 means converged and a negative value is an error. Some
 * tests step through this exchange by hand to compare single trial points with closed formulas,
 * others let the fixture's minimise run it to the end. The settings and output channels sit in the
 * global lb3, which the fixture saves and restores around each test.
 */
#include "zarku/src/modules/lbfgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace lb = zarku::lbfgs;
namespace units = kestro::units;
using kestro::testing::slurp;

namespace {

using Objective = std::function<double(const std::vector<double>&, std::vector<double>&)>;

// f = 1/2 sum a_i x_i^2.
Objective quadratic(std::vector<double> a) {
    // The coefficients are captured by value because the returned function outlives the parameter.
    // It overwrites g, which must already have the length of x.
    return [a](const std::vector<double>& x, std::vector<double>& g) {
        double f = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            g[i] = a[i] * x[i];
            f += 0.5 * a[i] * x[i] * x[i];
        }
        return f;
    };
}

// Extended Rosenbrock: pairs (x1, x2), (x3, x4), ...
double rosenbrock(const std::vector<double>& x, std::vector<double>& g) {
    double f = 0.0;
    // Stops before an unpaired last element, whose gradient entry would stay unset, so x should
    // have even length. At (-1.2, 1) t is -0.44 and u is 2.2, which gives f = 19.36 + 4.84 = 24.2
    // and the gradient (-215.6, -88).
    for (std::size_t i = 0; i + 1 < x.size(); i += 2) {
        const double t = x[i + 1] - x[i] * x[i], u = 1.0 - x[i];
        f += 100.0 * t * t + u * u;
        g[i] = -400.0 * x[i] * t - 2.0 * u;
        g[i + 1] = 200.0 * t;
    }
    return f;
}

// Captures what the minimiser writes to its two channels, one file each.
class Lbfgs : public kestro::testing::Temp_dir_test {
protected:
    void SetUp() override {
        Temp_dir_test::SetUp();
        // Saved before the opens: if one of them fails, SetUp returns early but TearDown still
        // runs and copies this value back.
        saved = lb::lb3;
        ASSERT_TRUE(units::open(out_unit, path("out"), units::Status::replace,
                                units::Form::formatted, units::Position::rewind));
        ASSERT_TRUE(units::open(err_unit, path("err"), units::Status::replace,
                                units::Form::formatted, units::Position::rewind));
        lb::lb3.out_unit = out_unit;
        lb::lb3.err_unit = err_unit;
    }
    void TearDown() override {
        // Needed because tests change lb3 and the minimiser itself can write to it, as it does
        // with gtol; the next test would inherit that.
        lb::lb3 = saved;
        Temp_dir_test::TearDown();
    }
    std::string out() {
        units::flush(out_unit);
        return slurp(path("out"));
    }
    std::string err() {
        units::flush(err_unit);
        return slurp(path("err"));
    }

    struct Run {
        std::vector<double> x;
        double f = 0.0;
        int iflag = 0;
        // Counts from 1 for the evaluation at the starting point, made before the first call.
        int evaluations = 1;
    };
    // Drives the protocol to the end (or `limit` evaluations).
    Run minimise(const Objective& fun, std::vector<double> x0, int m, double tol,
                 lb::Print_control print = {-1, 0}, int limit = 2000) {
        const int n = static_cast<int>(x0.size());
        Run r;
        r.x = std::move(x0);
        // The workspace is n(2m + 1) + 2m doubles, 32 for n = 2 and m = 5; the tests that call
        // lbfgs directly spell out the same size, as in 2 * 11 + 10. It carries the stored pairs
        // from call to call, so it must live as long as the run.
        std::vector<double> g(n), diag(n), work(n * (2 * m + 1) + 2 * m);
        r.f = fun(r.x, g);
        // Zero starts a new minimisation; after that the value has to be handed back as the last
        // call left it.
        r.iflag = 0;
        do {
            lb::lbfgs(n, m, r.x.data(), r.f, g.data(), false, diag.data(), print, tol, 1e-16,
                      work.data(), r.iflag);
            // Only a 1 asks for another evaluation. On 0 or an error the loop ends with x as the
            // minimiser left it, and a run cut off by the limit is recognised by an iflag still at
            // 1.
            if (r.iflag == 1) {
                r.f = fun(r.x, g);
                ++r.evaluations;
            }
        } while (r.iflag == 1 && r.evaluations < limit);
        return r;
    }

    static constexpr int out_unit = 61, err_unit = 62;
    lb::Lb3 saved;
};

} // namespace

TEST_F(Lbfgs, FirstTrialStepHasUnitLength) {
    const Objective fun = quadratic({1.0, 4.0, 9.0});
    std::vector<double> x = {1.0, -2.0, 0.5}, g(3), diag(3), work(3 * 11 + 10);
    // The call replaces x by the trial point, so the starting point and its gradient are kept for
    // the comparison.
    const std::vector<double> x0 = x;
    double f = fun(x, g);
    const std::vector<double> g0 = g;
    const double gnorm = std::sqrt(g0[0] * g0[0] + g0[1] * g0[1] + g0[2] * g0[2]);
    int iflag = 0;
    lb::lbfgs(3, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-8, 1e-16, work.data(),
              iflag);
    ASSERT_EQ(iflag, 1);
    // With no curvature known yet, the step is the steepest descent direction scaled to length 1.
    // Here g0 is (1, -8, 4.5) with norm about 9.233, so x[0] moves from 1 to about 0.892.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], x0[i] - g0[i] / gnorm, 1e-15);
}

// From the second iteration on the first trial is the full quasi-Newton step of the BFGS update
// of gamma I, gamma = y.s / y.y, built here from the explicit matrix.
TEST_F(Lbfgs, SecondIterationTakesTheQuasiNewtonStep) {
    const Objective fun = quadratic({1.0, 4.0});
    std::vector<double> x = {1.0, 1.0}, g(2), diag(2), work(2 * 11 + 10);
    double f = fun(x, g);
    // The two points and their gradients are copied as they appear, because s and y are
    // differences between iterates and x and g are overwritten.
    std::vector<std::vector<double>> points = {x}, grads = {g};
    int iflag = 0;
    lb::lbfgs(2, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-10, 1e-16, work.data(),
              iflag);
    ASSERT_EQ(iflag, 1);
    f = fun(x, g);
    points.push_back(x);
    grads.push_back(g);
    // This call receives f and the gradient at the first trial point, accepts it, forms the new
    // direction and returns with the next trial already in x.
    lb::lbfgs(2, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-10, 1e-16, work.data(),
              iflag);
    ASSERT_EQ(iflag, 1); // the first trial was accepted; this is the second iteration's trial

    const double s[2] = {points[1][0] - points[0][0], points[1][1] - points[0][1]};
    const double y[2] = {grads[1][0] - grads[0][0], grads[1][1] - grads[0][1]};
    const double ys = s[0] * y[0] + s[1] * y[1], yy = y[0] * y[0] + y[1] * y[1];
    // From (1, 1) the gradient is (1, 4), so s = -(1, 4)/sqrt(17) and y = -(1, 16)/sqrt(17). That
    // makes ys = 65/17, yy = 257/17 and gamma = 65/257, about 0.253.
    const double gamma = ys / yy, rho = 1.0 / ys;
    // H = (I - rho s y^T) gamma (I - rho y s^T) + rho s s^T
    double h[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            double v = 0.0;
            // The middle matrix is gamma times the identity, so the triple product shrinks to one
            // sum over k. The comparisons i == k and k == j supply the 1 or 0 of the identity.
            for (int k = 0; k < 2; ++k) {
                const double left = (i == k) - rho * s[i] * y[k];
                const double right = (k == j) - rho * y[k] * s[j];
                v += left * gamma * right;
            }
            h[i][j] = v + rho * s[i] * s[j];
        }
    for (int i = 0; i < 2; ++i) {
        // The step is -H times the gradient at the second point, taken at full length: a step
        // length other than 1 would show up as a difference.
        const double step = -(h[i][0] * grads[1][0] + h[i][1] * grads[1][1]);
        EXPECT_NEAR(x[i], points[1][i] + step, 1e-14);
    }
}

TEST_F(Lbfgs, ConvergesOnQuadraticAndRosenbrock) {
    struct Case {
        const char* name;
        Objective fun;
        std::vector<double> x0, xmin;
        int m;
        // tol bounds the gradient and xtol the distance to the minimum, which differ by the
        // curvature. In the first case the smallest coefficient is 0.5, so a gradient of 1e-10
        // still allows an error of 2e-10 in x, within the 1e-9 asked for.
        double tol, xtol;
    };
    const Case cases[] = {
        {"quadratic n=6",
         quadratic({1, 3, 10, 30, 100, 0.5}),
         {1, -1, 2, -2, 0.5, 3},
         {0, 0, 0, 0, 0, 0},
         5,
         1e-10,
         1e-9},
        {"quadratic, one stored pair", quadratic({1, 10}), {3, 1}, {0, 0}, 1, 1e-10, 1e-9},
        {"Rosenbrock", rosenbrock, {-1.2, 1.0}, {1.0, 1.0}, 5, 1e-8, 1e-6},
        {"extended Rosenbrock n=8",
         rosenbrock,
         {-1.2, 1, -1.2, 1, -1.2, 1, -1.2, 1},
         std::vector<double>(8, 1.0),
         7,
         1e-8,
         1e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run r = minimise(c.fun, c.x0, c.m, c.tol);
        // Also rules out a run stopped by the evaluation limit, which would leave 1.
        ASSERT_EQ(r.iflag, 0) << err();
        for (std::size_t i = 0; i < r.x.size(); ++i)
            EXPECT_NEAR(r.x[i], c.xmin[i], c.xtol);
        // Converged means |g| <= tol max(1, |x|) at the returned point.
        std::vector<double> g(r.x.size());
        c.fun(r.x, g);
        double g2 = 0, x2 = 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            g2 += g[i] * g[i];
            x2 += r.x[i] * r.x[i];
        }
        EXPECT_LE(std::sqrt(g2), c.tol * std::max(1.0, std::sqrt(x2)));
    }
    EXPECT_EQ(err(), "");
}

TEST_F(Lbfgs, ProgressReport) {
    // Identity Hessian from (0.6, 0.8): |g| = 1, the first trial lands on the minimum.
    Run r = minimise(quadratic({1.0, 1.0}), {0.6, 0.8}, 5, 1e-5, {0, 0});
    ASSERT_EQ(r.iflag, 0);
    // One evaluation at the start and one at the trial point, the same 2 that the report shows
    // under NFN. The initial F is 0.5 * (0.36 + 0.64) = 0.5, printed with a Fortran D exponent.
    EXPECT_EQ(r.evaluations, 2);
    const std::string stars(49, '*');
    EXPECT_EQ(out(), stars +
                         "\n"
                         "  N=    2   NUMBER OF CORRECTIONS= 5\n"
                         "       INITIAL VALUES\n"
                         " F=  5.000D-01   GNORM=  1.000D+00\n" +
                         stars +
                         "\n"
                         "\n"
                         "   I   NFN    FUNC        GNORM       STEPLENGTH\n"
                         "\n"
                         "   1    2     0.000D+00   0.000D+00   1.000D+00  \n"
                         "\n"
                         " THE MINIMIZATION TERMINATED WITHOUT DETECTING ERRORS.\n"
                         " IFLAG = 0\n");
}

TEST_F(Lbfgs, FailureCodes) {
    std::vector<double> x = {1.0, 2.0}, g = {1.0, 1.0}, diag = {1.0, 1.0}, work(2 * 11 + 10);
    double f = 1.0;
    int iflag = 0;
    lb::lbfgs(0, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16, work.data(),
              iflag);
    EXPECT_EQ(iflag, -3);
    // iflag still holds -3 from the call before; a negative value on entry begins a new run, so
    // the parameters are checked again.
    lb::lbfgs(2, 0, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16, work.data(),
              iflag);
    EXPECT_EQ(iflag, -3);
    const std::string minus3 = "\n IFLAG= -3\n IMPROPER INPUT PARAMETERS (N OR M ARE NOT "
                               "POSITIVE)\n";
    // The error file grows over the whole test, so later checks first skip the text that is
    // already there.
    EXPECT_EQ(err(), minus3 + minus3);

    // With the flag set to true the caller supplies the diagonal and its entries are checked. Zero
    // is refused like a negative value, and the first offender is named, counted from 1: the
    // third, not the fourth.
    std::vector<double> bad = {2.0, 1.0, 0.0, -1.0};
    std::vector<double> x4(4, 1.0), g4(4, 1.0), w4(4 * 11 + 10);
    iflag = 0;
    lb::lbfgs(4, 5, x4.data(), f, g4.data(), true, bad.data(), {-1, 0}, 1e-5, 1e-16, w4.data(),
              iflag);
    EXPECT_EQ(iflag, -2);
    EXPECT_EQ(err().substr(2 * minus3.size()),
              "\n IFLAG= -2\n THE    3-TH DIAGONAL ELEMENT OF THE\n INVERSE HESSIAN "
              "APPROXIMATION IS NOT POSITIVE\n");

    // A zero gradient gives no descent direction: the line search stops with info 0.
    const std::size_t before = err().size();
    g = {0.0, 0.0};
    iflag = 0;
    lb::lbfgs(2, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16, work.data(),
              iflag);
    // A gradient of zero at the starting point ends as a failed line search, not as convergence
    // with 0.
    EXPECT_EQ(iflag, -1);
    EXPECT_EQ(err().substr(before),
              "\n  THE SEARCH DIRECTION IS NOT A DESCENT DIRECTION\n"
              "\n IFLAG= -1 \n LINE SEARCH FAILED. SEE DOCUMENTATION OF ROUTINE MCSRCH\n"
              " ERROR RETURN OF LINE SEARCH: INFO=  0\n"
              " POSSIBLE CAUSES: FUNCTION OR GRADIENT ARE INCORRECT\n"
              " OR INCORRECT TOLERANCES\n");

    // With error messages off (err_unit < 0) only the descent message is written, to unit 6.
    lb::lb3.err_unit = -1;
    iflag = 0;
    // err() reads the fixture's own unit, not the one named in lb3, so it still shows whether
    // anything was added.
    const std::size_t quiet = err().size();
    lb::lbfgs(2, 5, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16, work.data(),
              iflag);
    EXPECT_EQ(iflag, -1);
    EXPECT_EQ(err().size(), quiet);
}

TEST_F(Lbfgs, WrongGradientFailsAndTheNextCallStartsAfresh) {
    // f grows along the search direction that the (wrong) gradient asks for.
    std::vector<double> x = {0.0, 0.0}, g = {1.0, 0.0}, diag(2), work(2 * 11 + 10);
    double f = 0.0;
    int iflag = 0, calls = 0;
    // The search moves along -g, towards negative x[0]: the first trial at x[0] = -1 already gives
    // f = 1, above the starting 0. No step length can lower f, so the line search has to give up;
    // the cap on calls keeps a minimiser that does not from looping forever.
    do {
        lb::lbfgs(2, 3, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16,
                  work.data(), iflag);
        f = -x[0]; // increases as x[0] decreases
        g = {1.0, 0.0};
        ++calls;
    } while (iflag == 1 && calls < 100);
    EXPECT_EQ(iflag, -1);
    EXPECT_NE(err().find(" ERROR RETURN OF LINE SEARCH: INFO= "), std::string::npos);

    // Calling again with the error code still in iflag re-initialises.
    x = {1.0, 1.0};
    g = {3.0, 4.0};
    f = 1.0;
    lb::lbfgs(2, 3, x.data(), f, g.data(), false, diag.data(), {-1, 0}, 1e-5, 1e-16, work.data(),
              iflag);
    ASSERT_EQ(iflag, 1);
    // The gradient (3, 4) has norm 5, so the unit step is (0.6, 0.8), the same first step as in a
    // fresh run and with nothing left over from the failed one.
    EXPECT_NEAR(x[0], 1.0 - 0.6, 1e-15);
    EXPECT_NEAR(x[1], 1.0 - 0.8, 1e-15);
}

TEST_F(Lbfgs, SmallGtolIsResetOnce) {
    lb::lb3.gtol = 1e-5;
    Run r = minimise(quadratic({1.0, 2.0}), {1.0, 1.0}, 3, 1e-8);
    EXPECT_EQ(r.iflag, 0);
    // The replacement is written into the global itself. The second run therefore finds 0.9, and
    // the error text stays at one message.
    EXPECT_EQ(lb::lb3.gtol, 0.9);
    const std::string message =
        "\n  GTOL IS LESS THAN OR EQUAL TO 1.D-04\n IT HAS BEEN RESET TO 9.D-01\n";
    EXPECT_EQ(err(), message);
    minimise(quadratic({1.0, 2.0}), {1.0, 1.0}, 3, 1e-8);
    EXPECT_EQ(err(), message);
}

TEST(LbfgsKernels, StridedDotAndAxpy) {
    const double a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40};
    EXPECT_EQ(lb::lbfgs_ddot(4, a, 1, b, 1), 300.0);
    // Stride 2 picks a[0] and a[2], giving 10 + 60 = 70.
    EXPECT_EQ(lb::lbfgs_ddot(2, a, 2, b, 1), 1 * 10 + 3 * 20);
    // Negative stride walks a backwards: a(3), a(1) against b(1), b(2).
    EXPECT_EQ(lb::lbfgs_ddot(2, a, -2, b, 1), 3 * 10 + 1 * 20);
    EXPECT_EQ(lb::lbfgs_ddot(0, a, 1, b, 1), 0.0);
    double y[4] = {1, 1, 1, 1};
    // Leaves y as {3, 5, 7, 9}; the call with factor 0 after it must not change that.
    lb::lbfgs_daxpy(4, 2.0, a, 1, y, 1);
    EXPECT_EQ(y[3], 9.0);
    lb::lbfgs_daxpy(4, 0.0, a, 1, y, 1);
    EXPECT_EQ(y[0], 3.0);
    // The negative stride starts at y[1], so 5 + 1 = 6 ends there and 3 + 2 = 5 in y[0].
    lb::lbfgs_daxpy(2, 1.0, a, 1, y, -1); // y(2) += a(1), y(1) += a(2)
    EXPECT_EQ(y[0], 5.0);
    EXPECT_EQ(y[1], 6.0);
}
