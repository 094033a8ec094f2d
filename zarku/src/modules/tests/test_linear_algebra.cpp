/*
 * Checks dense linear-algebra routines against LAPACK's dsyevd, against matrices built from a
 * known spectrum and against small results worked by hand. Matrices are flat column-major vectors,
 * element (i, j) of an n by n matrix at i + j * n. The diag tests share one list of cases and one
 * wrapper that gives the solver a private copy of the matrix; residuals and group projectors are
 * compared there, because the sign and the basis of an eigenvector group are free. The column-wise
 * solver is held to the exact bits of its own one-thread run, and to rounding against dsyevd. That
 * test changes the shared thread count and restores it by scope.
 */
#include "zarku/src/modules/linear_algebra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/threads.h"
#include "zarku/src/modules/tests/symmetric_matrices.h"

namespace la = zarku::linear_algebra;

namespace {

using Matrix = std::vector<double>;

using zarku::testing::random_symmetric;
using zarku::testing::with_spectrum;

// LAPACK's dsyevd straight, as the independent reference.
void reference(int n, const Matrix& a, std::vector<double>& w, Matrix& z) {
    // dsyevd overwrites its matrix with the eigenvectors, so z starts as a copy and the caller's a
    // stays usable for residuals.
    z = a;
    w.assign(n, 0.0);
    // The least workspace dsyevd accepts when vectors are wanted: for n = 10 it is 1 + 60 + 200 =
    // 261 doubles and 53 integers.
    int lwork = 1 + 6 * n + 2 * n * n, liwork = 3 + 5 * n, info = 0;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    // The two trailing ones are the Fortran lengths of the character arguments "V" and "U".
    dsyevd_("V", "U", &n, z.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info,
            1, 1);
    // A fatal assertion leaves this helper but not the test that called it, which then goes on
    // with whatever w and z hold.
    ASSERT_EQ(info, 0);
}

// What one la::diag call leaves behind. eigvec has room for all n columns however few were asked
// for.
struct Diag_result {
    std::vector<double> eigval;
    std::vector<int> idegen;
    Matrix eigvec;
    // Starts at a value other than 0, so a solver that never sets it cannot pass the check for
    // success.
    int ierror = -1;
};

// Takes the matrix by value because diag gets a writable pointer to it; the tests still need the
// original for residuals and repeated runs.
Diag_result run_diag(int n, Matrix a, int nevec, double tolera = 0.0) {
    Diag_result r;
    r.eigval.assign(n, 0.0);
    r.idegen.assign(n, 0);
    // The zero fill is relied on by OnlyTheLowestVectorsAreFormed, which recognises untouched
    // columns by it.
    r.eigvec.assign(static_cast<size_t>(n) * n, 0.0);
    // Work array of 3 n doubles, dropped on return.
    std::vector<double> v(3 * static_cast<size_t>(n));
    la::diag(n, a.data(), nevec, tolera, v.data(), r.eigval.data(), r.idegen.data(),
             r.eigvec.data(), r.ierror);
    return r;
}

struct Eigen_case {
    std::string name;
    int n;
    Matrix a;
};

// Inputs chosen for their structure: sizes 1 and 2, repeated eigenvalues, matrices with nothing to
// reduce, and a zero matrix. The random ones come from fixed seeds, so each call returns the same
// list.
std::vector<Eigen_case> eigen_cases() {
    std::vector<Eigen_case> cases;
    cases.push_back({"N=1", 1, {-2.5}});
    cases.push_back({"N=2 full", 2, {1.0, 0.5, 0.5, 3.0}});
    cases.push_back({"N=2 equal diagonal", 2, {4.0, 0.0, 0.0, 4.0}});
    // The coupling of 1e-3 is as large as the diagonal gap, so the eigenvalues are 1000.0005 -+
    // 0.001118, only 0.0022 apart on a scale of 1000.
    cases.push_back({"N=2 close diagonal", 2, {1000.0, 1e-3, 1e-3, 1000.001}});
    cases.push_back({"N=3 random", 3, random_symmetric(3, 1)});
    cases.push_back({"N=10 random", 10, random_symmetric(10, 2)});
    cases.push_back({"N=50 random", 50, random_symmetric(50, 3)});
    cases.push_back({"N=120 random", 120, random_symmetric(120, 4)});
    cases.push_back({"triple and double eigenvalue", 8,
                     with_spectrum({-1.0, 0.5, 0.5, 0.5, 2.0, 2.0, 3.0, 7.0}, 5)});
    cases.push_back({"all eigenvalues equal", 6, with_spectrum({3, 3, 3, 3, 3, 3}, 6)});
    Matrix diagonal(25, 0.0);
    // Stepping by 6 walks the diagonal of a 5 by 5 matrix. The repeats are not adjacent: sorted,
    // the values are -1, -1, 0, 2, 2, so the solver has to reorder the vectors and find groups of
    // 2, 1 and 2.
    const double entries[5] = {2.0, -1.0, 2.0, 0.0, -1.0};
    for (int i = 0; i < 5; ++i)
        diagonal[i * 6] = entries[i];
    cases.push_back({"diagonal with repeats", 5, diagonal});
    cases.push_back({"zero matrix", 4, Matrix(16, 0.0)});
    Matrix tri(36, 0.0); // already tridiagonal, one split in the middle
    for (int i = 0; i < 6; ++i)
        tri[i * 7] = i + 1.0;
    // Element i * 7 + 1 is (i + 1, i) and i * 7 + 6 is (i, i + 1), so both triangles stay equal.
    // For i = 2 entries 15 and 20 become zero, which separates rows 0 to 2 from rows 3 to 5.
    for (int i = 0; i < 5; ++i)
        tri[i * 7 + 1] = tri[i * 7 + 6] = i == 2 ? 0.0 : 0.3;
    cases.push_back({"tridiagonal with split", 6, tri});
    return cases;
}

} // namespace

