// The eigensolvers checked against the matrices they decompose (F C = C Lambda, C^T C = I,
// eigenvalues known by construction), the LAPACK fall-back, the rotation sweep against the
// second-order size of what it leaves, and the solver choice with a scripted clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/lapack.h"
#include "lib/tests/unit_capture.h"
#include "lib/threads.h"
#include "xjq/qm2_diagonalizer.h"
#include "xjq/qm2_diagonalizer_setup.h"
#include "zarku/src/modules/linear_algebra.h"

namespace kestro {
namespace {

namespace dm = qm2_diagonalizer_module;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_scratch;

// Puts the shared work arrays, their recorded sizes and the orbital arrays back to the unallocated
// state, so a solver cannot lean on what the previous one left. The orbital counts in qm2_struct
// and the options in qmmm_nml are not touched; tests that depend on them set them again.
void reset_state() {
    auto& s = qmmm_scratch;
    for (auto* a : {&s.diag_workspace, &s.lapack_real_work, &s.pseudo_matrix_1, &s.pseudo_matrix_2,
                    &s.pseudo_vector_1, &s.pseudo_vector_2, &s.pseudo_vector_3})
        a->release();
    s.lapack_int_work.release();
    s.pseudo_pair_list.release();
    s.lapack_real_size = s.lapack_int_size = 0;
    auto& q = qm2_struct;
    q.mo_coefficients.release();
    q.mo_energies.release();
    q.fock_matrix.release();
    qmmm_module::qmmm_struct.qm_report_switch = 0;
}

// Dense symmetric matrix (column-major) and its packed lower triangle by rows.
struct Symmetric {
    int n;
    std::vector<double> full;
    // Element (i, j) with j <= i lands at i (i + 1) / 2 + j, so a 3 by 3 matrix comes out as 00,
    // 10, 11, 20, 21, 22. Only the lower triangle of full is read.
    std::vector<double> packed() const {
        std::vector<double> p;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                p.push_back(full[static_cast<std::size_t>(j) * n + i]);
        return p;
    }
};

// The inverse of packed(): each packed value goes to both triangles, and k advances once per pair,
// on the second store. On the diagonal both stores hit the same element, so {a, b, c} becomes the
// full matrix {a, b, b, c}.
Symmetric from_packed(int n, const std::vector<double>& p) {
    Symmetric m{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            m.full[static_cast<std::size_t>(j) * n + i] = p[k];
            m.full[static_cast<std::size_t>(i) * n + j] = p[k++];
        }
    return m;
}

// A random orthogonal matrix by Gram-Schmidt.
std::vector<double> random_orthogonal(int n, std::mt19937_64& gen) {
    std::normal_distribution<double> g;
    std::vector<double> q(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        double* v = &q[static_cast<std::size_t>(j) * n];
        for (int i = 0; i < n; ++i)
            v[i] = g(gen);
        // One pass leaves components along the earlier columns of the size of the rounding error,
        // enlarged when v is nearly dependent on them. The second pass removes these, which keeps
        // the columns orthogonal to rounding even for several hundred of them.
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < j; ++k) {
                const double* u = &q[static_cast<std::size_t>(k) * n];
                double d = 0;
                for (int i = 0; i < n; ++i)
                    d += u[i] * v[i];
                for (int i = 0; i < n; ++i)
                    v[i] -= d * u[i];
            }
        // The norm is taken after the projections, since they shorten the vector. Column j is
        // therefore of unit length before any later column is projected against it.
        double norm = 0;
        for (int i = 0; i < n; ++i)
            norm += v[i] * v[i];
        for (int i = 0; i < n; ++i)
            v[i] /= std::sqrt(norm);
    }
    return q;
}

// Q diag(values) Q^T.
Symmetric with_spectrum(const std::vector<double>& values, std::mt19937_64& gen) {
    // The order of the matrix is the number of values, so a repeated value gives a degenerate
    // level. The cost grows as n cubed, which matters for the tests with several hundred orbitals.
    const int n = static_cast<int>(values.size());
    const std::vector<double> q = random_orthogonal(n, gen);
    Symmetric m{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k)
                s += q[static_cast<std::size_t>(k) * n + i] * values[static_cast<std::size_t>(k)] *
                     q[static_cast<std::size_t>(k) * n + j];
            // The two triangles are summed separately and may differ in the last bit; the solvers
            // get the lower one through packed().
            m.full[static_cast<std::size_t>(j) * n + i] = s;
        }
    return m;
}

struct Matrix_case {
    std::string name;
    Symmetric m;
    // The order has to be ascending because the tests compare by index with eigenvalues that the
    // solvers return sorted.
    std::vector<double> exact; // known eigenvalues (ascending), empty when not known
};

std::vector<Matrix_case> matrix_cases() {
    // One generator with a fixed seed feeds the cases in turn, so a case that draws numbers, put
    // in ahead of others, changes the matrices of those after it.
    std::mt19937_64 gen(20261227);
    std::vector<Matrix_case> cases;
    cases.push_back({"1x1", Symmetric{1, {-3.25}}, {-3.25}});
    // Trace -1 and determinant 1 * (-2) - 2 * 2 = -6 give x^2 + x - 6 = 0, hence -3 and 2.
    cases.push_back({"2x2", Symmetric{2, {1.0, 2.0, 2.0, -2.0}}, {-3.0, 2.0}});
    // 300: past the size where the Householder reduction works in blocks; the ramp has a
    // cluster of near-zero eigenvalues that fills the orthogonalisation window.
    for (const int n : {30, 300}) {
        // The ramp is generated as a packed triangle, 465 values for n = 30 and 45150 for n = 300,
        // and then unfolded. Its eigenvalues are not known beforehand, so exact stays empty and
        // the routines are compared with one another.
        std::vector<double> p(static_cast<std::size_t>(n) * (n + 1) / 2);
        dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(p.size()), p);
        cases.push_back({"ramp " + std::to_string(n), from_packed(n, p), {}});
    }
    for (const int n : {25, 120}) {
        std::uniform_real_distribution<double> u(-50, 50);
        Symmetric m{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
        // One draw serves both triangles, which makes the matrix symmetric to the bit.
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i)
                m.full[static_cast<std::size_t>(j) * n + i] =
                    m.full[static_cast<std::size_t>(i) * n + j] = u(gen);
        cases.push_back({"random " + std::to_string(n), m, {}});
    }
    {
        // Levels of multiplicity three, two and four beside two single ones. Inside a level the
        // eigenvectors are fixed only up to a rotation, so a comparison of vectors between solvers
        // would fail here while the residual and the orthogonality still hold.
        const std::vector<double> values = {-20, -20, -20, -5.5, 0.01, 0.01, 3, 3, 3, 3, 17};
        cases.push_back({"degenerate 11", with_spectrum(values, gen), values});
    }
    {
        // Two levels 0.03 eV apart fall inside the orthogonalisation window.
        const std::vector<double> values = {-10, -1.0, -0.97, 2, 2.2, 5};
        cases.push_back({"near degenerate 6", with_spectrum(values, gen), values});
    }
    {
        // The diagonal elements sit 5 apart, at n + 1. They are neither sorted nor distinct: 3,
        // -1, 2, -1 has to come back as -1, -1, 2, 3 with the columns moved along with their
        // values.
        Symmetric d{4, std::vector<double>(16, 0.0)};
        d.full[0] = 3;
        d.full[5] = -1;
        d.full[10] = 2;
        d.full[15] = -1;
        cases.push_back({"diagonal 4", d, {-1, -1, 2, 3}});
    }
    // Every vector is an eigenvector of the zero matrix, so the checks ask only for orthonormal
    // columns and zero eigenvalues. The case catches a division by the norm of the matrix or by an
    // off-diagonal element.
    cases.push_back({"zero 3", Symmetric{3, std::vector<double>(9, 0.0)}, {0, 0, 0}});
    return cases;
}

