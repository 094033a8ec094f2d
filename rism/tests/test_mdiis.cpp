/*
 * Checks the MDIIS accelerator, under methods 0, 1 and 2, against a linear fixed-point problem
 * with a known answer and against a DIIS written independently here. A test builds an Accelerator,
 * which owns the iterate and residual storage, and repeats one cycle: write the residual of the
 * current iterate into the work vector, then call mdiis_advance, which steps the iterate and may
 * move the work vector. The work slot therefore has to be asked for again after an advance. The
 * edge cases leave the linear problem aside and write small residuals by hand to provoke restarts,
 * singular systems and fatal stops.
 */
#include "rism/mdiis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/lapack.h"
#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

namespace md = kestro::mdiis_c;
using kestro::testing::fatal_report;

namespace {

// The accelerators, plain_step and Reference_diis share this step length; a different value in one
// of them would break the comparisons between them.
constexpr double delta = 0.7;

// x = A x + b with A symmetric, spectral radius 0.9 (eigenvalues spread over [-0.9, 0.9]
// including 0.9), n = 200: A = Q D Q^T with Q a Householder reflection of a random vector.
struct Linear_problem {
    int n = 200;
    std::vector<double> a, b, solution;

    Linear_problem() {
        // The fixed seed makes runs repeatable. The three draws in the loop below share this
        // generator, so changing their order or number gives a different problem.
        std::mt19937_64 rng(2024);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        std::vector<double> v(n), d(n);
        double vv = 0.0;
        for (int i = 0; i < n; ++i) {
            v[i] = u(rng);
            vv += v[i] * v[i];
            d[i] = 0.9 * u(rng);
            b.push_back(u(rng));
        }
        // Pins the largest eigenvalue, which the random draws would leave slightly below 0.9. An
        // unaccelerated step multiplies the error along an eigenvalue e by 0.3 + 0.7 e, here 0.93,
        // so shrinking it by 1e-12 takes about 380 steps. That slow mode is what the accelerated
        // variants have to beat.
        d[0] = 0.9;
        a.assign(static_cast<std::size_t>(n) * n, 0.0);
        // Q = I - 2 v v^T / vv; A = Q D Q.
        auto q = [&](int i, int j) { return (i == j ? 1.0 : 0.0) - 2.0 * v[i] * v[j] / vv; };
        // Q is symmetric and its own inverse, so Q D Q keeps the eigenvalues in d. The triple loop
        // evaluates 200^3, or 8 million, terms, which is why problem() builds this object once.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k < n; ++k)
                    s += q(i, k) * d[k] * q(k, j);
                a[i + n * j] = s;
            }
        // (I - A) x = b by LAPACK.
        std::vector<double> m(a.size());
        // Stored by columns, as LAPACK expects. The eigenvalues of I - A lie in [0.1, 1.9], so the
        // matrix is not singular.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m[i + n * j] = (i == j ? 1.0 : 0.0) - a[i + n * j];
        // dgesv_ overwrites its right-hand side with the solution and its matrix with the LU
        // factors, so it gets copies and leaves a and b intact for residual().
        solution = b;
        std::vector<int> ipiv(n);
        int info = 0, one = 1;
        dgesv_(&n, &one, m.data(), &n, ipiv.data(), solution.data(), &n, &info);
        EXPECT_EQ(info, 0);
    }

    // r = A x + b - x.
    void residual(const double* x, double* r) const {
        // x and r must not overlap: r[i] is written while later rows still have to read all of x.
        for (int i = 0; i < n; ++i) {
            double s = b[i] - x[i];
            for (int j = 0; j < n; ++j)
                s += a[i + n * j] * x[j];
            r[i] = s;
        }
    }
};

const Linear_problem& problem() {
    // Built on the first call and shared by the tests, which can only read it.
    static const Linear_problem p;
    return p;
}

// An accelerator of one method over its own storage.
struct Accelerator {
    md::Mdiis m;
    // Both arrays hold nvec slots of np values back to back. mdiis_advance is given no arrays, so
    // it works through the pointers passed at resize, and neither vector may be reallocated
    // afterwards. The constructor sizes r from x, so x has to be declared first.
    std::vector<double> x, r;
    std::int64_t np;
    std::int32_t nvec;