// The own solver against LAPACK: eigenvalues to 1e-12 of the spectral radius, eigenvectors up
// to sign for simple eigenvalues and as the same invariant subspace for groups. A zero pivot of
// inverse iteration stands in as tolerance x norm, so at the default tolerance of 1e-8 an exact
// eigenvalue (a diagonal matrix) leaves vectors accurate to about 1e-8 only.
TEST(Diag, AgreesWithLapack) {
    // The bound on vectors goes with the tolerance handed to the solver, while the bound on
    // eigenvalues further down is the same for both settings.
    const struct { double tolera, vector_tol; } settings[] = {{0.0, 1e-6}, {1e-14, 1e-10}};
    for (const auto& setting : settings)
        for (const auto& c : eigen_cases()) {
            SCOPED_TRACE(c.name + " tolerance " + std::to_string(setting.tolera));
            const double vtol = setting.vector_tol;
            const int n = c.n;
            std::vector<double> w;
            Matrix z;
            reference(n, c.a, w, z);
            Diag_result r = run_diag(n, c.a, n, setting.tolera);
            ASSERT_EQ(r.ierror, 0);

            // Spectral radius, but at least 1, so that the zero matrix still gets a usable bound.
            // The close-diagonal case has a scale of about 1000 and so allows 1e-9 on eigenvalues.
            double scale = 1.0;
            for (double x : w)
                scale = std::max(scale, std::abs(x));
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(r.eigval[k], w[k], 1e-12 * scale) << "k=" << k;
            // Ascending order is part of the contract: the comparison with w index by index, and
            // the grouping of neighbours below, both depend on it.
            for (int k = 0; k + 1 < n; ++k)
                EXPECT_LE(r.eigval[k], r.eigval[k + 1]);

            // Orthonormal columns and small residuals A v - lambda v.
            for (int p = 0; p < n; ++p) {
                // The dot product is symmetric in p and q, so half of the pairs and the diagonal
                // are enough.
                for (int q = 0; q <= p; ++q) {
                    double dot = 0.0;
                    for (int i = 0; i < n; ++i)
                        dot += r.eigvec[i + p * n] * r.eigvec[i + q * n];
                    EXPECT_NEAR(dot, p == q ? 1.0 : 0.0, vtol) << "columns " << p << "," << q;
                }
                // Row i of A v against lambda v. It uses c.a, which the solver has not touched,
                // and the bound grows with the scale because the residual does.
                for (int i = 0; i < n; ++i) {
                    double av = 0.0;
                    for (int k = 0; k < n; ++k)
                        av += c.a[i + k * n] * r.eigvec[k + p * n];
                    EXPECT_NEAR(av, r.eigval[p] * r.eigvec[i + p * n], vtol * scale);
                }
            }

            // Groups by idegen: the projector onto each group's span must match LAPACK's.
            for (int k = 0; k < n;) {
                // Every member of a group holds the group's size, so the entry at k tells how far
                // to jump. With idegen 1, 3, 3, 3, 2, 2, 1, 1 the loop visits k = 0, 1, 4, 6, 7.
                // The assertion that g is at least 1 also keeps the loop from standing still.
                const int g = r.idegen[k];
                ASSERT_GE(g, 1);
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        // The sum of v v^T over a group does not change when a vector flips sign
                        // or the group is rotated within its span. Single columns could not be
                        // compared with LAPACK's here, as both solvers may pick different bases
                        // for equal eigenvalues.
                        double mine = 0.0, ref = 0.0;
                        for (int m = k; m < k + g; ++m) {
                            mine += r.eigvec[i + m * n] * r.eigvec[j + m * n];
                            ref += z[i + m * n] * z[j + m * n];
                        }
                        // An element sums g products and their errors add up, hence a wider bound
                        // than for single vectors.
                        ASSERT_NEAR(mine, ref, 10 * vtol)
                            << "group at " << k << " element " << i << "," << j;
                    }
                k += g;
            }
        }
}

