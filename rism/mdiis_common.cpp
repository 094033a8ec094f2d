/*
 * Supplies the pieces the MDIIS variants build their steps from: parameter and timer setup,
 * checked attachment of the caller's arrays, the residual norm, a dense solve, and column
 * operations that forward to BLAS. Lengths are 64-bit in the interface and 32-bit in the library
 * calls, and attach is where that range is enforced. The vectors stay the caller's property; only
 * pointers to them are kept.
 */
#include "rism/mdiis_common.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "lib/lapack.h"
#include "rism/rism_report.h"

namespace kestro::mdiis_common {

namespace {

// Narrows without a check, relying on attach having refused any np above INT_MAX.
int as_int(std::int64_t n) {
    return static_cast<int>(n);
}

} // namespace

void new_timers(Mdiis_timers& t, rism_timer_c::Rism_timer& parent) {
    rism_timer_c::rism_timer_new(t.overlapTimer, "Overlap", &parent);
    rism_timer_c::rism_timer_new(t.restartTimer, "Restart", &parent);
    rism_timer_c::rism_timer_new(t.lapackTimer, "Lapack", &parent);
    rism_timer_c::rism_timer_new(t.projectTimer, "Project", &parent);
}

void destroy_timers(Mdiis_timers& t) {
    rism_timer_c::rism_timer_destroy(t.overlapTimer);
    rism_timer_c::rism_timer_destroy(t.restartTimer);
    rism_timer_c::rism_timer_destroy(t.lapackTimer);
    rism_timer_c::rism_timer_destroy(t.projectTimer);
}

// Neither storage nor overlaps are set here, so a variant still needs its resize before it can
// advance.
void init_variant(Variant_base& v, double delta, double tolerance, double restart,
                  rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                  std::int32_t comm) {
    v.delta = delta;
    v.tolerance = tolerance;
    v.restart = restart;
    v.istep = 0;
    v.mpiRank = rank;
    v.mpiSize = size;
    v.mpiComm = comm;
    new_timers(v.timers, parent);
}

// Overwrites its input: a becomes the LU factors and b the solution, with the border multiplier
// first and the weights after it.
void lu_solve(Diis_system& sys, std::string_view zero_pivot, std::string_view failed) {
    int info = 0;
    dgetrf_(&sys.order, &sys.order, sys.a.data(), &sys.lda, sys.ipiv.data(), &info);
    if (info > 0)
        rism_report_c::error(zero_pivot);
    if (info < 0)
        rism_report_c::error(failed);
    const int nrhs = 1;
    // b has lda entries, so lda also serves as its leading dimension. The trailing 1 is the hidden
    // length of the character argument in the Fortran interface.
    dgetrs_("N", &sys.order, &nrhs, sys.a.data(), &sys.lda, sys.ipiv.data(), sys.b.data(), &sys.lda,
            &info, 1);
    if (info < 0)
        rism_report_c::error("Linear equation solver failed.");
}

void attach(Mdiis_storage& s, std::string_view who, double* iterates, double* residuals,
            std::int64_t np, std::int32_t nvec, std::int32_t minimumNvec) {
    const std::string name(who);
    // Tested first because the next check divides by nvec.
    if (nvec < minimumNvec)
        rism_report_c::error_i("(a,i0,a,i0)",
                               name + ": the number of vectors must be at least " +
                                   std::to_string(minimumNvec) + ". Got ",
                               nvec);
    // The BLAS take 32-bit lengths, and the columns lie back to back.
    if (np < 1 || np > INT_MAX || np * std::int64_t{nvec} / nvec != np)
        rism_report_c::error(name + ": the vector length must lie in 1.." +
                             std::to_string(INT_MAX) + ". Got " + std::to_string(np));
    if (iterates == nullptr || residuals == nullptr)
        rism_report_c::error(name + ": no storage for the vectors");
    s.iterates = iterates;
    s.residuals = residuals;
    s.np = np;
    s.nvec = nvec;
}

void zero_overlap(safemem::Tracked2<double>& overlap, std::int32_t nvec) {
    overlap = safemem::safemem_realloc_2d_real(overlap, nvec, nvec, false);
    // The explicit fill makes the zeros independent of what the reallocation leaves in the block.
    std::fill_n(overlap.data(), overlap.size(), 0.0);
}

// Turns a squared residual sum into a root mean square per point over all processes: an overlap of
// 72 with np 4 and 2 processes gives sqrt(9) = 3.
double rms(double overlap, std::int64_t np, std::int32_t mpiSize) {
    return std::sqrt(overlap / static_cast<double>(np) / mpiSize);
}

double dot(const double* a, const double* b, std::int64_t np) {
    const int n = as_int(np), one = 1;
    return ddot_(&n, a, &one, b, &one);
}

void copy(const double* from, double* to, std::int64_t np) {
    const int n = as_int(np), one = 1;
    dcopy_(&n, from, &one, to, &one);
}

void swap(double* a, double* b, std::int64_t np) {
    const int n = as_int(np), one = 1;
    dswap_(&n, a, &one, b, &one);
}

void axpy(double alpha, const double* x, double* y, std::int64_t np) {
    const int n = as_int(np), one = 1;
    daxpy_(&n, &alpha, x, &one, y, &one);
}

void scal(double alpha, double* x, std::int64_t np) {
    const int n = as_int(np), one = 1;
    dscal_(&n, &alpha, x, &one);
}

// The stride selects where the results land in a column-major matrix: 1 fills a column, the matrix
// order fills a row. With no columns y is left as it was.
void gemv_t(const double* a, std::int64_t np, std::int32_t columns, const double* x, double* y,
            std::int32_t incy) {
    if (columns < 1)
        return;
    const int m = as_int(np), n = columns, one = 1;
    const double alpha = 1.0, beta = 0.0;
    dgemv_("T", &m, &n, &alpha, a, &m, x, &one, &beta, y, &incy, 1);
}

// y must not be among the columns of a that are read, since BLAS does not allow the output to
// overlap an input.
void gemv_n(const double* a, std::int64_t np, std::int32_t columns, const double* c, double alpha,
            double beta, double* y) {
    // dgemv returns at once for zero columns and would leave y unscaled, so beta is applied here.
    // Beta 0 fills instead of multiplying, which also clears any NaN in y.
    if (columns < 1) {
        if (beta == 0.0)
            std::fill_n(y, np, 0.0);
        else if (beta != 1.0)
            scal(beta, y, np);
        return;
    }
    const int m = as_int(np), n = columns, one = 1;
    dgemv_("N", &m, &n, &alpha, a, &m, c, &one, &beta, y, &one, 1);
}

} // namespace kestro::mdiis_common