// The largest element of |F C - C Lambda| and of |C^T C - I|. Neither depends on the sign of a
// column or on the basis chosen inside a degenerate level, so the same limits serve all the
// solvers.
struct Check {
    double residual = 0, orthogonality = 0;
};

// Eigenvectors are the columns of c, column j starting at j * n and belonging to w[j]. The first
// inner sum is element (i, j) of F C and the second the overlap of columns i and j, so one pass
// over the pairs fills both measures.
Check decomposition_errors(const Symmetric& m, const std::vector<double>& c,
                           const std::vector<double>& w) {
    const int n = m.n;
    Check r;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double fc = 0;
            for (int k = 0; k < n; ++k)
                fc += m.full[static_cast<std::size_t>(k) * n + i] *
                      c[static_cast<std::size_t>(j) * n + k];
            r.residual = std::max(r.residual, std::abs(fc - c[static_cast<std::size_t>(j) * n + i] *
                                                                w[static_cast<std::size_t>(j)]));
            double ctc = 0;
            for (int k = 0; k < n; ++k)
                ctc +=
                    c[static_cast<std::size_t>(i) * n + k] * c[static_cast<std::size_t>(j) * n + k];
            r.orthogonality = std::max(r.orthogonality, std::abs(ctc - (i == j ? 1.0 : 0.0)));
        }
    return r;
}

TEST(Qm2FullDiagonalize, EveryRoutineDecomposesEveryMatrix) {
    for (const Matrix_case& mc : matrix_cases()) {
        const int n = mc.m.n;
        // Holds the eigenvalues of routine 1, which runs first. They are the common reference for
        // the other six, including on the matrices whose spectrum is not known.
        std::vector<double> first;
        for (int routine = 1; routine <= 7; ++routine) {
            reset_state();
            std::vector<double> a = mc.m.packed();
            const std::vector<double> a0 = a;
            std::vector<double> c(static_cast<std::size_t>(n) * n), w(static_cast<std::size_t>(n));
            // The routine number is passed by reference and becomes 1 when LAPACK fails. An
            // unchanged number and an empty log together show that the requested solver did the
            // work, and not the fall-back.
            std::int32_t r = routine;
            testing::Unit_capture log(6);
            dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
            const std::string where = mc.name + ", routine " + std::to_string(routine);
            EXPECT_EQ(r, routine) << where;
            EXPECT_EQ(log.text(), "") << where;
            if (routine >= 5) {
                EXPECT_EQ(a, a0) << where << ": the input is kept";
            }
            // Sorted order is checked before the comparisons by index below, which would mean
            // little without it.
            EXPECT_TRUE(std::is_sorted(w.begin(), w.end())) << where;
            const Check e = decomposition_errors(mc.m, c, w);
            EXPECT_LE(e.residual, 1e-9) << where;
            EXPECT_LE(e.orthogonality, 1e-10) << where;
            for (std::size_t i = 0; i < mc.exact.size(); ++i)
                EXPECT_NEAR(w[static_cast<std::size_t>(i)], mc.exact[static_cast<std::size_t>(i)],
                            1e-10)
                    << where << ", eigenvalue " << i + 1;
            if (routine == 1) {
                first = w;
                continue;
            }
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(w[static_cast<std::size_t>(i)], first[static_cast<std::size_t>(i)],
                            1e-10)
                    << where << ", eigenvalue " << i + 1 << " against the internal routine";
        }
    }
    reset_state();
}

// Past the size where the inverse iteration runs on the threads: the set-up's ramp, whose
// near-zero cluster fills the orthogonalisation window, decomposes on every count and every
// count gives the one-thread bits.
TEST(Qm2MatDiag, InverseIterationOnThreadsGivesTheOneThreadBits) {
    // The packed triangle has 600 * 601 / 2 = 180300 elements. They are kept in ramp, and each
    // thread count solves its own copy, since the solver may overwrite its input.
    const int n = 600;
    std::vector<double> ramp(static_cast<std::size_t>(n) * (n + 1) / 2);
    dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(ramp.size()), ramp);
    const Symmetric m = from_packed(n, ramp);
    const int before = threads::count();
    std::vector<double> one_c, one_w;
    // One thread has to come first: its result is checked against the matrix and then stored, and
    // the other counts are compared with it for equality. Through that equality the residual and
    // orthogonality limits hold for them too.
    for (const int team : {1, 2, 3, 5}) {
        ASSERT_TRUE(threads::set_count(team));
        reset_state();
        std::vector<double> a = ramp, c(static_cast<std::size_t>(n) * n),
                            w(static_cast<std::size_t>(n));
        std::int32_t r = 1;
        dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
        if (team == 1) {
            const Check e = decomposition_errors(m, c, w);
            EXPECT_LE(e.residual, 1e-9);
            EXPECT_LE(e.orthogonality, 1e-10);
            one_c = c;
            one_w = w;
        } else {
            // Equality without a tolerance: sharing out the work may not change the order of the
            // sums inside any one vector, or the last bits would differ.
            EXPECT_EQ(w, one_w) << team << " threads";
            EXPECT_EQ(c, one_c) << team << " threads";
        }
    }
    threads::set_count(before);
    reset_state();
}