    Accelerator(int method, std::int32_t slots, std::int64_t length, double restart = 10.0,
                double tolerance = 0.0)
        : x(static_cast<std::size_t>(length * slots), 0.0), r(x.size(), 0.0), np(length),
          nvec(slots) {
        // The method has to be chosen before storage is attached: the smallest vector count that
        // mdiis_resize accepts depends on it.
        md::mdiis_new(m, method, delta, tolerance, restart);
        md::mdiis_resize(m, x.data(), r.data(), np, nvec);
    }
    ~Accelerator() { md::mdiis_destroy(m); }
    // Slots are numbered from 1. With np 200, work vector 3 starts at offset 400.
    double* work_x() { return x.data() + np * (md::mdiis_getworkvector(m) - 1); }
    double* work_r() { return r.data() + np * (md::mdiis_getworkvector(m) - 1); }
    double* slot_x(int s) { return x.data() + np * (s - 1); }
};

// Steps until converged to `tol` (at most `limit`); the number of steps taken, -1 without.
int solve(Accelerator& acc, double tol, int limit) {
    const auto& p = problem();
    for (int step = 1; step <= limit; ++step) {
        // The residual must belong to the iterate in the current work slot, so both pointers are
        // fetched anew on each pass.
        p.residual(acc.work_x(), acc.work_r());
        double rms = 0.0;
        bool converged = false;
        // The tolerance goes in with the call; the one given at construction stays at its default
        // of 0.
        md::mdiis_advance(acc.m, rms, converged, tol);
        if (converged)
            return step;
    }
    // A negative count fails the callers' check that the number of steps is above 0.
    return -1;
}

// Largest entry of the error against the LAPACK solution. As the smallest eigenvalue of I - A is
// 0.1, a residual rms of 1e-12 allows an error rms of up to 1e-11, so the callers' bound of 1e-10
// is looser than the tolerance they solve to.
double max_error(const double* x) {
    const auto& p = problem();
    double e = 0.0;
    for (int i = 0; i < p.n; ++i)
        e = std::max(e, std::abs(x[i] - p.solution[i]));
    return e;
}

TEST(Mdiis, EveryVariantSolvesTheLinearFixedPoint) {
    int picard = -1;
    {
        // With a single slot there is no history to combine, so this run counts the steps of the
        // unaccelerated iteration as the yardstick for the others.
        Accelerator plain(2, 1, problem().n);
        picard = solve(plain, 1e-12, 5000);
        ASSERT_GT(picard, 0);
    }
    for (int method : {0, 1, 2}) {
        SCOPED_TRACE("method " + std::to_string(method));
        Accelerator acc(method, 5, problem().n);
        const int steps = solve(acc, 1e-12, 2000);
        ASSERT_GT(steps, 0);
        EXPECT_LT(max_error(acc.work_x()), 1e-10);
        // Reaching the answer is not enough: a variant that silently fell back to plain steps
        // would still converge, but would save nothing over the yardstick.
        EXPECT_LT(steps, picard);
        // The converged state is what a final residual confirms.
        std::vector<double> r(problem().n);
        // Recomputed from the work vector after solve() returns, so it also shows that the
        // converging call left the accepted iterate in place and did not step past it.
        problem().residual(acc.work_x(), r.data());
        double ss = 0.0;
        for (double v : r)
            ss += v * v;
        EXPECT_LE(std::sqrt(ss / problem().n), 1e-12);
    }
}

// Exact comparison without a tolerance. A compiler may fuse the multiplication and addition, which
// rounds once, or keep them apart, which rounds twice, so both results are accepted.
bool plain_step(double got, double x, double r) {
    // x + delta r, rounded once or twice.
    return got == x + delta * r || got == std::fma(delta, r, x);
}

