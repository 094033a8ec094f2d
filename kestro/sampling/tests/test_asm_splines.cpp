/*
 * Checks natural cubic splines against hand-worked coefficients, independent reference values and
 * known curves. What ties the routines together is the coefficient table: an interpolating or
 * least-squares routine fills it, and the evaluation, derivative and integration routines then
 * work from it without the original points. For one dimension it has one row per piece, stored by
 * columns: the left knot, then the cubic, quadratic, linear and constant coefficients in the
 * distance from that knot. The caller sizes the table beforehand, which for a fit also sets the
 * number of pieces. The tridiagonal and dense solvers are tested on their own.
 */
#include "kestro/sampling/asm_splines_utilities.h"

#include "lib/tests/unit_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sp = kestro::asm_splines_utilities;

namespace {

// Column-major (m x 5) row k (1-based).
std::vector<double> row(const std::vector<double>& coef, int k) {
    // The number of pieces, one less than the number of knots. With 2 pieces the quadratic
    // coefficient of row 2 is element 2 * 2 + 1 = 5.
    const std::size_t m = coef.size() / 5;
    std::vector<double> r;
    for (std::size_t c = 0; c < 5; ++c)
        r.push_back(coef[c * m + k - 1]);
    return r;
}

} // namespace

TEST(AsmSplines, ThreePointExampleAndItsEnds) {
    const std::vector<double> x{0, 1, 2}, y{0, 1, 0};
    std::vector<double> coef(10);
    sp::cubicsplines(x, y, coef);
    // The first piece is 1.5 t - 0.5 t^3, which reaches 1 at t = 1. The second is 1 - 1.5 d^2 +
    // 0.5 d^3 with d = t - 1, back to 0 at d = 1.
    const std::vector<std::vector<double>> want{{0, -0.5, 0, 1.5, 0}, {1, 0.5, -1.5, 0, 1}};
    for (int k = 1; k <= 2; ++k)
        for (int c = 0; c < 5; ++c)
            EXPECT_NEAR(row(coef, k)[c], want[k - 1][c], 1e-15) << "row " << k << " col " << c;
    EXPECT_EQ(sp::spline_min(coef), 0.0);
    // The table lists left knots only, so the upper end is not stored. It follows from the natural
    // end condition 2 b + 6 a d = 0: here d = 3 / 3 = 1, and 1 + 1 = 2.
    EXPECT_NEAR(sp::spline_max(coef), 2.0, 1e-15);
    // Outside the knots the value continues as a straight line with the end slope: 0 - 1.5 * 1 =
    // -1.5. The last cubic itself would give 1 - 6 + 4 = -1 at t = 3.
    EXPECT_NEAR(sp::spline_value(3, coef), -1.5, 1e-14);
    EXPECT_NEAR(sp::spline_value(-1, coef), -1.5, 1e-14);
    // Each piece contributes 0.75 - 0.125 = 0.625.
    EXPECT_NEAR(sp::spline_integrate(0, 2, coef), 1.25, 1e-14);
    // Beyond the last knot the derivative is the last cubic's: 2 b d + 3 a d^2 at d = 1.5.
    EXPECT_NEAR(sp::spline_der(2.5, coef), 2 * -1.5 * 1.5 + 3 * 0.5 * 2.25, 1e-14);
}

// Values and slopes of scipy 1.10.1 CubicSpline(x, y, bc_type="natural") on these points, and
// its integrate(0.2, 3.7).
TEST(AsmSplines, InterpolationMatchesAnIndependentNaturalSpline) {
    const std::vector<double> x{0.0, 0.7, 1.5, 2.1, 3.4, 4.0}, y{1.0, -0.3, 2.2, 0.9, -1.4, 0.5};
    std::vector<double> coef(25);
    sp::cubicsplines(x, y, coef);
    struct Case {
        double t, value, slope;
    };
    const Case cases[] = {{0.0, 1.0, -3.5006832442727043},
                          {0.35, -0.0814293516215848, -2.268027953925319},
                          {1.0, 0.5967024357969153, 3.994025168854249},
                          {1.9, 1.5980786058225012, -3.182265073138792},
                          {2.1, 0.9, -3.621653372461611},
                          {3.0, -1.5035915932926809, -0.9738979444587823},
                          {3.9, 0.10907988640218469, 3.866770594874636},
                          {4.0, 0.5, 3.9304164065299054}};
    for (const Case& c : cases) {
        EXPECT_NEAR(sp::spline_value(c.t, coef), c.value, 1e-12) << "t = " << c.t;
        EXPECT_NEAR(sp::spline_der(c.t, coef), c.slope, 1e-12) << "t = " << c.t;
    }
    EXPECT_NEAR(sp::spline_integrate(0.2, 3.7, coef), 0.3846511996661592, 1e-12);
    EXPECT_NEAR(sp::spline_max(coef), 4.0, 1e-12);
    // The integral over a sub-range inside one piece against a fine trapezoid sum.
    double trap = 0;
    // The step is 0.4 / 20000 = 2e-5, which makes the trapezoid error about 1.3e-11 times the
    // second derivative, well inside the tolerance. The range 1.6 to 2.0 lies between the knots
    // 1.5 and 2.1.
    const int steps = 20000;
    for (int i = 0; i < steps; ++i) {
        const double a = 1.6 + 0.4 * i / steps, b = 1.6 + 0.4 * (i + 1) / steps;
        trap += 0.5 * (b - a) * (sp::spline_value(a, coef) + sp::spline_value(b, coef));
    }
    EXPECT_NEAR(sp::spline_integrate(1.6, 2.0, coef), trap, 1e-9);
}

