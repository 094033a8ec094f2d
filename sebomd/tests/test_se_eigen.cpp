// The built-in eigensolver against LAPACK on random, diagonal and degenerate matrices, and the
// pseudo-diagonalisation's occupied-virtual rotations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/threads.h"
#include "sebomd/se_eigen.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro::sebomd;

using Matrix = std::vector<double>; // n x n, column-major

// Q diag(values) Q^T with Q orthogonal from the QR of a random matrix.
Matrix with_eigenvalues(const std::vector<double>& values, std::mt19937& gen) {
    const int n = static_cast<int>(values.size());
    std::normal_distribution<double> g;
    Matrix q(static_cast<std::size_t>(n * n));
    for (double& x : q)
        x = g(gen);
    // Gram-Schmidt on the columns.
    for (int j = 0; j < n; ++j) {
        for (int p = 0; p < j; ++p) {
            double d = 0;
            for (int i = 0; i < n; ++i)
                d += q[p * n + i] * q[j * n + i];
            for (int i = 0; i < n; ++i)
                q[j * n + i] -= d * q[p * n + i];
        }
        double s = 0;
        for (int i = 0; i < n; ++i)
            s += q[j * n + i] * q[j * n + i];
        for (int i = 0; i < n; ++i)
            q[j * n + i] /= std::sqrt(s);
    }
    Matrix a(static_cast<std::size_t>(n * n), 0.0);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
                a[c * n + r] += q[k * n + r] * values[k] * q[k * n + c];
    return a;
}

std::vector<double> lapack_eigenvalues(Matrix a, int n) {
    std::vector<double> w(static_cast<std::size_t>(n));
    int lwork = std::max(n * n, 3 * n), info = 0;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dsyev_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
}

class Se_eigen : public ::testing::Test {
protected:
    void SetUp() override { se_pass1.first = 1; }
    void TearDown() override { se_pass1.first = 0; }
};

TEST_F(Se_eigen, BuiltInSolverMatchesLapack) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-5, 5);
    struct Case {
        std::string name;
        Matrix a;
        int n;
        double tol;
    };
    std::vector<Case> cases;
    for (const int n : {2, 3, 7, 40}) {
        Matrix a(static_cast<std::size_t>(n * n));
        for (int c = 0; c < n; ++c)
            for (int r = c; r < n; ++r)
                a[c * n + r] = a[r * n + c] = u(gen);
        cases.push_back({"random " + std::to_string(n), a, n, 1e-16});
    }
    {
        const int n = 6;
        Matrix a(static_cast<std::size_t>(n * n), 0.0);
        const double d[6] = {3.0, -1.0, 7.5, 0.25, -4.0, 2.0};
        for (int k = 0; k < n; ++k)
            a[k * n + k] = d[k];
        cases.push_back({"diagonal", a, n, 1e-16});
        cases.push_back({"diagonal, tolerance 0", a, n, 0.0});
    }
    cases.push_back(
        {"degenerate pair and triple", with_eigenvalues({-2, -2, 0.5, 3, 3, 3, 8}, gen), 7, 1e-16});
    cases.push_back({"one value", {4.25}, 1, 1e-16});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.n;
        Matrix a = c.a, v(static_cast<std::size_t>(n * n));
        std::vector<double> eig(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(3 * n));
        std::vector<int> ideg(static_cast<std::size_t>(n));
        int ierr = -1;
        se_diag(n, a.data(), n, c.tol, work.data(), eig.data(), ideg.data(), v.data(), ierr);
        ASSERT_EQ(ierr, 0);
        const std::vector<double> ref = lapack_eigenvalues(c.a, n);
        // One step of inverse iteration leaves the vectors about as accurate as the tolerance
        // (1e-8 when none is given).
        const double vtol = c.tol > 0 ? 1e-9 : 1e-6;
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(eig[k], ref[k], 1e-10) << k;
        // Orthonormal eigenvectors with A v = lambda v.
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k <= j; ++k) {
                double d = 0;
                for (int i = 0; i < n; ++i)
                    d += v[j * n + i] * v[k * n + i];
                EXPECT_NEAR(d, j == k ? 1.0 : 0.0, vtol) << j << " " << k;
            }
            for (int i = 0; i < n; ++i) {
                double av = 0;
                for (int k = 0; k < n; ++k)
                    av += c.a[k * n + i] * v[j * n + k];
                EXPECT_NEAR(av, eig[j] * v[j * n + i], vtol) << j << " " << i;
            }
        }
        if (c.name.rfind("degenerate", 0) == 0) {
            const int expect[7] = {2, 2, 1, 3, 3, 3, 1};
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(ideg[k], expect[k]) << k;
        }
        if (c.name.rfind("diagonal", 0) == 0)
            for (int j = 0; j < n; ++j) {
                double largest = 0;
                for (int i = 0; i < n; ++i)
                    largest = std::max(largest, std::abs(v[j * n + i]));
                EXPECT_NEAR(largest, 1.0, vtol) << j; // a unit vector up to sign
            }
    }
}