TEST(Mdiis, PlainStepsAfterResetAndWithOneVector) {
    const auto& p = problem();
    // Method 1 has no one-vector row because mdiis_resize refuses it fewer than two vectors.
    struct Case {
        int method, nvec, steps;
    };
    // The first step after a reset for every variant; every step with one vector.
    for (const Case& c :
         {Case{0, 5, 1}, Case{1, 5, 1}, Case{2, 5, 1}, Case{0, 1, 6}, Case{2, 1, 6}}) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " nvec " + std::to_string(c.nvec));
        Accelerator acc(c.method, c.nvec, p.n);
        // A start other than zero lets the check tell x + delta r from delta r alone.
        for (int i = 0; i < p.n; ++i)
            acc.work_x()[i] = 0.01 * i;
        for (int step = 0; step < c.steps; ++step) {
            p.residual(acc.work_x(), acc.work_r());
            // Copied before the advance, because the new iterate may be written over the slot it
            // came from, as it is when the work vector stays at 1.
            const std::vector<double> x0(acc.work_x(), acc.work_x() + p.n);
            const std::vector<double> r0(acc.work_r(), acc.work_r() + p.n);
            double rms = 0.0;
            // Starts as true so that the check below passes only if mdiis_advance writes the flag.
            bool converged = true;
            md::mdiis_advance(acc.m, rms, converged);
            EXPECT_FALSE(converged);
            for (int i = 0; i < p.n; ++i)
                ASSERT_TRUE(plain_step(acc.work_x()[i], x0[i], r0[i])) << "entry " << i;
        }
        // Method 2 moves its work vector through the slots, here from 1 to 2 after one step,
        // whereas methods 0 and 1 keep working in slot 1.
        if (c.method == 2 && c.nvec == 5) {
            EXPECT_EQ(md::mdiis_getworkvector(acc.m), 2);
        }
        if (c.method != 2) {
            EXPECT_EQ(md::mdiis_getworkvector(acc.m), 1);
        }
    }
}

// DIIS as the textbook writes it: the last nvec (x, r) pairs, weights minimising |sum c r| with
// sum c = 1 (normal equations solved by Gaussian elimination), x_new = sum c (x + delta r).
struct Reference_diis {
    int nvec;
    std::vector<std::vector<double>> xs, rs; // oldest first

    std::vector<double> step(const std::vector<double>& x, const std::vector<double>& r) {
        xs.push_back(x);
        rs.push_back(r);
        // The window slides: once nvec pairs are held, the oldest leaves as the newest arrives.
        // Both lists are trimmed together so that index j means the same step in each.
        if (static_cast<int>(xs.size()) > nvec) {
            xs.erase(xs.begin());
            rs.erase(rs.begin());
        }
        const int m = static_cast<int>(xs.size()), order = m + 1;
        // Row and column 0 carry the constraint sum c = 1 and its multiplier; the residual
        // products fill the rest. For a single pair with product s the rows are (0, -1) and (-1,
        // s) with right-hand side (-1, 0), which gives c = 1 and so the plain step x + delta r.
        std::vector<double> a(static_cast<std::size_t>(order * order), 0.0), rhs(order, 0.0);
        for (int i = 0; i < m; ++i) {
            a[(i + 1) * order] = a[i + 1] = -1.0;
            for (int j = 0; j < m; ++j) {
                double s = 0.0;
                for (std::size_t k = 0; k < r.size(); ++k)
                    s += rs[i][k] * rs[j][k];
                a[(i + 1) * order + (j + 1)] = s;
            }
        }
        rhs[0] = -1.0;
        // Gaussian elimination with partial pivoting, row-major.
        for (int col = 0; col < order; ++col) {
            // Pivoting is required, not a refinement: the top left entry is 0, so the first column
            // cannot be eliminated without a row swap.
            int piv = col;
            for (int row = col + 1; row < order; ++row)
                if (std::abs(a[row * order + col]) > std::abs(a[piv * order + col]))
                    piv = row;
            for (int k = 0; k < order; ++k)
                std::swap(a[col * order + k], a[piv * order + k]);
            std::swap(rhs[col], rhs[piv]);
            for (int row = col + 1; row < order; ++row) {
                const double f = a[row * order + col] / a[col * order + col];
                for (int k = col; k < order; ++k)
                    a[row * order + k] -= f * a[col * order + k];
                rhs[row] -= f * rhs[col];
            }
        }
        std::vector<double> sol(order);
        // Back substitution, from the last unknown up. sol[0] ends up as the multiplier, so the
        // weight of pair j is sol[j + 1].
        for (int row = order - 1; row >= 0; --row) {
            double s = rhs[row];
            for (int k = row + 1; k < order; ++k)
                s -= a[row * order + k] * sol[k];
            sol[row] = s / a[row * order + row];
        }
        std::vector<double> out(x.size(), 0.0);
        for (int j = 0; j < m; ++j)
            for (std::size_t k = 0; k < x.size(); ++k)
                out[k] += sol[j + 1] * (xs[j][k] + delta * rs[j][k]);
        return out;
    }
};