TEST(AsmSplines, SplineMatrixMapsValuesToSecondDerivatives) {
    std::vector<double> s(9);
    sp::splinematrix(s, 3, 1.0);
    // For three knots the middle second derivative is 1.5 (y0 - 2 y1 + y2) / h^2, which gives the
    // middle row. The end rows are zero because a natural spline has no curvature at its ends.
    const double want[3][3] = {{0, 0, 0}, {1.5, -3, 1.5}, {0, 0, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(s[j * 3 + i], want[i][j], 1e-13);
    // For more knots, S y equals the second derivatives of the interpolating spline.
    const int n = 7;
    const double h = 0.4;
    std::vector<double> sm(n * n), x(n), y(n), coef(5 * (n - 1));
    sp::splinematrix(sm, n, h);
    for (int i = 0; i < n; ++i)
        x[i] = 1 + i * h, y[i] = std::cos(3 * x[i]) + x[i];
    sp::cubicsplines(x, y, coef);
    // Interior knots only. Row i + 1 of the table starts at knot i, where the second derivative is
    // twice the quadratic coefficient.
    for (int i = 1; i < n - 1; ++i) {
        double mi = 0;
        for (int l = 0; l < n; ++l)
            mi += sm[l * n + i] * y[l];
        EXPECT_NEAR(mi, 2 * row(coef, i + 1)[2], 1e-11) << "knot " << i + 1;
    }
}

// scipy/numpy least squares on the natural spline basis of 5 uniform knots over [0, 5]
// (numpy 1.24.2 lstsq, scipy 1.10.1 CubicSpline of unit vectors), values of the fitted spline.
TEST(AsmSplines, FitMatchesLeastSquaresOnTheNaturalBasis) {
    std::vector<double> u{0.0, 0.3, 0.55, 1.1, 1.4, 1.9, 2.3, 2.6, 3.2, 3.5, 3.9, 4.4, 5.0}, v;
    for (double t : u)
        v.push_back(std::sin(t) + 0.1 * t * t);
    // Twenty numbers are 4 rows, so the fit uses 5 evenly spaced knots over the range of u.
    std::vector<double> coef(20);
    sp::cubicsplinesfit(u, v, coef);
    const double cases[][2] = {{0.0, -0.000181416624581862}, {0.8, 0.7769746827662842},
                               {2.0, 1.3168280245940802},    {3.3, 0.8999017671637342},
                               {4.7, 1.2674632374186092},    {5.0, 1.507114529446011}};
    for (const auto& c : cases)
        EXPECT_NEAR(sp::spline_value(c[0], coef), c[1], 1e-12) << c[0];
    EXPECT_NEAR(sp::spline_max(coef), 5.0, 1e-12);
}

// The abscissae are deliberately out of order, as a fit must not need sorted data. A line has no
// curvature, so it is reproduced exactly whatever the number of pieces.
TEST(AsmSplines, FitOfCollinearDataIsTheLine) {
    std::vector<double> u{2.0, 0.5, 1.3, 3.0, 2.2, 0.9}, v;
    for (double t : u)
        v.push_back(0.75 * t - 2);
    for (std::size_t rows : {1u, 3u}) {
        std::vector<double> coef(5 * rows);
        sp::cubicsplinesfit(u, v, coef);
        for (std::size_t k = 1; k <= rows; ++k) {
            const auto r = row(coef, static_cast<int>(k));
            EXPECT_NEAR(r[1], 0, 1e-12);
            EXPECT_NEAR(r[2], 0, 1e-12);
            EXPECT_NEAR(r[3], 0.75, 1e-12) << rows << " rows";
            EXPECT_NEAR(r[4], 0.75 * r[0] - 2, 1e-12);
        }
        // Both 4.0 and 0.0 lie outside the data range 0.5 to 3.0, so this tests the straight
        // continuation: 0.75 * 4 - 2 = 1.
        EXPECT_NEAR(sp::spline_value(4.0, coef), 1.0, 1e-12) << rows << " rows";
        EXPECT_NEAR(sp::spline_value(0.0, coef), -2.0, 1e-12) << rows << " rows";
    }
}

TEST(AsmSplines, CurveInTwoDimensions) {
    // A quarter circle sampled at 9 angles; the curve's speed is close to the radius.
    const int n = 9;
    // The points are stored one after another, x then y, so point 3 is y[6] and y[7].
    std::vector<double> t(n), y(2 * n);
    for (int k = 0; k < n; ++k) {
        t[k] = k * (M_PI / 2) / (n - 1);
        y[2 * k] = 2 * std::cos(t[k]);
        y[2 * k + 1] = 2 * std::sin(t[k]);
    }
    std::vector<double> coef(2 * 5 * (n - 1)), v(2), d(2);
    sp::cubicsplinesnd(t, y, coef);
    sp::spline_value_nd(v, t[3], coef);
    EXPECT_NEAR(v[0], y[6], 1e-14);
    EXPECT_NEAR(v[1], y[7], 1e-14);
    sp::spline_der_nd(d, 0.7, coef);
    EXPECT_NEAR(sp::spline_grad_mod_nd(0.7, coef, 2), std::hypot(d[0], d[1]), 1e-15);
    // The exact curve has speed 2. The spline only comes close, because it is forced to zero
    // curvature at its ends and the circle is not.
    EXPECT_NEAR(sp::spline_grad_mod_nd(0.7, coef, 2), 2.0, 1e-3);
    std::vector<double> fit(2 * 5 * 4);
    sp::cubicsplinesfitnd(t, y, fit);
    sp::spline_value_nd(v, 0.7, fit);
    // The fit has 4 pieces for 9 points and need not pass through any of them, so only the radius
    // is compared, and more loosely.
    EXPECT_NEAR(std::hypot(v[0], v[1]), 2.0, 1e-2);
}

TEST(AsmSplines, ThomasAndSolveAgreeWithAKnownSolution) {
    // Tridiagonal and dense forms of one system with solution (1, -2, 3, 0.5).
    const std::vector<double> sol{1, -2, 3, 0.5};
    // b is the diagonal, a[i] the element left of it in row i and c[i] the one right of it. a[0]
    // belongs to no column and is just a placeholder, while c has one element fewer.
    std::vector<double> b{4, 5, 6, 7}, a{0, 1, -1, 2}, c{2, 0.5, 1}, d(4), x(4);
    std::vector<double> dense(16, 0.0);
    for (int i = 0; i < 4; ++i) {
        dense[i * 4 + i] = b[i];
        if (i > 0)
            dense[(i - 1) * 4 + i] = a[i];
        if (i < 3)
            dense[(i + 1) * 4 + i] = c[i];
    }
    // Forms the right-hand side from the known solution; row 0, for example, is 4 * 1 + 2 * -2 =
    // 0.
    for (int i = 0; i < 4; ++i) {
        d[i] = 0;
        for (int j = 0; j < 4; ++j)
            d[i] += dense[j * 4 + i] * sol[j];
    }
    const std::vector<double> rhs = d;
    sp::solve(4, dense, rhs, x);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[i], sol[i], 1e-14);
    sp::thomas(x, 4, b, a, c, d);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[i], sol[i], 1e-14);
}

