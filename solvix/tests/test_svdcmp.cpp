// Singular value decompositions and the small vector and matrix utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/miniop.h"
#include "solvix/svdcmp.h"

namespace {

using namespace kestro;
using kestro::testing::Unit_capture;

using Matrix = std::vector<double>; // column-major

// Fills an m x n matrix with values between -1 and 1. The generator is passed by reference, so
// successive calls give different matrices while the fixed seeds keep the tests repeatable.
Matrix random_matrix(int m, int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Matrix a(static_cast<std::size_t>(m) * n);
    for (double& v : a)
        v = d(rng);
    return a;
}

// max |a - U diag(w) V^T| with U m x k (leading dimension ldu), V n x k (leading dimension ldv).
double reconstruction_error(const Matrix& a, int m, int n, const double* u, int ldu,
                            const double* w, int k, const double* v, int ldv) {
    double worst = 0;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            // Sums the k terms for one element. u and v step from column to column by their own
            // leading dimensions, while a is packed and steps by m.
            double s = 0;
            for (int l = 0; l < k; ++l)
                s += u[i + l * ldu] * w[l] * v[j + l * ldv];
            worst = std::max(worst, std::abs(s - a[i + static_cast<std::size_t>(j) * m]));
        }
    return worst;
}

TEST(Svdcmp, ReproducesRandomMatrices) {
    std::mt19937 rng(7);
    // Tall, square and wide shapes. A wide matrix such as 10 x 27 has at most 10 non-zero values,
    // so the rest of the 27 in w have to come out as zero within rounding.
    for (auto [m, n] : {std::pair{3, 2}, {2, 3}, {4, 4}, {10, 3}, {6, 9}, {10, 27}}) {
        SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
        const Matrix a = random_matrix(m, n, rng);
        // Physical sizes larger than the matrix, as callers pass them.
        const int mp = m + 2, np = n + 1;
        Matrix u(static_cast<std::size_t>(mp) * np, 0.0), v(static_cast<std::size_t>(np) * np);
        // The copy goes element by element because the column stride changes from m to mp. For the
        // 3 x 2 matrix, the top of the second column moves from index 3 to index 5.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i)
                u[i + static_cast<std::size_t>(j) * mp] = a[i + static_cast<std::size_t>(j) * m];
        std::vector<double> w(n);
        svdcmp(u, m, n, mp, np, w, v);
        // Non-negative values are all that is asked of w here; their order is left open.
        for (double x : w)
            EXPECT_GE(x, 0.0);
        EXPECT_LT(reconstruction_error(a, m, n, u.data(), mp, w.data(), n, v.data(), np), 1e-13);
    }
}

TEST(Svdcmp, SmallCases) {
    // svdcmp replaces its input with the left vectors, so id holds U afterwards. A pair of left
    // and right vectors may both change sign, which is why absolute values are compared.
    Matrix id = {1, 0, 0, 1}, v(4);
    std::vector<double> w(2);
    svdcmp(id, 2, 2, 2, 2, w, v);
    EXPECT_EQ(w, (std::vector<double>{1, 1}));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(id[k]), k == 0 || k == 3 ? 1.0 : 0.0, 1e-15);

    // Orthogonal columns of norms 3 and 4.
    const Matrix a = {3, 0, 0, 0, 0, 4};
    Matrix u = a, v2(4);
    svdcmp(u, 3, 2, 3, 2, w, v2);
    // Sorts a copy: w itself has to stay in step with the columns of u and v2 for the
    // reconstruction below.
    std::vector<double> sorted = w;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], 3.0, 1e-14);
    EXPECT_NEAR(sorted[1], 4.0, 1e-14);
    EXPECT_LT(reconstruction_error(a, 3, 2, u.data(), 3, w.data(), 2, v2.data(), 2), 1e-14);
}

TEST(Svbksb, LeastSquaresAndZeroedValues) {
    // An overdetermined full-rank system: x solves the normal equations.
    std::mt19937 rng(3);
    const Matrix a = random_matrix(6, 3, rng);
    // u is overwritten by the decomposition, while a is kept for checking the solution against the
    // original system.
    Matrix u = a, v(9);
    std::vector<double> w(3), b = {1, 2, 3, 4, 5, 6}, x(3);
    svdcmp(u, 6, 3, 6, 3, w, v);
    svbksb(u, w, v, 6, 3, 6, 3, b, x);
    for (int j = 0; j < 3; ++j) {
        // Six equations in three unknowns generally leave a residual. At the least-squares
        // solution it is orthogonal to the columns of a, and that is what g measures for column j.
        double g = 0; // (A^T (A x - b))_j
        for (int i = 0; i < 6; ++i) {
            double r = -b[i];
            for (int k = 0; k < 3; ++k)
                r += a[i + 6 * k] * x[k];
            g += a[i + 6 * j] * r;
        }
        EXPECT_NEAR(g, 0.0, 1e-12);
    }
    // A zeroed value: the minimum-norm solution lies in the span of the other right vectors.
    const std::size_t drop =
        static_cast<std::size_t>(std::min_element(w.begin(), w.end()) - w.begin());
    // The zero has to make svbksb leave this direction out; dividing by it would give an x that is
    // not finite.
    w[drop] = 0.0;
    svbksb(u, w, v, 6, 3, 6, 3, b, x);
    // Projects x on the dropped right vector, column drop of the 3 x 3 matrix v.
    double along = 0;
    for (int k = 0; k < 3; ++k)
        along += v[k + 3 * drop] * x[k];
    EXPECT_NEAR(along, 0.0, 1e-13);
}