TEST(Mdiis, WithoutRestartsEachVariantIsTheReferenceDiis) {
    const auto& p = problem();
    for (int method : {0, 1, 2}) {
        SCOPED_TRACE("method " + std::to_string(method));
        // A restart factor of 1e300 is out of reach for these residuals, so the history is dropped
        // by age alone, as in the reference.
        Accelerator acc(method, 4, p.n, 1e300);
        Reference_diis ref{4, {}, {}};
        std::vector<double> x(p.n, 0.0), r(p.n);
        double worst = 0.0;
        // Twelve steps with four vectors cover both the growing history and, from the fifth step
        // on, the replacement of the oldest pair.
        for (int step = 0; step < 12; ++step) {
            p.residual(x.data(), r.data());
            std::copy(r.begin(), r.end(), acc.work_r());
            const std::vector<double> want = ref.step(x, r);
            double rms = 0.0;
            bool converged = false;
            md::mdiis_advance(acc.m, rms, converged);
            ASSERT_FALSE(converged);
            double scale = 0.0;
            for (int i = 0; i < p.n; ++i) {
                worst = std::max(worst, std::abs(acc.work_x()[i] - want[i]));
                scale = std::max(scale, std::abs(want[i]));
            }
            worst /= std::max(scale, 1.0);
            // The next step of both sides starts from the accelerator's iterate, so rounding
            // differences between them do not build up from step to step.
            x.assign(acc.work_x(), acc.work_x() + p.n);
        }
        EXPECT_LT(worst, 1e-12);
    }
}