// Compares bytes, which is stricter than ==, since 0.0 and -0.0 differ here. Each run gets freshly
// allocated arrays, so a result that depended on their addresses or on earlier calls could show
// up.
TEST(Diag, RepeatedCallsAreBitIdentical) {
    for (const auto& c : eigen_cases()) {
        SCOPED_TRACE(c.name);
        Diag_result first = run_diag(c.n, c.a, c.n);
        Diag_result second = run_diag(c.n, c.a, c.n);
        EXPECT_EQ(0, std::memcmp(first.eigvec.data(), second.eigvec.data(),
                                 first.eigvec.size() * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(first.eigval.data(), second.eigval.data(),
                                 first.eigval.size() * sizeof(double)));
    }
}

TEST(Diag, SmallCasesAndDegeneracyCounts) {
    // For n = 1 the value must come through unrounded and the vector must be exactly +1, not -1.
    Diag_result one = run_diag(1, {7.0}, 1);
    EXPECT_EQ(one.eigval[0], 7.0);
    EXPECT_EQ(one.idegen[0], 1);
    EXPECT_EQ(one.eigvec[0], 1.0);

    // A matrix that is already diagonal has to keep its entries exactly, and both members of the
    // pair report a count of 2.
    Diag_result equal = run_diag(2, {4.0, 0.0, 0.0, 4.0}, 2);
    EXPECT_EQ(equal.eigval, (std::vector<double>{4.0, 4.0}));
    EXPECT_EQ(equal.idegen, (std::vector<int>{2, 2}));

    // The spectrum fixes the expected groups: -1 alone, 0.5 three times, 2 twice, then 3 and 7
    // alone. The count is repeated at each member.
    Diag_result groups =
        run_diag(8, with_spectrum({-1.0, 0.5, 0.5, 0.5, 2.0, 2.0, 3.0, 7.0}, 5), 8);
    EXPECT_EQ(groups.idegen, (std::vector<int>{1, 3, 3, 3, 2, 2, 1, 1}));
}

TEST(Diag, OnlyTheLowestVectorsAreFormed) {
    const int n = 12;
    Matrix a = random_symmetric(n, 9);
    Diag_result all = run_diag(n, a, n);
    // nevec limits the vectors formed, not the eigenvalues: all 12 are expected even for nevec =
    // 0, with the same bits as in the full run.
    Diag_result some = run_diag(n, a, 4);
    Diag_result none = run_diag(n, a, 0);
    EXPECT_EQ(some.eigval, all.eigval);
    EXPECT_EQ(none.eigval, all.eigval);
    // The lowest four match the full run bit for bit; the rest are left as they were.
    EXPECT_TRUE(std::equal(some.eigvec.begin(), some.eigvec.begin() + 4 * n, all.eigvec.begin()));
    // Four columns of 12 take up the first 48 elements; the other 96 must still hold the zeros
    // that run_diag put there.
    EXPECT_TRUE(std::all_of(some.eigvec.begin() + 4 * n, some.eigvec.end(),
                            [](double x) { return x == 0.0; }));
    EXPECT_TRUE(
        std::all_of(none.eigvec.begin(), none.eigvec.end(), [](double x) { return x == 0.0; }));
}

// Membership is decided between neighbours in the ascending list, not against the first member, so
// a group can be wider than the distance that links two values.
TEST(Degen, GroupsChainThroughNeighbours) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double toler, anorm;
        std::vector<int> expect;
    };
    // In the chain case steps of 0.00015 link 1.0 to 1.00015 and that to 1.0003, which makes a
    // group of 3 though its ends are 0.0003 apart; 5.0 stays alone. In the last case the norm is
    // 0, yet a gap of 5e-9 still counts as equal because the limit does not drop below 1e-8.
    const Case cases[] = {
        {"pair below a simple value", {1.0, 1.0 + 1e-9, 2.0}, 1e-8, 2.0, {2, 2, 1}},
        {"chain of three wider than tol", {1.0, 1.00015, 1.0003, 5.0}, 1e-8, 2.0, {3, 3, 3, 1}},
        {"all simple", {1.0, 2.0, 3.0}, 1e-8, 3.0, {1, 1, 1}},
        {"floor of 1e-8 on a zero norm", {0.0, 5e-9, 1.0}, 1e-8, 0.0, {2, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero is no valid count, so an entry that degen leaves out shows up in the comparison.
        std::vector<int> idegen(c.values.size(), 0);
        la::degen(static_cast<int>(c.values.size()), c.values.data(), c.toler, c.anorm,
                  idegen.data());
        EXPECT_EQ(idegen, c.expect);
    }
}

TEST(Orthog, FailsOnDependentColumns) {
    Matrix cols = {1.0, 0.0, 0.0, 2.0, 0.0, 0.0}; // second column parallel to the first
    // iok runs the other way from ierror and info in this file: 1 is success and 0 is failure. The
    // -1 is neither.
    int iok = -1;
    la::orthog(3, 2, 1, cols.data(), iok);
    EXPECT_EQ(iok, 0);
    // The first column is scaled to (1, 0, 0). The second has a component of 1 along it, and
    // taking that away from (1, 1, 0) leaves (0, 1, 0), already of unit length.
    cols = {3.0, 0.0, 0.0, 1.0, 1.0, 0.0};
    la::orthog(3, 2, 1, cols.data(), iok);
    EXPECT_EQ(iok, 1);
    EXPECT_EQ(cols, (Matrix{1.0, 0.0, 0.0, 0.0, 1.0, 0.0}));
}

TEST(Diagmkl, EigenpairsReconstructTheMatrix) {
    for (int n : {1, 2, 7, 40}) {
        SCOPED_TRACE(n);
        const Matrix a = random_symmetric(n, 20 + n);
        // keep is compared with a after the call, because diagmkl must put the vectors in evec and
        // leave its input alone, unlike dsyevd.
        Matrix keep = a, evec(a.size());
        std::vector<double> eval(n);
        int info = -1;
        la::diagmkl(n, a.data(), eval.data(), evec.data(), info);
        EXPECT_EQ(info, 0);
        EXPECT_EQ(a, keep);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Element (i, j) of V diag(eval) V^T. Neither signs nor the choice of basis for
                // equal eigenvalues affect it, so no reference solver is needed.
                double s = 0.0;
                for (int k = 0; k < n; ++k)
                    s += evec[i + k * n] * eval[k] * evec[j + k * n];
                EXPECT_NEAR(s, a[i + j * n], 1e-12);
            }
    }
}