TEST(Dsvdc, DecreasingValuesAndAllLeftVectors) {
    std::mt19937 rng(11);
    // With n = 10 rows, these widths give a tall, a square and a wide matrix.
    for (int p : {3, 10, 14}) {
        SCOPED_TRACE(p);
        const int n = 10;
        const Matrix a = random_matrix(n, p, rng);
        Matrix x = a, u(static_cast<std::size_t>(n) * n), v(static_cast<std::size_t>(p) * p);
        // s needs min(n + 1, p) places: for p = 14 that is 11, one more than the 10 values
        // compared below. The 9.0 in e and the -1 in info are there to be replaced, so a routine
        // that left them alone would fail.
        std::vector<double> s(std::min(n + 1, p)), e(p, 9.0), work(n);
        std::int32_t info = -1;
        dsvdc(x, n, n, p, s, e, u, n, v, p, work, 11, info);
        EXPECT_EQ(info, 0);
        const int k = std::min(n, p);
        for (int j = 1; j < k; ++j)
            EXPECT_GE(s[j - 1], s[j]);
        EXPECT_EQ(e, std::vector<double>(p, 0.0));
        EXPECT_LT(reconstruction_error(a, n, p, u.data(), n, s.data(), k, v.data(), p), 1e-13);
        // All ten left vectors are orthonormal.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // For p = 3 the reconstruction uses three columns of u. The other seven complete
                // the basis and are tested here alone.
                double d = 0;
                for (int r = 0; r < n; ++r)
                    d += u[r + n * i] * u[r + n * j];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-13);
            }
    }
}

TEST(Pythag, WithoutOverflow) {
    EXPECT_EQ(pythag(3, 4), 5.0);
    EXPECT_EQ(pythag(0, 0), 0.0);
    // The square of 1e200 would overflow a double, though the result, about 1.41e200, fits.
    // Dividing by 1e200 lets the tolerance be a relative one.
    EXPECT_NEAR(pythag(1e200, 1e200) / 1e200, std::sqrt(2.0), 1e-15);
    EXPECT_EQ(pythag(-5, 12), 13.0);
}

TEST(Miniop, VectorAndMatrixUtilities) {
    double d = 0;
    miniop::distan(1, 2, 3, 4, 6, 3, d);
    EXPECT_EQ(d, 5.0);
    EXPECT_EQ(miniop::fmax(1, 2), 2.0);
    EXPECT_EQ(miniop::fmin(1, 2), 1.0);
    // A NaN as the second argument has to lose to the number.
    EXPECT_EQ(miniop::fmax(3, NAN), 3.0);

    std::vector<double> a = {3, 1, 2}, p(3);
    // sortin sorts a in place and writes to p where each value stood, counted from 1: the
    // smallest, 1, was second, 2 was third and 3 was first.
    miniop::sortin(3, a, p);
    EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(p, (std::vector<double>{2, 3, 1}));
    std::vector<double> one = {5}, p1(1);
    miniop::sortin(1, one, p1);
    EXPECT_EQ(p1[0], 1.0);
    std::vector<double> equal = {2, 2}, pe(2);
    miniop::sortin(2, equal, pe);
    EXPECT_EQ(pe, (std::vector<double>{2, 1})); // equal values are exchanged

    const std::vector<double> v = {3, 4};
    EXPECT_EQ(miniop::dotpro(2, v, v), 25.0);
    EXPECT_NEAR(miniop::cosin(2, v, v), 1.0 / 5.0, 1e-16);
    std::vector<double> b(2);
    miniop::cpyvec(2, v, b);
    EXPECT_EQ(b, v);

    const std::vector<double> m = {1, 2, 3, 4, 5, 6}; // 2 x 3
    std::vector<double> t(6), c(4), mt(6);
    miniop::transp(2, 3, m, t);
    EXPECT_EQ(t, (std::vector<double>{1, 3, 5, 2, 4, 6}));
    // The rows of m are (1, 3, 5) and (2, 4, 6), which gives 1 + 9 + 25 = 35, 2 + 12 + 30 = 44 and
    // 4 + 16 + 36 = 56.
    miniop::matmat(2, 3, 2, m, t, c); // m m^T
    EXPECT_EQ(c, (std::vector<double>{35, 44, 44, 56}));
    // With an inner dimension of 0 the sums are empty, and the nines have to be overwritten with
    // zeros.
    std::vector<double> z = {9, 9, 9, 9};
    miniop::matmat(2, 0, 2, m, t, z);
    EXPECT_EQ(z, std::vector<double>(4, 0.0));
    miniop::cpymat(2, 3, m, mt);
    EXPECT_EQ(mt, m);

    Unit_capture log(6);
    // Both printers end with a line of five blanks. primat writes a matrix row on one line
    // although m is stored by columns.
    miniop::privec(2, v);
    miniop::primat(2, 2, 3, m);
    EXPECT_EQ(log.text(), "            3.000000\n            4.000000\n     \n"
                          "            1.000000      3.000000      5.000000\n"
                          "            2.000000      4.000000      6.000000\n     \n");
}

} // namespace