// A tiny state the edge cases set by hand: np 4.
TEST(Mdiis, EdgeCases) {
    struct Case {
        const char* name;
        int method;
        std::function<void(Accelerator&)> check;
    };
    // Fills one slot, numbered from 1. The values must not outnumber np, or they would run into
    // the next slot.
    auto set_r = [](Accelerator& acc, int slot, std::vector<double> r) {
        std::copy(r.begin(), r.end(), acc.r.data() + acc.np * (slot - 1));
    };
    auto advance = [](Accelerator& acc, double* rms = nullptr, double tol = 0.0) {
        double n = 0.0;
        bool converged = false;
        md::mdiis_advance(acc.m, n, converged, tol);
        if (rms != nullptr)
            *rms = n;
        return converged;
    };
    // The checks run after the loops that create them. They may hold set_r and advance by
    // reference, since both live until the test ends.
    std::vector<Case> cases;
    for (int method : {0, 1, 2}) {
        // A zero residual has to pass with a tolerance of 0, so the limit itself counts as
        // converged.
        cases.push_back({"all-zero residual converges", method, [&](Accelerator& acc) {
                             double rms = -1.0;
                             EXPECT_TRUE(advance(acc, &rms, 0.0));
                             EXPECT_EQ(rms, 0.0);
                         }});
        // Comparisons with NaN are false, so convergence must be tested as rms within the
        // tolerance. The negated form, not above it, would accept this residual.
        cases.push_back({"NaN residual never converges", method, [&](Accelerator& acc) {
                             set_r(acc, 1, {1.0, std::nan(""), 0.0, 0.0});
                             double rms = 0.0;
                             EXPECT_FALSE(advance(acc, &rms, 1e300));
                             EXPECT_TRUE(std::isnan(rms));
                         }});
        cases.push_back({"reset: work vector 1, count 0", method, [&](Accelerator& acc) {
                             set_r(acc, 1, {1.0, 2.0, 0.0, 0.0});
                             advance(acc);
                             // The slot is asked for because method 2 has moved on to another one.
                             // The residual is no multiple of the first, which keeps the
                             // two-vector system solvable.
                             set_r(acc, md::mdiis_getworkvector(acc.m), {0.5, 1.0, 0.3, 0.0});
                             advance(acc);
                             EXPECT_EQ(md::getcurrentnvec(acc.m), 2);
                             md::mdiis_reset(acc.m);
                             EXPECT_EQ(md::mdiis_getworkvector(acc.m), 1);
                             EXPECT_EQ(md::getcurrentnvec(acc.m), 0);
                         }});
    }
    // Two vectors with equal residuals: the bordered matrix is singular.
    for (int method : {0, 1}) {
        // The loop variable is gone by the time the check runs, so method is captured by value.
        cases.push_back({"equal residuals stop", method, [&, method](Accelerator& acc) {
                             // The product of this residual with itself is 5.25, so after the
                             // second call the bordered matrix has two identical rows (-1, 5.25,
                             // 5.25) and no unique solution.
                             set_r(acc, 1, {1.0, 2.0, 0.5, 0.0});
                             advance(acc);
                             set_r(acc, 1, {1.0, 2.0, 0.5, 0.0});
                             const auto r = fatal_report([&] { advance(acc); });
                             EXPECT_EQ(r.status, 1);
                             // The two methods space the message differently around the hyphen,
                             // and the comparison is exact.
                             EXPECT_EQ(r.text, method == 0
                                                   ? "ERROR> LU - factorization failed.  U = 0\n"
                                                   : "ERROR> LU-factorization failed.  U = 0\n");
                         }});
    }
    cases.push_back({"singular system restarts from the current iterate", 2, [&](Accelerator& acc) {
                         set_r(acc, 1, {1.0, 2.0, 0.5, 0.0});
                         advance(acc);
                         const int w = md::mdiis_getworkvector(acc.m);
                         set_r(acc, w, {1.0, 2.0, 0.5, 0.0});
                         // Saved before the advance to rebuild the expected plain step. Unlike
                         // methods 0 and 1, method 2 warns about the singular system and carries
                         // on.
                         std::vector<double> x0(acc.slot_x(w), acc.slot_x(w) + 4);
                         kestro::testing::Unit_capture out(6);
                         EXPECT_FALSE(advance(acc));
                         EXPECT_NE(out.text().find("WARNING> MDIIS: singular DIIS equations"),
                                   std::string::npos);
                         // History of the current iterate alone: x + delta r into slot 2.
                         EXPECT_EQ(md::mdiis_getworkvector(acc.m), 2);
                         EXPECT_EQ(md::getcurrentnvec(acc.m), 1);
                         const double r0[] = {1.0, 2.0, 0.5, 0.0};
                         for (int i = 0; i < 4; ++i)
                             EXPECT_TRUE(plain_step(acc.slot_x(2)[i], x0[i], r0[i])) << i;
                     }});
    cases.push_back(
        {"restart with two vectors, the older better, copies nothing", 1, [&](Accelerator& acc) {
             set_r(acc, 1, {0.1, 0.0, 0.0, 0.0});
             advance(acc);
             // The current iterate's residual grows 100-fold (restart factor 10).
             for (int i = 0; i < 4; ++i)
                 acc.x[i] = 5.0 + i;
             // The rms goes from 0.05 to about 5.02, past the restart factor of 10.
             set_r(acc, 1, {10.0, 0.0, 0.0, 1.0});
             advance(acc);
             EXPECT_EQ(md::getcurrentnvec(acc.m), 1);
             // The step went from the current iterate alone.
             EXPECT_TRUE(plain_step(acc.x[0], 5.0, 10.0));
             // The entries started at 5 and 8, so the step gives 5 + 0.7 * 10 = 12 and 8 + 0.7 * 1
             // = 8.7, with nothing taken from the older vector despite its smaller residual.
             EXPECT_TRUE(plain_step(acc.x[3], 8.0, 1.0));
         }});
    cases.push_back(
        {"restart skips the best vector when it sits in restartSlot", 0, [&](Accelerator& acc) {
             const auto* orig = acc.m.orig.get();
             // Residual norms 1, 0.01, then 100: a restart onto the 0.01 vector,
             // which the step files in restartSlot.
             set_r(acc, 1, {2.0, 0.0, 0.0, 0.0});
             advance(acc);
             set_r(acc, 1, {0.0, 0.02, 0.0, 0.0});
             advance(acc);
             set_r(acc, 1, {0.0, 0.0, 200.0, 0.0});
             advance(acc);
             EXPECT_EQ(orig->nVecCur, 1);
             EXPECT_EQ(orig->restartSlot, 4);
             // 0.05, then 50: the best vector is the one in restartSlot, so the
             // second best (the 0.05 one, filed in slot 5) is taken.
             set_r(acc, 1, {0.0, 0.0, 0.0, 0.1});
             advance(acc);
             set_r(acc, 1, {0.0, 0.0, 0.0, 100.0});
             // The expected step starts from slot 5 as it stood before the restart, so it is
             // copied first.
             const std::vector<double> x5(acc.slot_x(5), acc.slot_x(5) + 4);
             advance(acc);
             EXPECT_EQ(orig->nVecCur, 1);
             EXPECT_EQ(orig->restartSlot, 2);
             const double r5[] = {0.0, 0.0, 0.0, 0.1};
             for (int i = 0; i < 4; ++i)
                 EXPECT_TRUE(plain_step(acc.x[i], x5[i], r5[i])) << i;
         }});
    // A fresh accelerator for each case keeps history from leaking between them. Five slots are
    // needed because the restartSlot case reads slot 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(c.method));
        Accelerator acc(c.method, 5, 4);
        c.check(acc);
    }
}