// Calls the internal solver directly with the smallest matrix there is, one that has no
// off-diagonal element to reduce. The eigenvalue has to be the element itself, while the vector
// may be +1 or -1.
TEST(Qm2MatDiag, OneByOneGivesItsElementAndAUnitVector) {
    std::vector<double> a = {7.5}, c(1), w(1), work(5);
    dm::qm2_mat_diag(a, 1, 1, c, w, work);
    EXPECT_EQ(w[0], 7.5);
    EXPECT_NEAR(std::abs(c[0]), 1.0, 1e-12);
}

TEST(Qm2FullDiagonalize, LapackFailureFallsBackOnTheOriginalMatrix) {
    // Indexed by routine number. Entry 0 is no solver and entry 1 is the internal one, which makes
    // no LAPACK call that could fail.
    const char* names[] = {"", "", "dspev", "dspevd", "dspevx", "dsyev", "dsyevd", "dsyevr"};
    std::mt19937_64 gen(7);
    const std::vector<double> values = {-4, -1, 0.5, 2, 9};
    const Symmetric m = with_spectrum(values, gen);
    const int n = m.n;
    for (int routine = 2; routine <= 7; ++routine) {
        reset_state();
        std::vector<double> a = m.packed();
        std::vector<double> c(static_cast<std::size_t>(n) * n), w(static_cast<std::size_t>(n));
        std::int32_t r = routine;
        testing::Unit_capture log(6);
        // Makes this LAPACK routine report info = 3, the number expected in the message below. The
        // fall-back then has to solve the matrix as it was passed in, although the packed LAPACK
        // solvers use their input as work space.
        dm::force_lapack_info(routine, 3);
        dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
        const std::string where = names[routine];
        EXPECT_EQ(log.text(),
                  "| QMMM: ERROR " + where +
                      " failed to converge and returned        3\n"
                      "| QMMM: Falling back on internal diagonalizer for the remainder of "
                      "this run.\n")
            << where;
        // The change to 1 reaches the caller through the reference, so a caller that keeps the
        // variable stays on the internal solver from then on.
        EXPECT_EQ(r, 1) << where;
        // The internal solver works with 6 n values, 30 here. The array was released at the top of
        // the loop, so the fall-back itself has to provide this size.
        EXPECT_EQ(qmmm_scratch.diag_workspace.size(), 6 * n) << where;
        const Check e = decomposition_errors(m, c, w);
        EXPECT_LE(e.residual, 1e-9) << where;
        EXPECT_LE(e.orthogonality, 1e-10) << where;
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(w[static_cast<std::size_t>(i)], values[static_cast<std::size_t>(i)], 1e-10)
                << where;
        // The next call with the routine left at 1 is silent.
        std::vector<double> again = m.packed();
        dm::qm2_full_diagonalize(r, again, n, c, w, 1e-300);
        // The capture is still the one from the failing call, so two newlines in total are the two
        // lines of that failure and nothing from the second solve.
        const std::string all = log.text();
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << where;
    }
    reset_state();
}

TEST(Qm2FullDiagonalize, UnknownRoutineStops) {
    std::vector<double> a = {1.0}, c(1), w(1);
    // The nearest numbers outside 1 to 7. The set-up accepts 0 as a request for a timed choice,
    // but the solver itself does not and stops with status 1.
    for (std::int32_t routine : {0, 8}) {
        testing::Unit_capture log(6);
        std::int32_t r = routine;
        EXPECT_EQ(testing::exit_status_of([&] { dm::qm2_full_diagonalize(r, a, 1, c, w, 0); }), 1);
        EXPECT_EQ(log.text(), " KESTRO BOMB in subroutine qm2_full_diagonalize\n"
                              " UNKNOWN DIAGONALIZATION ROUTINE\n RUN TERMINATED\n");
    }
}

// A fresh working state of n orbitals (nocc doubly occupied) set up quietly for the solver
// routine, the rotation sweep allowed from a density change of 0.05.
void set_up_diag(int n, int nocc, std::int32_t routine) {
    reset_state();
    auto& q = qm2_struct;
    q.norbs = n;
    q.occupied_count = q.closed_count = nocc;
    // The set-up takes both options by reference and may change them, so it works on local copies;
    // the options that qm2_diag reads are stored after it.
    std::int32_t chosen = routine, pseudo = 1;
    {
        testing::Unit_capture quiet(6);
        dm::qm2_diagonalizer_setup(chosen, pseudo, 0, true, q, qmmm_scratch, true);
    }
    qmmm_module::qmmm_nml.diag_routine = routine;
    qmmm_module::qmmm_nml.pseudo_diag_criteria = 0.05;
}

TEST(Qm2Diag, RotationSweepOrFullSolverAndTheRunLongFallBack) {
    std::mt19937_64 gen(5);
    const std::vector<double> values = {-8, -3, 1, 4};
    const Symmetric m = with_spectrum(values, gen);
    const int n = m.n;
    set_up_diag(n, 2, 3);
    auto& q = qm2_struct;
    auto& nml = qmmm_module::qmmm_nml;
    // Not permitted: the full solver; its forced failure moves the option to 1 for good.
    testing::Unit_capture log(6);
    // Each call gets a newly packed matrix, because a solve may destroy the one it is given.
    std::vector<double> f = m.packed();
    std::int32_t used = 0;
    dm::force_lapack_info(3, 1);
    dm::qm2_diag(10, f, 0, 0.0, used, 1.49e-7, 1e-300);
    EXPECT_EQ(used, 0);
    // qm2_diag writes the fall-back into the namelist option, so the choice outlives this call.
    // The local r of the previous test plays the same part for qm2_full_diagonalize.
    EXPECT_EQ(nml.diag_routine, 1);
    std::vector<double> c(q.mo_coefficients.begin(), q.mo_coefficients.end());
    std::vector<double> w(q.mo_energies.begin(), q.mo_energies.end());
    EXPECT_LE(decomposition_errors(m, c, w).residual, 1e-9);
    const std::string after_failure = log.text();
    f = m.packed();
    dm::qm2_diag(10, f, 0, 0.0, used, 1.49e-7, 1e-300);
    EXPECT_EQ(log.text(), after_failure) << "later cycles are silent";
    // Permitted, but the density still moves more than the criterion: full solver.
    f = m.packed();
    // 0.06 is above the limit of 0.05 from set_up_diag, so the sweep is refused although it is
    // permitted. This full solve also leaves the orbitals and energies from which the sweep below
    // starts.
    dm::qm2_diag(10, f, 1, 0.06, used, 1.49e-7, 1e-300);
    EXPECT_EQ(used, 0);
    // Permitted and converging: the rotation sweep on the current orbitals.
    const std::vector<double> before(q.mo_coefficients.begin(), q.mo_coefficients.end());
    f = m.packed();
    f[1] += 1e-3; // couples orbitals 1 and 2 of the basis
    // A change equal to the limit of 0.05 already counts as converging, so the comparison includes
    // the limit.
    dm::qm2_diag(10, f, 1, 0.05, used, 1.49e-7, 1e-300);
    EXPECT_EQ(used, 1);
    const std::vector<double> rotated(q.mo_coefficients.begin(), q.mo_coefficients.end());
    EXPECT_NE(rotated, before);
    // The full solve before the sweep used the internal routine on the same matrix as the first
    // one, so its energies equal w bit for bit; the sweep changes the coefficients and leaves
    // these alone.
    EXPECT_EQ(std::vector<double>(q.mo_energies.begin(), q.mo_energies.end()), w)
        << "orbital energies stay those of the last full diagonalisation";
    reset_state();
}

