/*
 * Keeps the error and operator histories of an SCF and combines the stored operators into an
 * extrapolated one. A cycle forms its error with commutator_error, moves it to the orthonormal
 * basis with to_orthonormal and hands it to diis_extrapolate, which updates the inner products,
 * solves for the coefficients and sums the operators. The arrays must come from allocate_diis
 * first, and steps must then be numbered 1, 2, 3 and so on, because each step reuses the inner
 * products left in bcopy by the one before.
 */
#include "zarku/src/subs/diis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "lib/lapack.h"
#include "zarku/src/modules/linear_algebra.h"

namespace zarku::zarku_scf_module {

Diis_arrays diis_arrays;

namespace {

constexpr int status_overflow = 5014;

// Elements of an N x N x m history, or -1 when its byte count does not fit 64 bits.
std::int64_t history_elements(int nbasis, int maxdiis) {
    // 128-bit arithmetic cannot overflow here: three non-negative int factors stay below 2^93, and
    // the factor for sizeof(double) adds 3 bits. With nbasis 1000 and maxdiis 10 the count is 10^7
    // elements, or 80 MB per history.
    const auto n = static_cast<unsigned __int128>(nbasis);
    const unsigned __int128 count = n * n * static_cast<unsigned __int128>(maxdiis);
    if (count * sizeof(double) > std::numeric_limits<std::int64_t>::max())
        return -1;
    return static_cast<std::int64_t>(count);
}

} // namespace

void allocate_diis(Diis_arrays& a, int nbasis, int maxdiis, int& ierr) {
    ierr = 0;
    // Arrays left over from an SCF that never finished may have another shape.
    if (a.allocated && (a.nbasis != nbasis || a.maxdiis != maxdiis))
        deallocate_diis(a, ierr);
    if (!a.allocated) {
        const std::int64_t hist = history_elements(nbasis, maxdiis);
        if (hist < 0) {
            ierr = status_overflow;
            return;
        }
        // One row and column more than the subspace, for the constraint on the coefficients.
        const auto border = static_cast<std::size_t>(maxdiis + 1);
        try {
            a.allerror.assign(static_cast<std::size_t>(hist), 0.0);
            a.alloperator.assign(static_cast<std::size_t>(hist), 0.0);
            a.b.assign(border * border, 0.0);
            a.bsave.assign(border * border, 0.0);
            a.bcopy.assign(border * border, 0.0);
            a.rhs.assign(border, 0.0);
            a.coeff.assign(border, 0.0);
            a.w.assign(border, 0.0);
            a.v2.assign(3 * static_cast<std::size_t>(nbasis), 0.0);
        } catch (const std::bad_alloc&) {
            int ignored = 0;
            // Some vectors may already hold memory at this point, and deallocate_diis returns at
            // once unless the flag is set. Its status goes to ignored so that ierr reports the
            // memory shortage.
            a.allocated = true;
            deallocate_diis(a, ignored);
            ierr = diis_no_memory;
            return;
        }
        a.nbasis = nbasis;
        a.maxdiis = maxdiis;
        a.allocated = true;
        // The assign calls have already zeroed everything; only reused arrays go on to the fill
        // below.
        return;
    }
    for (auto* v :
         {&a.allerror, &a.alloperator, &a.b, &a.bsave, &a.bcopy, &a.rhs, &a.coeff, &a.w, &a.v2})
        std::fill(v->begin(), v->end(), 0.0);
}

void deallocate_diis(Diis_arrays& a, int& ierr) {
    if (!a.allocated)
        return;
    // Swapping with an empty temporary gives the memory back, which clear() would not do as it
    // keeps the capacity.
    for (auto* v :
         {&a.allerror, &a.alloperator, &a.b, &a.bsave, &a.bcopy, &a.rhs, &a.coeff, &a.w, &a.v2})
        std::vector<double>().swap(*v);
    a.nbasis = 0;
    a.maxdiis = 0;
    a.allocated = false;
    ierr = 0;
}

void gemm(int n, int k, const double* a, const double* b, double* c, bool transb) {
    if (n < 1)
        return;
    const double one = 1.0, zero = 0.0;
    // An empty inner dimension makes every element an empty sum, so c is set to zero without
    // calling dgemm_.
    if (k < 1) {
        std::fill(c, c + static_cast<std::size_t>(n) * n, 0.0);
        return;
    }
    const char ta = 'N', tb = transb ? 'T' : 'N';
    // The leading dimension is the row count of b as stored: n when b is passed as n x k for
    // transposition, k otherwise. The two trailing 1s in the call are the lengths of the character
    // arguments. c must not overlap a or b.
    const int ldb = transb ? n : k;
    dgemm_(&ta, &tb, &n, &n, &k, &one, a, &n, b, &ldb, &zero, c, &n, 1, 1);
}

double commutator_error(int n, const double* F, const double* D, const double* S, double* err,
                        double* w1, double* w2) {
    // w1 first holds D S and is reused for D F once err has taken F D S. err must be separate from
    // F, D and S, since those are read again after err is written.
    gemm(n, n, D, S, w1);
    gemm(n, n, F, w1, err);
    gemm(n, n, D, F, w1);
    gemm(n, n, S, w1, w2);
    double max_err = 0.0;
    const std::size_t nn = static_cast<std::size_t>(n) * std::max(n, 0);
    for (std::size_t i = 0; i < nn; ++i) {
        err[i] -= w2[i];
        max_err = std::max(max_err, err[i]);
    }
    return max_err;
}

void to_orthonormal(int n, const double* X, double* err, double* w) {
    // Goes through w because a product cannot be written over one of its own factors.
    gemm(n, n, err, X, w);
    gemm(n, n, X, w, err);
}

Diis_step diis_extrapolate(Diis_arrays& a, int idiis, const double* F, const double* e,
                           double& thresh, double* o) {
    const int m = a.maxdiis;
    const int N = a.nbasis;
    const std::size_t nn = static_cast<std::size_t>(N) * N;
    // Once full, the new error overwrites slot 1 and the histories move afterwards. With maxdiis
    // 3, step 4 has slot 1 and size 3, and ends with the vectors of steps 2, 3 and 4 in slots 1 to
    // 3.
    const bool full = idiis > m;
    Diis_step step;
    step.slot = diis_slot(idiis, m);
    step.size = full ? m : idiis;
    const int k = step.slot;
    const int n = step.size;
    auto& B = a.b;

    double* ek = a.error(k);
    if (ek != e)
        std::copy(e, e + nn, ek);

    // Operators: the raw builds, oldest first.
    if (full) {
        // Rotating by one matrix brings the oldest operator to the last slot, where F then
        // replaces it.
        std::rotate(a.alloperator.begin(), a.alloperator.begin() + static_cast<std::ptrdiff_t>(nn),
                    a.alloperator.end());
        std::copy(F, F + nn, a.op(m));
    } else {
        std::copy(F, F + nn, a.op(k));
    }

    // Inner products: n new ones, the rest kept from the last cycle.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            a.bm(B, i, j) = a.bm(a.bcopy, i, j);
    // Dropping the oldest vector moves the remaining products up and left by one, leaving the last
    // row and column for the new error.
    if (full && n > 1)
        for (int j = 1; j <= n - 1; ++j)
            for (int i = 1; i <= n - 1; ++i)
                a.bm(B, i, j) = a.bm(a.bcopy, i + 1, j + 1);
    // The errors have not been rotated yet, so when full the new one sits in slot 1 and the others
    // one slot above their final place. Hence v = 1 gives the corner (m, m), and v = 2 belongs to
    // row m, column 1.
    for (int v = 1; v <= n; ++v) {
        const double t = linear_algebra::sum2mat(ek, a.error(v), N);
        if (!full) {
            a.bm(B, k, v) = t;
            a.bm(B, v, k) = t;
        } else if (v == 1) {
            a.bm(B, m, m) = t;
        } else {
            a.bm(B, m, v - 1) = t;
            a.bm(B, v - 1, m) = t;
        }
    }
    // Brings the errors into the order the operators and B already have. It must follow the
    // products above, and ek no longer points to the new error afterwards.
    if (full)
        std::rotate(a.allerror.begin(), a.allerror.begin() + static_cast<std::ptrdiff_t>(nn),
                    a.allerror.end());

    // Border: the coefficients sum to one.
    for (int i = 1; i <= n; ++i) {
        a.bm(B, i, n + 1) = -1.0;
        a.bm(B, n + 1, i) = -1.0;
        a.rhs[static_cast<std::size_t>(i - 1)] = 0.0;
    }
    a.bm(B, n + 1, n + 1) = 0.0;
    a.rhs[static_cast<std::size_t>(n)] = -1.0;
    // Saved before the scaling below, because the next cycle combines these products with fresh
    // unscaled ones.
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            a.bm(a.bcopy, i, j) = a.bm(B, i, j);
    // The products shrink with the square of the errors; the solver's singularity test is
    // relative to the border's ones, so near convergence every system would look singular and
    // the extrapolation stop. Scaling the products leaves the coefficients as they are.
    double largest = 0.0;
    for (int i = 1; i <= n; ++i)
        largest = std::max(largest, std::abs(a.bm(B, i, i)));
    // Products of 4e-12 and 1e-12 become 1 and 0.25; only the multiplier changes with them. If all
    // diagonal products are zero, the division is skipped.
    if (largest > 0.0)
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                a.bm(B, i, j) /= largest;
    // lsolve destroys B, so the retries below take their smaller systems from this copy.
    a.bsave = B;

    int lsolerr = 0;
    // The order is n + 1 but the column stride stays m + 1, matching the layout bm uses while the
    // subspace is still filling.
    linear_algebra::lsolve(n + 1, m + 1, B.data(), a.rhs.data(), a.w.data(), thresh, a.coeff.data(),
                           lsolerr);
    int first = 1;
    // Drop the oldest vectors one at a time until a system solves.
    for (int f = 2; lsolerr != 0 && f <= n + 1; ++f) {
        // With n = 4, the first retry has f = 2 and r = 4: vectors 2 to 4 plus the border. Copying
        // from offset f - 1 carries the border along as the last row and column.
        const int r = n + 2 - f;
        for (int j = 1; j <= r; ++j)
            for (int i = 1; i <= r; ++i)
                a.bm(B, i, j) = a.bm(a.bsave, f - 1 + i, f - 1 + j);
        for (int i = 1; i < r; ++i)
            a.rhs[static_cast<std::size_t>(i - 1)] = 0.0;
        a.rhs[static_cast<std::size_t>(r - 1)] = -1.0;
        linear_algebra::lsolve(r, m + 1, B.data(), a.rhs.data(), a.w.data(), thresh, a.coeff.data(),
                               lsolerr);
        first = f;
    }

    // The histories and bcopy are already updated, so the next step can still use this cycle's
    // vectors.
    if (lsolerr != 0) {
        step.failed = true;
        if (o != F)
            std::copy(F, F + nn, o);
        return step;
    }
    step.first = first;
    // Clearing o is harmless even when it is F, whose values are already in the operator history.
    std::fill(o, o + nn, 0.0);
    for (int j = first; j <= n; ++j) {
        // Coefficients are numbered from the first kept vector: with first = 2, operator 2 takes
        // coeff[0].
        const double c = a.coeff[static_cast<std::size_t>(j - first)];
        const double* op = a.op(j);
        for (std::size_t i = 0; i < nn; ++i)
            o[i] += c * op[i];
    }
    return step;
}

} // namespace zarku::zarku_scf_module