TEST(Mdiis, OptionsAndLifecycle) {
    // Eight values make two slots of four, the size handed to mdiis_setdata below.
    std::vector<double> x(8), r(8);
    {
        md::Mdiis m;
        const auto bad = fatal_report([&] { md::mdiis_new(m, 3, delta, 0.0, 10.0); });
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.text, "ERROR> MDIIS: the method must be 0, 1 or 2. Got 3\n");
    }
    struct Case {
        int method, nvec;
        const char* text;
    };
    for (const Case& c :
         {Case{1, 1, "ERROR> MDIIS_BLAS: the number of vectors must be at least 2. Got 1\n"},
          Case{0, 0, "ERROR> MDIIS_ORIG: the number of vectors must be at least 1. Got 0\n"},
          Case{2, -3, "ERROR> MDIIS_BLAS2: the number of vectors must be at least 1. Got -3\n"}}) {
        md::Mdiis m;
        // Creation accepts the method by itself; the vector count is checked when storage is
        // attached, so the refusal is expected from mdiis_resize.
        md::mdiis_new(m, c.method, delta, 0.0, 10.0);
        const auto bad = fatal_report([&] { md::mdiis_resize(m, x.data(), r.data(), 4, c.nvec); });
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.text, c.text);
        md::mdiis_destroy(m);
    }
    // Destroy twice, and on a record never built; no timer stays in the parent's list.
    kestro::rism_timer_c::Rism_timer parent;
    kestro::rism_timer_c::rism_timer_new(parent, "R1RISM");
    md::Mdiis m;
    // Destroying a default-constructed record has to be harmless, and the same record must then be
    // usable by mdiis_new.
    md::mdiis_destroy(m);
    md::mdiis_new(m, 2, delta, 0.0, 10.0);
    md::mdiis_settimerparent(m, parent);
    EXPECT_EQ(parent.children.size(), 1u);
    EXPECT_EQ(m.setupTimer.parent, nullptr);
    md::mdiis_setdata(m, x.data(), r.data(), 4, 2);
    md::mdiis_destroy(m);
    md::mdiis_destroy(m);
    // The parent lists its children by pointer, so a timer left behind would dangle once m goes
    // out of scope.
    EXPECT_TRUE(parent.children.empty());
}

} // namespace