// Routine 6 in the SCF forms the virtual orbitals (all the density reads) with the bits of the
// whole solve and holds the rest back: a rotation sweep, the end of the SCF (qm2_finish_vectors)
// or another full diagonalisation find every column as the whole solve on the upper triangle
// gives it, on one and three threads; a call that replaced the vectors leaves nothing to finish.
// The whole solve is dsyevd to rounding (eigenvalues within n eps ||F||_2, unit vectors within
// 4 n eps): its back-transformation orders the products otherwise.
TEST(Qm2Diag, DsyevdHoldsBackTheColumnsTheDensityDoesNotRead) {
    std::mt19937_64 gen(11);
    const int n = 600, nocc = 341;
    std::vector<double> values(static_cast<std::size_t>(n));
    // The ramp rises by 0.075 per level and the cosine changes by less than 0.02 between
    // neighbours, so the levels stay at least 0.055 apart. With no near-degenerate pairs the
    // eigenvectors are well determined and can be compared element by element.
    for (int k = 0; k < n; ++k)
        values[static_cast<std::size_t>(k)] = -30.0 + 45.0 * k / n + 0.02 * std::cos(k);
    const Symmetric m = with_spectrum(values, gen);
    set_up_diag(n, nocc, 6);
    auto& q = qm2_struct;
    // dsyevd itself with the workspace the set-up gives routine 6, and the whole solve (the
    // spectrum spans [-30, 15]).
    std::vector<double> c_ref(static_cast<std::size_t>(n) * n, 0.0), w_ref(n);
    {
        const std::vector<double> p = m.packed();
        std::size_t k = 0;
        // Row j of the packed lower triangle is column j of the upper one, so the values go in
        // order into rows 0 to j. The zeros below the diagonal are not read with U.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                c_ref[static_cast<std::size_t>(j) * n + i] = p[k++];
        // The work sizes are those the set-up recorded, not the smallest allowed. LAPACK may
        // choose its block sizes from the work space, and another blocking would round
        // differently.
        int lwork = qmmm_scratch.lapack_real_size, liwork = qmmm_scratch.lapack_int_size, info = 0;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(liwork));
        // Copied before either solver runs, since both overwrite the matrix with its eigenvectors.
        std::vector<double> lapack = c_ref, w_lapack(n);
        dsyevd_("V", "U", &n, lapack.data(), &n, w_lapack.data(), work.data(), &lwork, iwork.data(),
                &liwork, &info, 1, 1);
        ASSERT_EQ(info, 0);
        std::vector<double> scratch;
        std::vector<int> iscratch;
        ASSERT_EQ(zarku::linear_algebra::syevd_whole('U', n, c_ref.data(), w_ref.data(),
                                                     c_ref.data(), scratch, iscratch, lwork),
                  0);
        const double eps = std::numeric_limits<double>::epsilon();
        // With n = 600 and a spectral norm of 30 the bound is about 4e-12.
        for (int k = 0; k < n; ++k)
            ASSERT_LE(std::abs(w_ref[k] - w_lapack[k]), n * eps * 30.0) << k;
        // The bound is about 5e-13. Signs are compared as well, so both solves have to pick the
        // same sign for each vector.
        for (std::size_t k = 0; k < c_ref.size(); ++k)
            ASSERT_LE(std::abs(c_ref[k] - lapack[k]), 4.0 * n * eps) << k;
    }
    const auto vectors = [&] {
        return std::vector<double>(q.mo_coefficients.begin(),
                                   q.mo_coefficients.begin() + std::ptrdiff_t{n} * n);
    };
    // Columns are stored one after another, so the virtual ones begin at element 341 * 600 =
    // 204600 and fill the rest of the array, 259 columns.
    const auto virtual_columns = [&](const std::vector<double>& c) {
        return std::vector<double>(c.begin() + std::ptrdiff_t{nocc} * n, c.end());
    };
    const int before = threads::count();
    for (const int team : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(team));
        ASSERT_TRUE(threads::set_count(team));
        std::int32_t used = 0;
        std::vector<double> f = m.packed();
        dm::qm2_diag(10, f, 0, 0.0, used, 1.49e-7, 1e-300);
        EXPECT_EQ(std::vector<double>(q.mo_energies.begin(), q.mo_energies.begin() + n), w_ref);
        EXPECT_EQ(virtual_columns(vectors()), virtual_columns(c_ref));
        // Proves that something is really held back; without it the test would also pass if the
        // solver formed every column at once.
        EXPECT_NE(vectors(), c_ref) << "the occupied columns wait";
        dm::qm2_finish_vectors();
        EXPECT_EQ(vectors(), c_ref);
        dm::qm2_finish_vectors();
        EXPECT_EQ(vectors(), c_ref) << "nothing is formed twice";

        // A rotation sweep after a held-back solve works on every column.
        std::vector<double> g = m.packed();
        for (std::size_t k = 0; k < g.size(); k += 97)
            g[k] += 1e-4;
        std::int32_t reference_routine = 6;
        f = m.packed();
        // The reference for the sweep: called directly, this solve forms every column and holds
        // nothing back. The sweep that follows therefore starts from complete orbitals, and its
        // result is kept in swept.
        dm::qm2_full_diagonalize(reference_routine, f, n, {q.mo_coefficients.data(), c_ref.size()},
                                 {q.mo_energies.data(), static_cast<std::size_t>(n)}, 1e-300);
        EXPECT_EQ(vectors(), c_ref);
        f = g;
        dm::qm2_diag(10, f, 1, 0.01, used, 1.49e-7, 1e-300);
        ASSERT_EQ(used, 1);
        const std::vector<double> swept = vectors();
        f = m.packed();
        // The same start through qm2_diag leaves the occupied columns pending. The sweep after it
        // has to form them first, as it mixes occupied with virtual columns; equality with swept
        // shows that it does.
        dm::qm2_diag(10, f, 0, 0.0, used, 1.49e-7, 1e-300);
        f = g;
        dm::qm2_diag(10, f, 1, 0.01, used, 1.49e-7, 1e-300);
        ASSERT_EQ(used, 1);
        EXPECT_EQ(vectors(), swept);

        // Vectors a later call replaced are not touched by the earlier call's held-back step.
        f = m.packed();
        dm::qm2_diag(10, f, 0, 0.0, used, 1.49e-7, 1e-300);
        std::int32_t internal = 1;
        f = m.packed();
        // Overwrites the orbitals while the columns of the call before are still pending. The
        // pending step has to be dropped here, or qm2_finish_vectors would write old columns over
        // the new ones.
        dm::qm2_full_diagonalize(internal, f, n, {q.mo_coefficients.data(), c_ref.size()},
                                 {q.mo_energies.data(), static_cast<std::size_t>(n)}, 1e-300);
        const std::vector<double> by_internal = vectors();
        dm::qm2_finish_vectors();
        EXPECT_EQ(vectors(), by_internal);
    }
    threads::set_count(before);
    reset_state();
}