TEST(AsmSplines, RefusalsNameTheRoutineAndEndWithStatusOne) {
    const std::vector<double> x{0, 1, 2}, y{0, 1, 0};
    std::vector<double> coef(10);
    sp::cubicsplines(x, y, coef);
    struct Case {
        const char* message;
        void (*call)();
    };
    // The calls are plain function pointers, so the lambdas cannot capture and each one builds its
    // own input. The matrix of ones is singular: elimination leaves a zero second pivot. Seven
    // coefficients are not a whole number of rows of 5.
    const Case cases[] = {
        {"cubicsplines: needs at least 3 points",
         [] {
             std::vector<double> c(5);
             sp::cubicsplines(std::vector<double>{0, 1}, std::vector<double>{0, 1}, c);
         }},
        {"spline_integrate: t1 > t2",
         [] {
             std::vector<double> c(10);
             sp::cubicsplines(std::vector<double>{0, 1, 2}, std::vector<double>{0, 1, 0}, c);
             sp::spline_integrate(1.5, 0.5, c);
         }},
        {"dgetrf in solve failed:",
         [] {
             std::vector<double> a(4, 1.0), b{1, 1}, out(2);
             sp::solve(2, a, b, out);
         }},
        {"dgetrf in solve failed:",
         [] { // two distinct abscissae cannot fix three knot values
             std::vector<double> c(10);
             sp::cubicsplinesfit(std::vector<double>{0, 0, 1}, std::vector<double>{1, 2, 3}, c);
         }},
        {"spline_value: coefficient table size",
         [] { sp::spline_value(0, std::vector<double>(7)); }},
    };
    for (const Case& c : cases) {
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of(c.call), 1) << c.message;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    }
    // Runs the first refusal in a child process and checks the exit status that the process really
    // ends with.
    EXPECT_EXIT(cases[0].call(), ::testing::ExitedWithCode(1), "");
    // Below the first knot the piece searches stay on the first piece.
    EXPECT_NEAR(sp::spline_der(-1, coef), 1.5 + 3 * -0.5, 1e-15);
    // Below the first knot the integral uses the first cubic, not the straight line of
    // spline_value: 0.75 t^2 - 0.125 t^4 from -1 to 0 is -0.625, where the line would give -0.75.
    EXPECT_NEAR(sp::spline_integrate(-1, 0, coef), -0.625, 1e-14);
}
