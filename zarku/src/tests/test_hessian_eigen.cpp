// The Hessian eigen-solver against LAPACK's dsyev: eigenvalues, orthonormal vectors with small
// residuals, repeatable vectors, and only the lower triangle read.
#include "zarku/src/hessian_eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "zarku/src/modules/tests/symmetric_matrices.h"

namespace zarku {
namespace {

using Matrix = std::vector<double>;

using testing::random_symmetric;
using testing::with_spectrum;

// LAPACK's eigenpairs of the symmetric matrix.
void dsyev_reference(int n, const Matrix& a, std::vector<double>& w, Matrix& z) {
    // dsyev overwrites its matrix with the eigenvectors, so the copy in z is both input and output
    // and the caller's a stays intact.
    z = a;
    w.assign(static_cast<std::size_t>(n), 0.0);
    // dsyev needs at least max(1, 3n - 1) doubles; the extra 64n leaves room for its blocked
    // reduction. For n = 9 that is 26 + 576 = 602.
    int lwork = std::max(1, 3 * n - 1) + 64 * n, info = 0;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("V", "L", &n, z.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    ASSERT_EQ(info, 0);
}

struct Result {
    std::vector<double> d;
    std::vector<int> ideg;
    Matrix v;
    // A marker that shows whether hessdiag wrote the code at all; the comparison below accepts it
    // unchanged only for n = 1.
    int ierr = -7;
};

// The matrix is taken by value because hessdiag gets a writable pointer; the tests still need the
// original for residuals and second runs.
Result solve(int n, Matrix a, int nvec, double tolp = 0.0) {
    Result r;
    r.d.assign(static_cast<std::size_t>(n), 0.0);
    r.ideg.assign(static_cast<std::size_t>(n), 0);
    // The zero fill matters: the run with nvec = 0 recognises an untouched v by it.
    r.v.assign(static_cast<std::size_t>(n) * std::max(n, 1), 0.0);
    std::vector<double> w(3 * static_cast<std::size_t>(n));
    hessdiag(n, a.data(), nvec, tolp, w.data(), r.d.data(), r.ideg.data(), r.v.data(), r.ierr);
    return r;
}

// Garbage above the diagonal, except a(n-1, n), which enters the norm estimate.
Matrix upper_spoiled(int n, Matrix a) {
    // Storage is by columns, so i < j is the upper triangle. For n = 1 and n = 2 nothing is
    // changed, since the only element above the diagonal at n = 2 is the exempt one.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            if (!(i == n - 2 && j == n - 1))
                a[i + j * n] = 1e3 * (i + 1) - 7.0 * j;
    return a;
}

struct Case {
    std::string name;
    int n;
    Matrix a;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"n = 1", 1, {-2.5}});
    c.push_back({"n = 2", 2, {1.0, 0.5, 0.5, 3.0}});
    // The diagonal is in descending order, so a solver that merely copied it out would fail
    // against dsyev's ascending eigenvalues.
    c.push_back({"n = 2 negligible coupling", 2, {3.0, 0.0, 0.0, -1.0}});
    c.push_back({"n = 3 random", 3, random_symmetric(3, 1)});
    c.push_back({"n = 9 random", 9, random_symmetric(9, 2)});
    c.push_back({"n = 30 random", 30, random_symmetric(30, 3)});
    c.push_back({"n = 75 random", 75, random_symmetric(75, 4)});
    c.push_back({"double and triple eigenvalues", 9,
                 with_spectrum({-1.0, 0.0, 0.5, 0.5, 0.5, 2.0, 2.0, 3.0, 7.0}, 5)});
    c.push_back({"six zero modes", 9, with_spectrum({0, 0, 0, 0, 0, 0, 0.2, 0.4, 0.5}, 6)});
    Matrix diagonal(36, 0.0);
    const double entries[6] = {2.0, -1.0, 2.0, 0.0, -1.0, 5.0};
    // A step of n + 1 = 7 walks the diagonal of the 6 by 6 matrix: 0, 7, up to 35.
    for (int i = 0; i < 6; ++i)
        diagonal[i * 7] = entries[i];
    c.push_back({"diagonal with repeats", 6, diagonal});
    return c;
}

TEST(Hessdiag, AgreesWithDsyevReadingTheLowerTriangleOnly) {
    for (const Case& c : cases()) {
        for (bool spoiled : {false, true}) {
            SCOPED_TRACE(c.name + (spoiled ? ", upper triangle spoiled" : ""));
            const int n = c.n;
            std::vector<double> w;
            Matrix z;
            dsyev_reference(n, c.a, w, z);
            const Result r = solve(n, spoiled ? upper_spoiled(n, c.a) : c.a, n);
            ASSERT_TRUE(r.ierr == 0 || (n == 1 && r.ierr == -7));
            // Starting at 1 keeps the tolerances from shrinking with a small matrix; a largest
            // eigenvalue of 7 widens them sevenfold.
            double norm = 1.0;
            for (double x : w)
                norm = std::max(norm, std::abs(x));
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(r.d[k], w[k], 1e-12 * norm) << "eigenvalue " << k;
            for (int p = 0; p < n; ++p) {
                for (int q = 0; q <= p; ++q) {
                    double dot = 0.0;
                    for (int i = 0; i < n; ++i)
                        dot += r.v[i + p * n] * r.v[i + q * n];
                    // One inverse-iteration step from a start of size tol leaves ~tol/pivot
                    // of the other directions in a vector; degenerate groups are exact.
                    const bool group = std::abs(r.d[p] - r.d[q]) < 1e-8 * norm;
                    // The case p == q always counts as a group, so lengths are held to 1e-12, as
                    // are products within a degenerate set; only vectors of distinct eigenvalues
                    // get 1e-6.
                    EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, group ? 1e-12 : 1e-6)
                        << "vectors " << p << ", " << q;
                }
                for (int i = 0; i < n; ++i) {
                    double av = 0.0;
                    // The product uses the unspoiled c.a, so a solver misled by the garbage would
                    // leave a large residual here.
                    for (int k = 0; k < n; ++k)
                        av += c.a[i + k * n] * r.v[k + p * n];
                    EXPECT_NEAR(av, r.d[p] * r.v[i + p * n], 1e-7 * norm);
                }
            }
        }
    }
}

TEST(Hessdiag, DegeneracyGroupsAndRepeatableVectors) {
    const Matrix a = with_spectrum({-1.0, 0.0, 0.5, 0.5, 0.5, 2.0, 2.0, 3.0, 7.0}, 5);
    const Result first = solve(9, a, 9), second = solve(9, a, 9);
    // Each entry holds the size of its eigenvalue's group: the three values 0.5 at positions 2 to
    // 4 each carry 3.
    EXPECT_EQ(first.ideg, (std::vector<int>{1, 1, 3, 3, 3, 2, 2, 1, 1}));
    EXPECT_EQ(0, std::memcmp(first.v.data(), second.v.data(), first.v.size() * sizeof(double)));
    // No vectors asked for: the eigenvalues alone, v untouched.
    const Result none = solve(9, a, 0);
    EXPECT_EQ(none.d, first.d);
    EXPECT_TRUE(std::all_of(none.v.begin(), none.v.end(), [](double x) { return x == 0.0; }));
    // For n = 1 the unit vector is expected even though no vectors were asked for, unlike the
    // larger case above.
    const Result one = solve(1, {4.0}, 0);
    EXPECT_EQ(one.d[0], 4.0);
    EXPECT_EQ(one.ideg[0], 1);
    EXPECT_EQ(one.v[0], 1.0);
}

} // namespace
} // namespace zarku