// ---- rotation sweep

struct Sweep {
    int n, nocc;
    // One entry per occupied-virtual pair in v1 to v3 and two integers per pair in pairs. The
    // sizes are computed in the constructor from n, nocc and v1.size(), so these members have to
    // stay declared ahead of those that use them. With no occupied or no virtual orbitals the pair
    // arrays are empty.
    std::vector<double> fc, fmo, v1, v2, v3;
    std::vector<std::int32_t> pairs;
    Sweep(int n_, int nocc_)
        : n(n_), nocc(nocc_), fc(static_cast<std::size_t>(n) * n),
          fmo(static_cast<std::size_t>(nocc) * n), v1(static_cast<std::size_t>(nocc) * (n - nocc)),
          v2(v1.size()), v3(v1.size()), pairs(2 * v1.size()) {}
    dm::Pseudo_diag_work work() { return {fc, fmo, v1, v2, v3, pairs}; }
};

// Largest |C_i^T F C_a| over occupied i and virtual a.
double largest_ov(const Symmetric& f, const std::vector<double>& c, int nocc) {
    const int n = f.n;
    double big = 0;
    for (int i = 0; i < nocc; ++i)
        for (int a = nocc; a < n; ++a) {
            double s = 0;
            for (int p = 0; p < n; ++p)
                for (int q = 0; q < n; ++q)
                    s += c[static_cast<std::size_t>(i) * n + p] *
                         f.full[static_cast<std::size_t>(q) * n + p] *
                         c[static_cast<std::size_t>(a) * n + q];
            big = std::max(big, std::abs(s));
        }
    return big;
}

TEST(Qm2PseudoDiag, LeavesASecondOrderOccupiedVirtualBlock) {
    const int n = 8, nocc = 3;
    const std::vector<double> levels = {-12, -9, -7.5, 1, 2.5, 3, 6, 8};
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    // A symmetric coupling pattern with zero diagonal. Scaled by delta and added to the levels, it
    // makes F nearly diagonal with a perturbation of known size.
    Symmetric x{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i)
            x.full[static_cast<std::size_t>(j) * n + i] =
                x.full[static_cast<std::size_t>(i) * n + j] = i == j ? 0 : u(gen);
    double previous = 0;
    for (double delta : {1e-2, 1e-3}) {
        Symmetric f{n, std::vector<double>(static_cast<std::size_t>(n) * n)};
        for (std::size_t k = 0; k < f.full.size(); ++k)
            f.full[k] = delta * x.full[k];
        for (int i = 0; i < n; ++i)
            f.full[static_cast<std::size_t>(i) * n + i] += levels[static_cast<std::size_t>(i)];
        std::vector<double> c(static_cast<std::size_t>(n) * n, 0.0);
        for (int i = 0; i < n; ++i)
            c[static_cast<std::size_t>(i) * n + i] = 1;
        // With C equal to the unit matrix this is the largest occupied-virtual element of F
        // itself, of the order of delta. It has to be taken first because the sweep changes c in
        // place.
        const double before = largest_ov(f, c, nocc);
        Sweep s(n, nocc);
        dm::qm2_pseudo_diag(f.packed(), c, nocc, levels, n, 1.49e-7, s.work());
        const double after = largest_ov(f, c, nocc);
        EXPECT_GT(before, 0.3 * delta);
        EXPECT_LT(after, 2 * delta * delta) << "delta " << delta;
        // Orthonormal columns.
        std::vector<double> w(static_cast<std::size_t>(n), 0.0);
        // A zero matrix and zero eigenvalues make the residual vanish, so the call measures only
        // the orthogonality of c.
        EXPECT_LE(decomposition_errors(Symmetric{n, std::vector<double>(f.full.size(), 0.0)}, c, w)
                      .orthogonality,
                  1e-13);
        if (previous > 0) {
            // Going from 1e-2 to 1e-3 divides the square by 100, so the ratio is near 0.01. A
            // sweep that cleared only part of the first order would give about 0.1 and fail.
            EXPECT_NEAR(after / previous, 1e-2, 5e-3) << "the remainder shrinks as delta squared";
        }
        previous = after;
    }
}

TEST(Qm2PseudoDiag, EqualOrbitalEnergies) {
    // F = [[0, f], [f, 0]] with C = I and no gap: a 45 degree rotation that clears the block.
    const double f = 0.8;
    std::vector<double> c = {1, 0, 0, 1};
    const std::vector<double> w = {0, 0};
    Sweep s(2, 1);
    dm::qm2_pseudo_diag(std::vector<double>{0, f, 0}, c, 1, w, 2, 1.49e-7, s.work());
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(c[0], h, 1e-15);
    // The occupied column becomes (h, -h), whose energy is -2 h^2 f = -0.8, the lower of the two
    // levels. The opposite signs would put the upper level into the occupied set.
    EXPECT_NEAR(c[1], -h, 1e-15);
    EXPECT_NEAR(c[2], h, 1e-15);
    EXPECT_NEAR(c[3], h, 1e-15);
    // No gap and no coupling: nothing moves and nothing becomes NaN.
    std::vector<double> c2 = {1, 0, 0, 1};
    dm::qm2_pseudo_diag(std::vector<double>{2, 0, 2}, c2, 1, std::vector<double>{2, 2}, 2, 1.49e-7,
                        s.work());
    EXPECT_EQ(c2, (std::vector<double>{1, 0, 0, 1}));
}