// The steps of dsyevd with some eigenvector columns held back, on either triangle (the other one
// holding other numbers), with its least and a larger workspace (which set its reflector blocks:
// none at n = 40, cut to 23 at n = 75, whole at 600), in place or not:
// - the eigenvalues and the columns asked for and, once the rest are formed, every column carry
//   the bits of the whole solve on one thread, for any split of the columns on one, two and
//   three threads (the same BLAS calls in the same shapes, so under any BLAS kernel);
// - against dsyevd each differs by rounding only: the eigenvalues (dsyevd's own reduction and
//   tridiagonal calls, on workspace elsewhere in memory, which some kernels round by) within
//   n eps ||A||_2, the unit eigenvectors (whose back-transformation dsyevd orders otherwise)
//   within 4 n eps: each of the n - 1 reflectors rounds a few times in either order (measured
//   at most 0.35 n eps);
// - a matrix dsyevd scales first is solved by dsyevd itself, with its bits.
TEST(Syevd, HeldBackColumnsGiveTheWholeSolvesBitsOnEitherTriangle) {
    // Sets the thread count for one scope. The member initialiser reads the old count before the
    // constructor body changes it, and the destructor puts it back even when a failed assertion
    // returns from the test early.
    struct Thread_count {
        int saved = kestro::threads::count();
        explicit Thread_count(int n) { kestro::threads::set_count(n); }
        ~Thread_count() { kestro::threads::set_count(saved); }
    };
    // Returns info instead of asserting on it, since a fatal assertion cannot be used in a
    // function that returns a value.
    const auto dsyevd = [](char uplo, int n, const Matrix& f, long long lwork_given, Matrix& v,
                           std::vector<double>& w) {
        v = f;
        w.assign(static_cast<std::size_t>(n), 0.0);
        // LAPACK takes int sizes. The largest workspace here, at n = 600, is 723601 + 540000 =
        // 1263601, well within range.
        int lwork = static_cast<int>(lwork_given), liwork = 3 + 5 * n, info = 0;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(liwork));
        dsyevd_("V", &uplo, &n, v.data(), &n, w.data(), work.data(), &lwork, iwork.data(), &liwork,
                &info, 1, 1);
        return info;
    };
    for (const int n : {40, 75, 600}) {
        std::vector<double> spectrum(static_cast<std::size_t>(n));
        // The sine shifts neighbours by less than 0.01 against each other while the step is 40 /
        // n, 0.067 at n = 600, so the values stay ascending and distinct. Distinct eigenvalues fix
        // the vectors up to sign, which the element-by-element comparison with dsyevd needs.
        for (int k = 0; k < n; ++k)
            spectrum[static_cast<std::size_t>(k)] = -20.0 + 40.0 * k / n + 0.01 * std::sin(k);
        const Matrix plain = with_spectrum(spectrum, 7u + static_cast<unsigned>(n));
        // The norm drops to about 2e-159, below the limit near 1e-146 under which dsyevd scales
        // its input first.
        Matrix tiny = plain;
        for (double& x : tiny)
            x *= 1e-160;
        // The LL suffixes keep the products in 64 bits. For n = 40 the two workspaces are 3441 and
        // 3441 + 2400 = 5841.
        const long long least = 1 + 6LL * n + 2LL * n * n;
        // 27, 44 and 307 for the three sizes. At n = 600 the split falls inside a block of 128
        // columns (256 to 383), not on its edge.
        const int nocc = n / 2 + 7;
        // Half-open column ranges: all, the upper part, the lower part, a piece in the middle,
        // none, and one that overruns both ends and has to be clamped.
        const std::pair<int, int> splits[] = {{0, n},         {nocc, n}, {0, nocc},
                                              {n / 3, n / 2}, {0, 0},    {-5, n + 5}};
        for (const char uplo : {'L', 'U'})
            for (const Matrix* m : {&plain, static_cast<const Matrix*>(&tiny)}) {
                // Numbers the solver must not read in the other triangle.
                Matrix f = *m;
                // The filler is about 1000 and not symmetric, far above the spectrum's 20, so
                // reading a single one of these elements would spoil the result.
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i)
                        if (uplo == 'L' ? i < j : i > j)
                            f[static_cast<std::size_t>(j) * n + i] = 1e3 + i - j;
                for (const long long lwork : {least, least + 3LL * n * n / 2}) {
                    SCOPED_TRACE(std::string("uplo ") + uplo + ", n " + std::to_string(n) +
                                 (m == &tiny ? " scaled" : "") + ", lwork " +
                                 std::to_string(lwork));
                    Matrix lapack;
                    std::vector<double> w_ref;
                    ASSERT_EQ(dsyevd(uplo, n, f, lwork, lapack, w_ref), 0);
                    // The whole solve on one thread, which every other call must repeat.
                    Matrix v_ref(f.size(), 0.0);
                    std::vector<double> w_own(static_cast<std::size_t>(n));
                    {
                        // The inner scope ends the one-thread setting before the loops below
                        // choose their own counts.
                        Thread_count one(1);
                        std::vector<double> scratch;
                        std::vector<int> iscratch;
                        ASSERT_EQ(la::syevd_whole(uplo, n, f.data(), w_own.data(), v_ref.data(),
                                                  scratch, iscratch, lwork),
                                  0);
                    }
                    // Here the solver hands over to dsyevd, so the match must be exact instead of
                    // to rounding.
                    if (m == &tiny) {
                        EXPECT_EQ(w_own, w_ref);
                        EXPECT_EQ(v_ref, lapack);
                    }
                    // dsyevd to rounding (the spectrum spans [-20, 20] times the scale).
                    const double eps = std::numeric_limits<double>::epsilon();
                    // Eigenvalues ascend, so the largest magnitude, which is the 2-norm of a
                    // symmetric matrix, is at one of the ends. With 20 and n = 600 the bound below
                    // is about 2.7e-12.
                    const double norm2 = std::max(std::abs(w_ref.front()), std::abs(w_ref.back()));
                    for (int k = 0; k < n; ++k)
                        ASSERT_LE(std::abs(w_own[k] - w_ref[k]), n * eps * norm2) << k;
                    // Keeps the largest deviation and checks it once, rather than reporting up to
                    // 360000 elements one by one. Signs are not evened out first, so they have to
                    // agree with dsyevd's too.
                    double worst = 0;
                    for (std::size_t k = 0; k < v_ref.size(); ++k)
                        worst = std::max(worst, std::abs(v_ref[k] - lapack[k]));
                    EXPECT_LE(worst, 4.0 * n * eps);
                    for (const int threads : {1, 2, 3})
                        for (const auto& [c0, c1] : splits)
                            for (const bool in_place : {false, true}) {
                                // Solving in place runs only at the largest size with three
                                // threads, which keeps the number of combinations down.
                                if (in_place && (threads != 3 || n != 600))
                                    continue;
                                SCOPED_TRACE("threads " + std::to_string(threads) + ", columns " +
                                             std::to_string(c0) + ".." + std::to_string(c1) +
                                             (in_place ? " in place" : ""));
                                Thread_count tc(threads);
                                // For the in-place run v is both input and output. It is a copy,
                                // so f stays intact for the next split.
                                Matrix v = in_place ? f : Matrix(f.size(), 0.0);
                                std::vector<double> w(static_cast<std::size_t>(n)), scratch;
                                std::vector<int> iscratch;
                                la::Pending_vectors pending;
                                const double* from = in_place ? v.data() : f.data();
                                ASSERT_EQ(la::syevd_columns(uplo, n, from, w.data(), v.data(), c0,
                                                            c1, pending, scratch, iscratch, lwork),
                                          0);
                                // All eigenvalues are due whatever the column range, even for the
                                // empty one.
                                EXPECT_EQ(w, w_own);
                                // Same clamping as expected of the solver: (-5, n + 5) becomes (0,
                                // n). Using lo as the lower limit for hi keeps the range from
                                // turning negative.
                                const int lo = std::clamp(c0, 0, n), hi = std::clamp(c1, lo, n);
                                for (int c = lo; c < hi; ++c)
                                    ASSERT_TRUE(std::equal(v.begin() + std::ptrdiff_t{c} * n,
                                                           v.begin() + std::ptrdiff_t{c + 1} * n,
                                                           v_ref.begin() + std::ptrdiff_t{c} * n))
                                        << "column " << c;
                                // Columns are formed in whole blocks of 128.
                                const bool all = lo < 128 && hi > lo && (hi + 127) / 128 * 128 >= n;
                                // pending.n is 0 when no column is left to form. At n = 600 the
                                // range 0 to 307 rounds up to 384, short of 600, so work remains;
                                // 200 to 300 starts past the first block, so work remains too. At
                                // n = 75 one block covers every column, so any non-empty range
                                // finishes the job. The scaled matrix leaves nothing, as dsyevd
                                // forms all vectors at once.
                                EXPECT_EQ(pending.n, m == &tiny || all ? 0 : n);
                                // Completes the same v that syevd_columns partly filled, so v and
                                // pending have to be kept together between the two calls.
                                ASSERT_EQ(la::finish_vectors(pending, v.data(), scratch), 0);
                                EXPECT_EQ(pending.n, 0);
                                EXPECT_EQ(v, v_ref);
                                // With nothing pending a further call must succeed and change no
                                // bit.
                                ASSERT_EQ(la::finish_vectors(pending, v.data(), scratch), 0);
                                EXPECT_EQ(v, v_ref);
                                // Repeats the whole solve at the current thread count, with
                                // scratch arrays still holding the remains of the earlier calls,
                                // so their contents and sizes must not influence the result.
                                if (c0 == 0 && c1 == n) {
                                    Matrix whole(f.size(), 0.0);
                                    ASSERT_EQ(la::syevd_whole(uplo, n, f.data(), w.data(),
                                                              whole.data(), scratch, iscratch,
                                                              lwork),
                                              0);
                                    EXPECT_EQ(whole, v_ref);
                                    EXPECT_EQ(w, w_own);
                                }
                            }
                }
            }
    }
}

