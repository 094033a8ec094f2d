#include "zarku/src/subs/diis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"

namespace zarku::zarku_scf_module {
namespace {

using Matrix = std::vector<double>;

Matrix random_matrix(int n, std::mt19937& rng, bool symmetric, double scale = 1.0) {
    std::uniform_real_distribution<double> u(-scale, scale);
    Matrix a(static_cast<std::size_t>(n) * n);
    for (auto& x : a)
        x = u(rng);
    if (symmetric)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < j; ++i)
                a[i + n * j] = a[j + n * i];
    return a;
}

Matrix antisymmetric(int n, std::mt19937& rng, double scale = 1.0) {
    Matrix a = random_matrix(n, rng, false, scale);
    for (int j = 0; j < n; ++j) {
        a[j + n * j] = 0.0;
        for (int i = 0; i < j; ++i)
            a[i + n * j] = -a[j + n * i];
    }
    return a;
}

Matrix naive_product(int n, const Matrix& a, const Matrix& b) {
    Matrix c(a.size(), 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i)
                c[i + n * j] += a[i + n * k] * b[k + n * j];
    return c;
}

// DIIS coefficients from first principles: minimise |sum c_i e_i|^2 under sum c_i = 1, that is
// c = G^-1 1 / (1' G^-1 1) with the Frobenius Gram matrix G.
std::vector<double> reference_coefficients(const std::vector<Matrix>& errors) {
    const int n = static_cast<int>(errors.size());
    std::vector<double> g(static_cast<std::size_t>(n) * n), c(n, 1.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double t = 0.0;
            for (std::size_t p = 0; p < errors[i].size(); ++p)
                t += errors[i][p] * errors[j][p];
            g[i + n * j] = t;
        }
    std::vector<int> ipiv(n);
    int one = 1, info = 0;
    dgesv_(&n, &one, g.data(), &n, ipiv.data(), c.data(), &n, &info);
    EXPECT_EQ(info, 0);
    double sum = 0.0;
    for (double x : c)
        sum += x;
    for (double& x : c)
        x /= sum;
    return c;
}

Matrix combination(const std::vector<Matrix>& ops, const std::vector<double>& c) {
    Matrix o(ops[0].size(), 0.0);
    for (std::size_t j = 0; j < ops.size(); ++j)
        for (std::size_t p = 0; p < o.size(); ++p)
            o[p] += c[j] * ops[j][p];
    return o;
}

double max_abs_diff(const Matrix& a, const Matrix& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

struct Diis_fixture : ::testing::Test {
    Diis_arrays a;
    double thresh = 1e-10;
    void make(int n, int m) {
        int ierr = -1;
        allocate_diis(a, n, m, ierr);
        ASSERT_EQ(ierr, 0);
    }
    void TearDown() override {
        int ierr = 0;
        deallocate_diis(a, ierr);
    }
};

TEST(DiisError, IsTheCommutatorWithItsLargestElement) {
    const int n = 5;
    std::mt19937 rng(7);
    const Matrix F = random_matrix(n, rng, true), D = random_matrix(n, rng, true),
                 S = random_matrix(n, rng, true), X = random_matrix(n, rng, true);
    Matrix err(n * n), w1(n * n), w2(n * n);
    const double max_err =
        commutator_error(n, F.data(), D.data(), S.data(), err.data(), w1.data(), w2.data());
    const Matrix fds = naive_product(n, F, naive_product(n, D, S));
    const Matrix sdf = naive_product(n, S, naive_product(n, D, F));
    double largest = 0.0;
    for (int p = 0; p < n * n; ++p) {
        EXPECT_NEAR(err[p], fds[p] - sdf[p], 1e-13) << p;
        largest = std::max(largest, std::abs(err[p]));
        // F D S - S D F is antisymmetric for symmetric F, D, S.
        EXPECT_NEAR(err[p], -err[(p % n) * n + p / n], 1e-13) << p;
    }
    EXPECT_DOUBLE_EQ(max_err, largest);

    const Matrix xex = naive_product(n, X, naive_product(n, err, X));
    to_orthonormal(n, X.data(), err.data(), w1.data());
    EXPECT_LT(max_abs_diff(err, xex), 1e-12);
}

TEST(DiisError, LargestElementStartsFromZero) {
    // A commuting pair gives a zero error; the signed maximum of zeros is 0.
    const int n = 2;
    const Matrix I = {1, 0, 0, 1};
    Matrix err(4), w1(4), w2(4);
    EXPECT_EQ(commutator_error(n, I.data(), I.data(), I.data(), err.data(), w1.data(), w2.data()),
              0.0);
}

TEST_F(Diis_fixture, OneMatrixGivesTheOperatorItself) {
    const int n = 4;
    make(n, 10);
    std::mt19937 rng(3);
    const Matrix F = random_matrix(n, rng, true), e = antisymmetric(n, rng);
    Matrix o(n * n);
    const Diis_step s = diis_extrapolate(a, 1, F.data(), e.data(), thresh, o.data());
    EXPECT_EQ(s.slot, 1);
    EXPECT_EQ(s.size, 1);
    EXPECT_EQ(s.first, 1);
    EXPECT_FALSE(s.failed);
    EXPECT_DOUBLE_EQ(a.coeff[0], 1.0);
    EXPECT_LT(max_abs_diff(o, F), 1e-14);
}

// Every step of a run longer than the subspace against the first-principles coefficients over
// the newest min(step, m) vectors: the fill, the wrap-round and the histories' order.
TEST_F(Diis_fixture, FillAndWrapRoundMatchFirstPrinciples) {
    // Antisymmetric 6 x 6 errors span 15 dimensions, room for independent histories.
    const int n = 6;
    for (int m : {1, 3, 10}) {
        SCOPED_TRACE("maxdiis " + std::to_string(m));
        TearDown();
        make(n, m);
        std::mt19937 rng(11 + m);
        std::vector<Matrix> ops, errs;
        for (int step = 1; step <= 2 * m + 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            ops.push_back(random_matrix(n, rng, true));
            errs.push_back(antisymmetric(n, rng, 1.0 / step));
            // The operator may be extrapolated in place.
            Matrix in_place = ops.back();
            const Diis_step s = diis_extrapolate(a, step, in_place.data(), errs.back().data(),
                                                 thresh, in_place.data());
            const int kept = std::min(step, m);
            EXPECT_EQ(s.size, kept);
            EXPECT_EQ(s.slot, step <= m ? step : 1);
            EXPECT_EQ(s.first, 1);
            const std::vector<Matrix> last_ops(ops.end() - kept, ops.end());
            const std::vector<Matrix> last_errs(errs.end() - kept, errs.end());
            const Matrix ref = combination(last_ops, reference_coefficients(last_errs));
            EXPECT_LT(max_abs_diff(in_place, ref), 1e-9);
            // Histories oldest first; kept inner products are minus the Gram matrix.
            for (int j = 1; j <= kept; ++j) {
                const Matrix& e = last_errs[j - 1];
                EXPECT_EQ(Matrix(a.op(j), a.op(j) + n * n), last_ops[j - 1]) << j;
                EXPECT_EQ(Matrix(a.error(j), a.error(j) + n * n), e) << j;
                for (int i = 1; i <= kept; ++i) {
                    double g = 0.0;
                    for (int p = 0; p < n * n; ++p)
                        g += last_errs[i - 1][p] * e[p];
                    EXPECT_NEAR(a.bm(a.bcopy, i, j), -g, 1e-13) << i << "," << j;
                }
            }
        }
    }
}

TEST_F(Diis_fixture, SingularSystemDropsTheOldestVectors) {
    // Two equal errors make the full system singular; the newer two vectors solve.
    const int n = 3;
    make(n, 3);
    std::mt19937 rng(5);
    const Matrix e1 = antisymmetric(n, rng), e2 = antisymmetric(n, rng, 0.3);
    const std::vector<Matrix> ops = {random_matrix(n, rng, true), random_matrix(n, rng, true),
                                     random_matrix(n, rng, true)};
    const std::vector<Matrix> errs = {e1, e1, e2};
    Matrix o(n * n);
    Diis_step s;
    for (int step = 1; step <= 3; ++step)
        s = diis_extrapolate(a, step, ops[step - 1].data(), errs[step - 1].data(), thresh,
                             o.data());
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.first, 2);
    const Matrix ref = combination({ops[1], ops[2]}, reference_coefficients({e1, e2}));
    EXPECT_LT(max_abs_diff(o, ref), 1e-12);
    // The kept inner products are those of all three vectors, not of the retry.
    EXPECT_DOUBLE_EQ(a.bm(a.bcopy, 1, 2), a.bm(a.bcopy, 1, 1));
    EXPECT_NE(a.bm(a.bcopy, 3, 3), 0.0);
}

// The size of the errors does not matter: errors of 1e-9 (an SCF near convergence, whose inner
// products of 1e-18 the solver's relative test once took for a singular system) and of 1e6
// extrapolate as errors of order one do.
TEST_F(Diis_fixture, ErrorsOfAnySizeExtrapolateAlike) {
    const int n = 4;
    for (const double scale : {1e-9, 1.0, 1e6}) {
        SCOPED_TRACE(scale);
        TearDown();
        make(n, 5);
        std::mt19937 rng(7);
        std::vector<Matrix> ops, errs;
        Matrix o(n * n);
        Diis_step s;
        for (int step = 1; step <= 4; ++step) {
            ops.push_back(random_matrix(n, rng, true));
            errs.push_back(antisymmetric(n, rng, scale / step));
            s = diis_extrapolate(a, step, ops.back().data(), errs.back().data(), thresh, o.data());
        }
        EXPECT_FALSE(s.failed);
        EXPECT_EQ(s.first, 1);
        EXPECT_LT(max_abs_diff(o, combination(ops, reference_coefficients(errs))), 1e-9);
    }
}

TEST(DiisArrays, AllocationZeroesAndChecksTheSize) {
    Diis_arrays a;
    int ierr = -1;
    allocate_diis(a, 3, 2, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(a.allerror.size(), 18u);
    EXPECT_EQ(a.b.size(), 9u);
    EXPECT_EQ(a.v2.size(), 9u);
    a.allerror[4] = 1.0;
    a.bcopy[2] = 2.0;
    allocate_diis(a, 3, 2, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(a.allerror[4], 0.0);
    EXPECT_EQ(a.bcopy[2], 0.0);
    // Arrays of another shape are made anew.
    allocate_diis(a, 4, 3, ierr);
    EXPECT_EQ(a.alloperator.size(), 48u);
    deallocate_diis(a, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_FALSE(a.allocated);
    ierr = 7;
    deallocate_diis(a, ierr);
    EXPECT_EQ(ierr, 7);

    allocate_diis(a, 2147483647, 10, ierr);
    EXPECT_EQ(ierr, 5014);
    EXPECT_FALSE(a.allocated);
}

} // namespace
} // namespace zarku::zarku_scf_module