// The sweep written out step by step, one pair after another over whole columns.
void reference_sweep(const Symmetric& f, std::vector<double>& c, int nocc,
                     const std::vector<double>& w, double crit) {
    const int n = f.n;
    auto col = [&](int j) { return &c[static_cast<std::size_t>(j) * n]; };
    struct Pair {
        int a, i;
        double fmo, g;
    };
    // The couplings are all measured on the incoming orbitals before any rotation. Computing each
    // one just before its rotation would be another algorithm with other results, since the
    // earlier rotations have already changed the columns.
    std::vector<Pair> list;
    for (int a = nocc; a < n; ++a)
        for (int i = 0; i < nocc; ++i) {
            double s = 0;
            for (int p = 0; p < n; ++p)
                for (int q = 0; q < n; ++q)
                    s += col(i)[p] * f.full[static_cast<std::size_t>(q) * n + p] * col(a)[q];
            const double g = w[static_cast<std::size_t>(i)] - w[static_cast<std::size_t>(a)];
            // The limit grows with the gap: a pair is kept when |s| >= |g| crit. A pair with
            // neither coupling nor gap would pass this test as 0 >= 0 and then divide by zero in
            // t, so it is left out explicitly.
            if (std::abs(s) >= std::abs(g) * crit && !(s == 0 && g == 0))
                list.push_back({a, i, s, g});
        }
    for (const Pair& p : list) {
        // The rotation that clears one 2 by 2 coupling. For fmo = 0.3 and g = -0.8 the root is 1,
        // so alpha2 = 0.5 + 0.4 = 0.9 and beta = -sqrt(0.1). The remaining coupling is 0.3 * (0.9
        // - 0.1) - (-0.3) * (-0.8) = 0. As alpha2 is at least 0.5, each orbital keeps the larger
        // share of itself.
        const double t = 1 / std::sqrt(4 * p.fmo * p.fmo + p.g * p.g);
        const double alpha2 = 0.5 + std::abs(0.5 * p.g * t);
        const double alpha = std::sqrt(alpha2);
        const double beta = p.fmo >= 0 ? -std::sqrt(1 - alpha2) : std::sqrt(1 - alpha2);
        for (int r = 0; r < n; ++r) {
            // Saved because the next line overwrites it, and the virtual column needs the value
            // from before the rotation.
            const double old_i = col(p.i)[r];
            col(p.i)[r] = alpha * old_i + beta * col(p.a)[r];
            col(p.a)[r] = alpha * col(p.a)[r] - beta * old_i;
        }
    }
}

// The blocked sweep (rows in blocks through scratch, the orbital block from two matrix products)
// against the pair-by-pair one, on every vector target: sizes below, at and across the row
// block, no occupied or no virtual orbitals, and a threshold that drops pairs.
TEST(Qm2PseudoDiag, BlockedSweepIsThePairByPairSweep) {
    struct Case {
        const char* name;
        int n, nocc;
        double crit;
    };
    const Case cases[] = {
        {"fewer rows than a block", 7, 3, 1.49e-7},  {"one whole block", 32, 11, 1.49e-7},
        {"blocks and a remainder", 77, 20, 1.49e-7}, {"one occupied orbital", 40, 1, 1.49e-7},
        {"one virtual orbital", 40, 39, 1.49e-7},    {"no virtual orbitals", 12, 12, 1.49e-7},
        {"no occupied orbitals", 12, 0, 1.49e-7},    {"a threshold that drops pairs", 45, 15, 2e-2},
    };
    std::string message;
    for (const Case& k : cases) {
        // The seed comes from the sizes, so each case keeps its matrix when the table is reordered
        // or extended.
        std::mt19937_64 gen(static_cast<std::uint64_t>(k.n * 100 + k.nocc));
        std::vector<double> w(static_cast<std::size_t>(k.n));
        for (int i = 0; i < k.n; ++i)
            w[static_cast<std::size_t>(i)] = -15 + 25.0 * i / k.n;
        // A Fock matrix close to diagonal in the orbitals c0, as late in an SCF.
        const std::vector<double> c0 = random_orthogonal(k.n, gen);
        std::uniform_real_distribution<double> u(-0.05, 0.05);
        Symmetric f{k.n, std::vector<double>(c0.size())};
        for (int j = 0; j < k.n; ++j)
            for (int i = j; i < k.n; ++i) {
                // Starts from the random part and adds the element of C0 diag(w) C0^T, so in the
                // orbitals c0 the couplings stay small beside most of the gaps. With n = 45 and a
                // threshold of 2e-2 the closest occupied-virtual pair needs a coupling of about
                // 0.011 and the farthest about 0.49, so some pairs stay and others drop out.
                double x = u(gen);
                for (int m = 0; m < k.n; ++m)
                    x += c0[static_cast<std::size_t>(m) * k.n + i] *
                         w[static_cast<std::size_t>(m)] * c0[static_cast<std::size_t>(m) * k.n + j];
                f.full[static_cast<std::size_t>(j) * k.n + i] = x;
                f.full[static_cast<std::size_t>(i) * k.n + j] = x;
            }
        std::vector<double> expected = c0;
        reference_sweep(f, expected, k.nocc, w, k.crit);
        for (const std::string& t : simd::supported_targets()) {
            ASSERT_TRUE(simd::force_target(t, message)) << message;
            // The sweep rotates c in place and fills the scratch, so each target starts from its
            // own copies.
            std::vector<double> c = c0;
            Sweep s(k.n, k.nocc);
            dm::qm2_pseudo_diag(f.packed(), c, k.nocc, w, k.n, k.crit, s.work());
            double worst = 0;
            for (std::size_t e = 0; e < c.size(); ++e)
                worst = std::max(worst, std::abs(c[e] - expected[e]));
            // A tolerance and not equality, because the blocked sweep adds its terms in another
            // order than the reference and the vector targets may round differently.
            EXPECT_LE(worst, 1e-12) << k.name << " on " << t;
        }
    }
    ASSERT_TRUE(simd::force_target("", message)) << message;
}