TEST(Lsolve, SolvesAndReportsSingular) {
    // Needs a row exchange at the first column.
    Matrix a = {0.0, 2.0, 1.0, 1.0, 1.0, 0.0, 2.0, -1.0, 3.0};
    const std::vector<double> xtrue = {1.0, -2.0, 0.5};
    std::vector<double> b(3, 0.0), work(3), x(3, 0.0);
    // Builds b = A x from the known solution, giving (-1, -0.5, 2.5). Element (0, 0) is zero, so
    // elimination without an exchange would divide by zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            b[i] += a[i + j * 3] * xtrue[j];
    // Passed in as 0 and returned as the default 1e-12. The same variable goes into all later
    // calls, which therefore run with 1e-12.
    double thresh = 0.0;
    int ierr = -1;
    la::lsolve(3, 3, a.data(), b.data(), work.data(), thresh, x.data(), ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(thresh, 1e-12);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(x[i], xtrue[i], 1e-14);

    // Leading dimension larger than n.
    Matrix padded = {4.0, 1.0, 99.0, 2.0, 3.0, 99.0};
    // The system is [[4 2] [1 3]] x = (8, 7) with solution (1, 2). The 99s fill the unused third
    // row, and a routine that stepped by n instead of the leading dimension would pick them up.
    std::vector<double> b2 = {8.0, 7.0}, x2(2);
    la::lsolve(2, 3, padded.data(), b2.data(), work.data(), thresh, x2.data(), ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_NEAR(x2[0], 1.0, 1e-14);
    EXPECT_NEAR(x2[1], 2.0, 1e-14);

    Matrix singular = {1.0, 2.0, 2.0, 4.0};
    std::vector<double> b3 = {1.0, 2.0};
    // The second row is twice the first, so the pivot left after one elimination step is 2 - 0.5 *
    // 4 = 0. The right-hand side is consistent, but ierr must still be 1.
    la::lsolve(2, 2, singular.data(), b3.data(), work.data(), thresh, x2.data(), ierr);
    EXPECT_EQ(ierr, 1);

    Matrix zero(4, 0.0);
    std::vector<double> x4 = {5.0, 6.0};
    // An all-zero matrix is not reported as singular: ierr is 0 and x keeps what the caller had in
    // it. A caller who may pass one has to give x a meaningful value first.
    la::lsolve(2, 2, zero.data(), b3.data(), work.data(), thresh, x4.data(), ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(x4, (std::vector<double>{5.0, 6.0}));

    // N = 1 compares against the absolute threshold.
    double one = 1e-13, rhs = 1.0, x1 = 0.0;
    // 1e-13 is below the threshold of 1e-12, so the division is refused although its result would
    // be finite.
    la::lsolve(1, 1, &one, &rhs, work.data(), thresh, &x1, ierr);
    EXPECT_EQ(ierr, 1);
    one = 4.0;
    la::lsolve(1, 1, &one, &rhs, work.data(), thresh, &x1, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(x1, 0.25);
}

TEST(Helpers, MatrixArithmetic) {
    const Matrix a = {1, 2, 3, 4}; // column-major [[1 3] [2 4]]
    const Matrix b = {5, 6, 7, 8};
    Matrix c(4);
    // First column of the product: 1 * 5 + 3 * 6 = 23 and 2 * 5 + 4 * 6 = 34. Multiplying in the
    // other order would give different numbers, so the test also fixes the order of the factors.
    la::dmatmul(2, a.data(), b.data(), c.data());
    EXPECT_EQ(c, (Matrix{23, 34, 31, 46}));
    std::vector<std::int32_t> ia = {1, 2, 3, 4}, ib = {5, 6, 7, 8}, ic(4);
    la::imatmul(2, ia.data(), ib.data(), ic.data());
    EXPECT_EQ(ic, (std::vector<std::int32_t>{23, 34, 31, 46}));

    // Source first, destination second, size last.
    la::transpose(a.data(), c.data(), 2);
    EXPECT_EQ(c, (Matrix{1, 3, 2, 4}));
    // trace(A B) = sum a(i,j) b(j,i)
    EXPECT_EQ(la::sum2mat(a.data(), b.data(), 2), 23.0 + 46.0);
    // Not the Frobenius norm for a non-symmetric matrix.
    EXPECT_EQ(la::sum2mat(a.data(), a.data(), 2), 1.0 + 2 * 2 * 3 + 16);

    Matrix s = {1, 2, 3, 4};
    // The lower triangle wins: element (1, 0) = 2 replaces the 3 at (0, 1).
    la::copysym(s.data(), 2);
    EXPECT_EQ(s, (Matrix{1, 2, 2, 4}));

    Matrix m = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Scales the first two rows in all three columns; the third row, 3, 6 and 9, stays as it is.
    la::scalarmatmul(m.data(), 3, 2, 10.0);
    EXPECT_EQ(m, (Matrix{10, 20, 3, 40, 50, 6, 70, 80, 9}));

    const Matrix d = {1, 2, 3, 6};
    // The matrices differ in one element by 2, so the mean square is 4 / 4 = 1, while the largest
    // difference is 2.
    EXPECT_DOUBLE_EQ(la::rms(a.data(), d.data(), 2), std::sqrt(4.0 / 4.0));
    EXPECT_EQ(la::maxdiff(a.data(), d.data(), 2), 2.0);
    EXPECT_EQ(la::rms(a.data(), a.data(), 2), 0.0);
    // Size 0 gives 0, with no element looked at.
    EXPECT_EQ(la::maxdiff(a.data(), a.data(), 0), 0.0);
    const double p[3] = {0, 0, 0}, q[3] = {1, 2, 2};
    EXPECT_EQ(la::rootsquare(p, q, 3), 3.0);

    std::vector<std::int32_t> order = {5, -1, 3, 3, 0};
    // Sorts ascending in place and keeps duplicates.
    la::iorder(5, order.data());
    EXPECT_EQ(order, (std::vector<std::int32_t>{-1, 0, 3, 3, 5}));

    Matrix z = {1, 2, 3, 4, 5, 6};
    // Clears 2 * 2 elements; the 5 and 6 behind them must survive.
    la::zeromatrix2(z.data(), 2, 2);
    EXPECT_EQ(z, (Matrix{0, 0, 0, 0, 5, 6}));

    std::vector<std::int32_t> kvett(5);
    // Entry i is i (i + 1) / 2, the offset at which row i of a packed triangle starts; for i = 4
    // that is 10.
    la::vett(kvett.data(), 5);
    EXPECT_EQ(kvett, (std::vector<std::int32_t>{0, 1, 3, 6, 10}));
}