// Occupied-virtual mixing of a perturbed set of eigenvectors falls by rotation, and nothing
// changes when every orbital is occupied or none is.
TEST_F(Se_eigen, PseudoDiagonalisationReducesOccupiedVirtualCoupling) {
    std::mt19937 gen(3);
    const int n = 8, nocc = 3;
    const std::vector<double> values = {-9, -7, -6, 1, 2, 4, 5, 8};
    const Matrix f = with_eigenvalues(values, gen);
    Matrix a = f, v(static_cast<std::size_t>(n * n));
    std::vector<double> eig(n), work(3 * n);
    std::vector<int> ideg(n);
    int ierr = 0;
    se_diag(n, a.data(), n, 1e-16, work.data(), eig.data(), ideg.data(), v.data(), ierr);
    ASSERT_EQ(ierr, 0);
    // Mix each occupied orbital with a virtual one by a small rotation.
    for (int j = 0; j < nocc; ++j) {
        const int k = nocc + j;
        const double t = 0.05 * (j + 1), c = std::cos(t), s = std::sin(t);
        for (int i = 0; i < n; ++i) {
            const double x = v[j * n + i], y = v[k * n + i];
            v[j * n + i] = c * x - s * y;
            v[k * n + i] = s * x + c * y;
        }
    }
    const auto coupling = [&](const Matrix& vecs) {
        double worst = 0;
        for (int j = 0; j < nocc; ++j)
            for (int k = nocc; k < n; ++k) {
                double s = 0;
                for (int r = 0; r < n; ++r)
                    for (int q = 0; q < n; ++q)
                        s += vecs[j * n + r] * f[q * n + r] * vecs[k * n + q];
                worst = std::max(worst, std::abs(s));
            }
        return worst;
    };
    const double before = coupling(v);
    Matrix w1(static_cast<std::size_t>(n * n)), w2(static_cast<std::size_t>(n * n));
    for (const int occ : {0, n}) {
        Matrix fc = f, vc = v;
        se_diagp(n, occ, fc.data(), eig.data(), w1.data(), w2.data(), vc.data());
        EXPECT_EQ(vc, v) << occ;
    }
    Matrix fc = f;
    for (int pass = 0; pass < 3; ++pass)
        se_diagp(n, nocc, fc.data(), eig.data(), w1.data(), w2.data(), v.data());
    EXPECT_LT(coupling(v), 0.01 * before);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k <= j; ++k) {
            double d = 0;
            for (int i = 0; i < n; ++i)
                d += v[j * n + i] * v[k * n + i];
            EXPECT_NEAR(d, j == k ? 1.0 : 0.0, 1e-12);
        }
}

// The thread count of a test, put back at its end.
class Thread_count {
public:
    explicit Thread_count(int n) : saved_(kestro::threads::count()) {
        kestro::threads::set_count(n);
    }
    ~Thread_count() { kestro::threads::set_count(saved_); }
    Thread_count(const Thread_count&) = delete;
    Thread_count& operator=(const Thread_count&) = delete;

private:
    int saved_;
};