// The row blocks shared among threads give the one-thread bits, for counts that split the
// blocks evenly and unevenly (15 blocks of rows; enough rotations for the sweep to use threads).
TEST(Qm2PseudoDiag, ThreadsGiveTheOneThreadBits) {
    const int n = 480, nocc = 160;
    std::mt19937_64 gen(5);
    std::vector<double> w(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        w[static_cast<std::size_t>(i)] = -20 + 0.3 * i;
    // These orbitals are unrelated to the eigenvectors of f, which come from a second draw, so the
    // occupied-virtual block is large and dense. Up to 160 * 320 = 51200 pairs are candidates for
    // rotation.
    const std::vector<double> c0 = random_orthogonal(n, gen);
    const Symmetric f = with_spectrum(w, gen);
    const int before = threads::count();
    std::vector<double> one;
    // One thread comes first to set the reference. The 15 blocks divide evenly among 3 and 5
    // threads and unevenly among 2 and 7.
    for (const int team : {1, 2, 3, 5, 7}) {
        ASSERT_TRUE(threads::set_count(team));
        std::vector<double> c = c0;
        Sweep s(n, nocc);
        dm::qm2_pseudo_diag(f.packed(), c, nocc, w, n, 1.49e-7, s.work());
        if (team == 1)
            one = c;
        else
            EXPECT_EQ(c, one) << team << " threads";
    }
    threads::set_count(before);
}

// ---- solver choice

TEST(Qm2DiagonalizerSetup, RepetitionsByOrbitalCount) {
    // Both ends of each range are listed, so a boundary moved by one shows up: 50 orbitals still
    // get 20 repetitions and 51 get 15. Small matrices are repeated more because a single solve is
    // too short to time well.
    const std::pair<int, int> table[] = {
        {1, 20},  {50, 20}, {51, 15}, {100, 15}, {101, 10}, {150, 10}, {151, 5}, {200, 5},
        {201, 4}, {250, 4}, {251, 3}, {300, 3},  {301, 2},  {350, 2},  {351, 1}, {5000, 1}};
    for (const auto& [norbs, reps] : table)
        EXPECT_EQ(dm::timing_repetitions(norbs), reps) << norbs;
}

TEST(Qm2DiagonalizerSetup, TestMatrixRamp) {
    std::vector<double> v(10);
    dm::qm2_time_diag_routines_random(10, v);
    for (int k = 1; k <= 10; ++k) {
        // The expected value repeats the single-precision arithmetic in the same order and widens
        // only at the end. Computing t in double would change the later digits and break the exact
        // comparison. For k = 10 it gives 100 - 200 * 0.89101 = -78.202.
        const float t = 0.89101f * static_cast<float>(k) / 10.0f;
        EXPECT_EQ(v[static_cast<std::size_t>(k - 1)], 100.0 - 200.0 * double{t});
    }
    EXPECT_NEAR(v[9], -78.202, 1e-4);
}

// A clock whose intervals take durations[slot] seconds, slot = interval / repetitions: the seven
// solvers in order, then the rotation sweep.
std::vector<double> durations;
int clock_reads = 0, clock_reps = 1;
double clock_now = 0;
// Reads come in pairs, the start and the end of an interval, and only the second of a pair moves
// the time forward. With 20 repetitions reads 0 to 39 belong to slot 0 and read 40 opens slot 1.
// Slots past the end of the list use its last entry, so a single duration serves all.
double scripted_clock() {
    const int interval = clock_reads / 2;
    if (clock_reads++ % 2 == 1)
        clock_now += durations[static_cast<std::size_t>(
            std::min<int>(interval / clock_reps, static_cast<int>(durations.size()) - 1))];
    return clock_now;
}
// The clock is a plain function and keeps its state in the variables above. Everything is rewound
// here, so each timed set-up needs a new call; otherwise it would carry on from the slot where the
// last one ended.
void script_clock(std::vector<double> d, int reps) {
    durations = std::move(d);
    clock_reads = 0;
    clock_reps = reps;
    clock_now = 0;
    dm::set_timing_clock(scripted_clock);
}

// The two options as the set-up left them, with the text it wrote.
struct Setup_result {
    std::int32_t routine, pseudo;
    std::string log;
};

Setup_result run_setup(std::int32_t routine, std::int32_t pseudo, bool quiet, int verbosity = 0) {
    reset_state();
    qm2_struct.norbs = 6;
    qm2_struct.occupied_count = 2;
    // The packed triangle for 6 orbitals, 6 * 7 / 2 = 21 values. reset_state released the array
    // just before, so it is allocated again for the set-up.
    qm2_struct.fock_matrix.allocate(21);
    testing::Unit_capture log(6);
    dm::qm2_diagonalizer_setup(routine, pseudo, verbosity, true, qm2_struct, qmmm_scratch, quiet);
    return {routine, pseudo, log.text()};
}

TEST(Qm2DiagonalizerSetup, TimedChoiceReportsAndTieGoesToTheLaterRoutine) {
    // dspevd and dsyevd tie for fastest; the sweep is slower than both.
    script_clock({1.0 / 32, 1.0 / 64, 1.0 / 128, 1.0 / 64, 1.0 / 32, 1.0 / 128, 1.0 / 32, 1.0 / 64},
                 20);
    // Six orbitals fall in the range with 20 repetitions, so 1/32 s gives a total of 0.625 and
    // 1/128 s gives 0.15625. Powers of two add up without rounding, which makes the ties exact and
    // the printed totals reproducible.
    const Setup_result r = run_setup(0, 1, false);
    EXPECT_EQ(r.routine, 6);
    // The sweep takes 0.3125 against 0.15625 for the best solver, so the set-up turns the option
    // off and leaves the sweep's matrix unallocated.
    EXPECT_EQ(r.pseudo, 0);
    EXPECT_FALSE(qmmm_scratch.pseudo_matrix_1.allocated());
    EXPECT_EQ(r.log, "\n"
                     "| QMMM: *** Diagonalization Routine Information ***\n"
                     "| QMMM: Pseudo diagonalizations are allowed.\n"
                     "| QMMM: Auto diagonalization routine selection is in use.\n"
                     "| QMMM:\n"
                     "| QMMM: Timing diagonalization routines:\n"
                     "| QMMM:                              norbs =        6\n"
                     "| QMMM:    diag iterations used for timing =       20\n"
                     "| QMMM:\n"
                     "| QMMM:              Internal diag routine = 0.625000 seconds\n"
                     "| QMMM:                 Dspev diag routine = 0.312500 seconds\n"
                     "| QMMM:                Dspevd diag routine = 0.156250 seconds\n"
                     "| QMMM:                Dspevx diag routine = 0.312500 seconds\n"
                     "| QMMM:                 Dsyev diag routine = 0.625000 seconds\n"
                     "| QMMM:                Dsyevd diag routine = 0.156250 seconds\n"
                     "| QMMM:                Dsyevr diag routine = 0.625000 seconds\n"
                     "| QMMM:\n"
                     "| QMMM:                Pseudo diag routine = 0.312500 seconds\n"
                     "| QMMM: Pseudo diagonalization appears to be slower than regular\n"
                     "| QMMM: diagonalization. Setting pseudo_diag=0 for optimum performance.\n"
                     "| QMMM:\n"
                     "| QMMM: Using dsyevd routine (diag_routine=6).\n");
    // The quiet flag: the same choice and no lines.
    script_clock({1.0 / 32, 1.0 / 64, 1.0 / 128, 1.0 / 64, 1.0 / 32, 1.0 / 128, 1.0 / 32, 1.0 / 64},
                 20);
    const Setup_result q = run_setup(0, 1, true);
    EXPECT_EQ(q.routine, 6);
    EXPECT_EQ(q.pseudo, 0);
    EXPECT_EQ(q.log, "");
    // Equal totals everywhere: the last solver, and the sweep (not slower) stays allowed.
    script_clock({0.5}, 20);
    const Setup_result t = run_setup(0, 1, true);
    EXPECT_EQ(t.routine, 7);
    // Only a sweep slower than the best solver is turned off; an equal time keeps it.
    EXPECT_EQ(t.pseudo, 1);
    EXPECT_TRUE(qmmm_scratch.pseudo_matrix_1.allocated());
    reset_state();
    dm::set_timing_clock(nullptr);
}

TEST(Qm2DiagonalizerSetup, GivenRoutineIsNotTimed) {
    struct Case {
        // The sizes expected after the set-up, in elements. full_matrix tells whether
        // pseudo_matrix_1 is allocated: routine 7 needs it even with the sweep off, as the fourth
        // case shows.
        std::int32_t routine, pseudo;
        std::int64_t workspace, real_size, int_size;
        bool full_matrix;
    };
    const int n = 6;
    const Case cases[] = {{1, 0, 6 * n, 0, 0, false},
                          {2, 0, 4 * n, 0, 0, false},
                          {4, 0, n, 8 * n, 6 * n, false},
                          {7, 0, n, 26 * n, 12 * n, true},
                          {7, 1, n, 26 * n, 12 * n, true}};
    // Indexed by routine number; the entries of routines that the cases do not use are empty.
    const char* lines[] = {"",
                           "| QMMM: Using internal diagonalization routine (diag_routine=1).\n",
                           "| QMMM: Using dspev routine (diag_routine=2).\n",
                           "",
                           "| QMMM: Using dspevx routine (diag_routine=4).\n",
                           "",
                           "",
                           "| QMMM: Using dsyevr routine (diag_routine=7).\n"};
    for (const Case& c : cases) {
        script_clock({1.0}, 1);
        const Setup_result r = run_setup(c.routine, c.pseudo, false);
        const std::string where = "routine " + std::to_string(c.routine);
        // The scripted clock is installed only to count its reads. None may happen when the caller
        // names a routine.
        EXPECT_EQ(clock_reads, 0) << where;
        EXPECT_EQ(r.routine, c.routine) << where;
        EXPECT_EQ(r.log, std::string("\n| QMMM: *** Diagonalization Routine Information ***\n") +
                             (c.pseudo ? "| QMMM: Pseudo diagonalizations are allowed.\n" : "") +
                             "| QMMM: Auto diagonalization routine selection is disabled.\n" +
                             lines[c.routine])
            << where;
        EXPECT_EQ(qmmm_scratch.diag_workspace.size(), c.workspace) << where;
        // A lower bound, since the size comes from a LAPACK query and the best value depends on
        // the library. The integer sizes are fixed and compared exactly.
        EXPECT_GE(qmmm_scratch.lapack_real_size, c.real_size) << where;
        EXPECT_EQ(qmmm_scratch.lapack_int_size, c.int_size) << where;
        EXPECT_EQ(qmmm_scratch.pseudo_matrix_1.allocated(), c.full_matrix) << where;
        EXPECT_EQ(qm2_struct.mo_coefficients.size(), n * n) << where;
    }
    // Query lines at verbosity 2, and silence for the adaptive passes after the first.
    const Setup_result v = run_setup(6, 0, false, 2);
    // Searched for and not compared as a whole, because the sizes printed after this text vary
    // with the LAPACK library.
    EXPECT_NE(v.log.find("| QMMM: Calling dsyevd to query required scratch array sizes.\n"
                         "| QMMM: dsyevd required REAL scratch = "),
              std::string::npos);
    EXPECT_NE(v.log.find(" INTEGERS.\n"), std::string::npos);
    reset_state();
    qm2_struct.norbs = 6;
    // Set after reset_state, which puts the switch back to 0. It silences the report even with
    // verbosity 2 and quiet off, but the work sizes still have to be determined, as the last check
    // of this block shows.
    qmmm_module::qmmm_struct.qm_report_switch = 1;
    {
        testing::Unit_capture log(6);
        std::int32_t routine = 3, pseudo = 1;
        dm::qm2_diagonalizer_setup(routine, pseudo, 2, true, qm2_struct, qmmm_scratch, false);
        EXPECT_EQ(log.text(), "");
        EXPECT_GT(qmmm_scratch.lapack_real_size, 0);
    }
    // A routine number outside 0..7.
    reset_state();
    qm2_struct.norbs = 6;
    testing::Unit_capture log(6);
    std::int32_t routine = 9, pseudo = 0;
    // The set-up ends the program for this number, so the call runs under exit_status_of, which
    // lets the test read the status and the message.
    EXPECT_EQ(testing::exit_status_of([&] {
                  dm::qm2_diagonalizer_setup(routine, pseudo, 0, true, qm2_struct, qmmm_scratch,
                                             true);
              }),
              1);
    EXPECT_EQ(log.text(), " KESTRO BOMB in subroutine qm2_load_params_and_allocate\n"
                          " METHOD NOT CURRENTLY IMPLEMENTED\n"
                          " Selected Diagonalization routine is not currently implemented.\n");
    reset_state();
    dm::set_timing_clock(nullptr);
}

} // namespace
} // namespace kestro