// The whole-system solver on a matrix large enough for its threaded road: the known eigenvalues
// (a cluster of near-degenerate ones among them), eigenvectors that solve the problem and are
// orthonormal, on one, two and three threads.
TEST_F(Se_eigen, WholeSystemSolverOnThreadsGivesTheEigenpairs) {
    std::mt19937 gen(11);
    const int n = 600;
    std::vector<double> values(n);
    for (int k = 0; k < n; ++k)
        values[static_cast<std::size_t>(k)] = -40.0 + 0.1 * k;
    for (int k = 300; k < 306; ++k)
        values[static_cast<std::size_t>(k)] = 1.0 + 1e-9 * k;
    std::sort(values.begin(), values.end());
    const Matrix f = with_eigenvalues(values, gen);
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        Thread_count tc(threads);
        Matrix v(f.size());
        std::vector<double> eig(n), scratch;
        std::vector<int> iscratch;
        ASSERT_EQ(se_syevd(n, f.data(), eig.data(), v.data(), scratch, iscratch), 0);
        double worst_value = 0, worst_residual = 0, worst_overlap = 0;
        for (int k = 0; k < n; ++k) {
            worst_value = std::max(worst_value, std::abs(eig[k] - values[k]));
            const double* x = &v[static_cast<std::size_t>(k) * n];
            for (int r = 0; r < n; ++r) {
                double fx = 0;
                for (int c = 0; c < n; ++c)
                    fx += f[static_cast<std::size_t>(c) * n + r] * x[c];
                worst_residual = std::max(worst_residual, std::abs(fx - eig[k] * x[r]));
            }
        }
        for (int j = 0; j < n; j += 7)
            for (int k = 0; k <= j; ++k) {
                double d = 0;
                for (int i = 0; i < n; ++i)
                    d += v[static_cast<std::size_t>(j) * n + i] *
                         v[static_cast<std::size_t>(k) * n + i];
                worst_overlap = std::max(worst_overlap, std::abs(d - (j == k ? 1.0 : 0.0)));
            }
        EXPECT_LT(worst_value, 1e-11);
        EXPECT_LT(worst_residual, 1e-11);
        EXPECT_LT(worst_overlap, 1e-12);
    }
}

// The whole-system solver forming only some eigenvector columns: those columns and, once the
// held-back columns are formed, every column carry the bits of the whole solve on one thread,
// for any split of the columns and on one, two and three threads (the same BLAS calls in the
// same shapes, so under any BLAS kernel), as do the eigenvalues; against LAPACK's dsyevd the
// eigenvalues differ by rounding only (within n eps ||F||_2) and the unit eigenvectors within
// 4 n eps; a matrix dsyevd scales first is solved by dsyevd itself, with its bits.
TEST_F(Se_eigen, HeldBackColumnsGiveTheWholeSolversBits) {
    std::mt19937 gen(17);
    const auto reference = [](int n, const Matrix& f, Matrix& v, std::vector<double>& eig) {
        v = f;
        eig.assign(static_cast<std::size_t>(n), 0.0);
        int lwork = 1 + 6 * n + 2 * n * n, liwork = 3 + 5 * n, info = 0;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(liwork));
        dsyevd_("V", "L", &n, v.data(), &n, eig.data(), work.data(), &lwork, iwork.data(), &liwork,
                &info, 1, 1);
        return info;
    };
    const double eps = std::numeric_limits<double>::epsilon();
    for (const int n : {40, 600}) {
        std::vector<double> values(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            values[static_cast<std::size_t>(k)] = -20.0 + 40.0 * k / n + 0.01 * std::sin(k);
        std::sort(values.begin(), values.end());
        Matrix f = with_eigenvalues(values, gen);
        Matrix tiny = f;
        for (double& x : tiny)
            x *= 1e-160;
        for (const Matrix* m : {&f, &tiny}) {
            SCOPED_TRACE("n " + std::to_string(n) + (m == &tiny ? " scaled" : ""));
            Matrix lapack, v_ref(m->size());
            std::vector<double> eig_lapack, eig_ref(static_cast<std::size_t>(n));
            ASSERT_EQ(reference(n, *m, lapack, eig_lapack), 0);
            {
                Thread_count one(1);
                std::vector<double> scratch;
                std::vector<int> iscratch;
                ASSERT_EQ(se_syevd(n, m->data(), eig_ref.data(), v_ref.data(), scratch, iscratch),
                          0);
            }
            const double norm2 =
                std::max(std::abs(eig_lapack.front()), std::abs(eig_lapack.back()));
            for (int k = 0; k < n; ++k)
                ASSERT_LE(std::abs(eig_ref[k] - eig_lapack[k]), n * eps * norm2) << k;
            for (std::size_t k = 0; k < v_ref.size(); ++k)
                ASSERT_LE(std::abs(v_ref[k] - lapack[k]), 4.0 * n * eps) << k;
            if (m == &tiny) {
                EXPECT_EQ(eig_ref, eig_lapack);
                EXPECT_EQ(v_ref, lapack);
            }
            const int nocc = n / 2 + 7;
            const std::pair<int, int> splits[] = {{0, n},         {0, nocc}, {nocc, n},
                                                  {n / 3, n / 2}, {0, 0},    {-5, n + 5}};
            for (const int threads : {1, 2, 3})
                for (const auto& [c0, c1] : splits) {
                    SCOPED_TRACE("threads " + std::to_string(threads) + ", columns " +
                                 std::to_string(c0) + ".." + std::to_string(c1));
                    Thread_count tc(threads);
                    Matrix v(m->size(), 0.0);
                    std::vector<double> eig(static_cast<std::size_t>(n)), scratch;
                    std::vector<int> iscratch;
                    Se_pending_vectors pending;
                    ASSERT_EQ(se_syevd_columns(n, m->data(), eig.data(), v.data(), c0, c1, pending,
                                               scratch, iscratch),
                              0);
                    EXPECT_EQ(eig, eig_ref);
                    const int lo = std::clamp(c0, 0, n), hi = std::clamp(c1, lo, n);
                    const auto col = [n](const Matrix& x, int c) {
                        return Matrix(x.begin() + static_cast<std::ptrdiff_t>(c) * n,
                                      x.begin() + static_cast<std::ptrdiff_t>(c + 1) * n);
                    };
                    for (int c = lo; c < hi; ++c)
                        ASSERT_EQ(col(v, c), col(v_ref, c)) << c;
                    // Columns are formed in whole blocks of 128.
                    const bool all = lo < 128 && hi > lo && (hi + 127) / 128 * 128 >= n;
                    EXPECT_EQ(pending.n, m == &tiny || all ? 0 : n);
                    ASSERT_EQ(se_finish_vectors(pending, v.data(), scratch), 0);
                    EXPECT_EQ(pending.n, 0);
                    EXPECT_EQ(v, v_ref);
                    // Nothing is held back any more: a second call leaves the vectors alone.
                    ASSERT_EQ(se_finish_vectors(pending, v.data(), scratch), 0);
                    EXPECT_EQ(v, v_ref);
                }
        }
    }
}

// A list of rotations applied on threads gives the bits of one thread, and both are the
// rotations applied one after another to the whole columns.
TEST_F(Se_eigen, RotationsOnThreadsGiveTheOneThreadBits) {
    std::mt19937 gen(5);
    const int n = 700;
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> col(0, n - 1);
    Matrix v0(static_cast<std::size_t>(n) * n);
    for (double& x : v0)
        x = u(gen);
    std::vector<Plane_rotation> rot;
    for (int q = 0; q < 5000; ++q) {
        const int j = col(gen);
        int k = col(gen);
        if (k == j)
            k = (j + 1) % n;
        const double t = u(gen);
        rot.push_back({static_cast<double>(j), static_cast<double>(k), std::cos(t), std::sin(t)});
    }
    Matrix plain = v0;
    for (const Plane_rotation& r : rot) {
        double* x = &plain[static_cast<std::size_t>(r.j) * n];
        double* y = &plain[static_cast<std::size_t>(r.k) * n];
        for (int i = 0; i < n; ++i) {
            const double a = x[i], b = y[i];
            x[i] = r.c * a - r.s * b;
            y[i] = r.c * b + r.s * a;
        }
    }
    Matrix one;
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        Thread_count tc(threads);
        Matrix v = v0;
        se_apply_rotations(n, rot.data(), rot.size(), v.data());
        if (threads == 1)
            one = v;
        EXPECT_EQ(v, one);
        double worst = 0;
        for (std::size_t e = 0; e < v.size(); ++e)
            worst = std::max(worst, std::abs(v[e] - plain[e]));
        EXPECT_LT(worst, 1e-12);
    }
}

} // namespace
