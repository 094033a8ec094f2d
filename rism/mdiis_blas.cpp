/*
 * Runs MDIIS with a fixed work column: the caller always reads and writes slot 1, and older
 * vectors sit in the slots behind it. Each step computes the overlaps of the new residual with the
 * history, tests convergence, may restart, solves the bordered system for weights, and then swaps
 * slot 1 with a history slot b before building the next iterate in slot 1. The overlap matrix
 * follows the same move, so its row and column b always describe the vector stored there. Resize
 * must come before the first advance.
 */
#include "rism/mdiis_blas.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/lapack.h"
#include "lib/units.h"
#include "rism/rism_report.h"

namespace kestro::mdiis_blas_c {

namespace mc = mdiis_common;
using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

namespace {

// Diagnostic only: a value above 1e10 makes the step print a word to unit 6, and the computation
// carries on unchanged.
bool any_big(const double* v, std::int64_t n) {
    return std::any_of(v, v + n, [](double x) { return x > 1e10; });
}

void say_big() {
    units::write_list(6, {"big"});
}

} // namespace

void mdiis_blas_new_serial(Mdiis_blas& self, double delta, double tolerance, double restart,
                           rism_timer_c::Rism_timer& parent) {
    mc::init_variant(self, delta, tolerance, restart, parent);
}

void mdiis_blas_new_mpi(Mdiis_blas& self, double delta, double tolerance, double restart,
                        rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                        std::int32_t comm) {
    mc::init_variant(self, delta, tolerance, restart, parent, rank, size, comm);
}

void mdiis_blas_resize(Mdiis_blas& self, double* iterates, double* residuals, std::int64_t np,
                       std::int32_t nvec) {
    mc::attach(self.storage, "MDIIS_BLAS", iterates, residuals, np, nvec, 2);
    mdiis_blas_reset(self);
}

// Only the counters and overlaps are cleared. The vectors stay put, because the current iterate is
// already in slot 1.
void mdiis_blas_reset(Mdiis_blas& self) {
    const std::int32_t nvec = self.storage.nvec;
    mc::zero_overlap(self.overlap, nvec);
    self.istep = 0;
    self.nVecCur = 0;
}

void mdiis_blas_destroy(Mdiis_blas& self) {
    mdiis_blas_reset(self);
    safemem::safemem_dealloc(self.overlap);
    self.storage.iterates = nullptr;
    self.storage.residuals = nullptr;
    self.delta = 0.0;
    self.tolerance = 0.0;
    self.nVecCur = 0;
    mc::destroy_timers(self.timers);
}

std::int32_t mdiis_blas_getworkvector(const Mdiis_blas&) {
    return 1;
}

std::int32_t mdiis_blas_getcurrentnvec(const Mdiis_blas& self) {
    return self.nVecCur;
}

// Compares the new residual with the smallest one held. With restart 10 and a best norm of 0.5,
// any rms above 5 drops the history. On equal overlaps the lower slot wins.
void checkrestart(Mdiis_blas& self, double rms, std::int32_t& b) {
    if (self.nVecCur < 2)
        return;
    std::int32_t best = 1;
    for (std::int32_t j = 2; j <= self.nVecCur; ++j)
        if (self.overlap(j, j) < self.overlap(best, best))
            best = j;
    if (rms > self.restart * mc::rms(self.overlap(best, best), self.storage.np, self.mpiSize)) {
        const auto& s = self.storage;
        if (best != 1 && self.nVecCur != 2) {
            mc::copy(s.x(best), s.x(1), s.np);
            mc::copy(s.r(best), s.r(1), s.np);
            self.overlap(1, 1) = self.overlap(best, best);
        }
        // State as after a first step: one vector, bound for slot 2. The next call then sees istep
        // 1 and picks slot 3, or slot 2 again when nvec is 2.
        b = 2;
        self.istep = 1;
        self.nVecCur = 1;
    }
}

void mdiis_blas_advance(Mdiis_blas& self, double& rms, bool& converged,
                        std::optional<double> tolerance) {
    const double tol = tolerance.value_or(self.tolerance);
    const auto& s = self.storage;
    const std::int32_t nvec = s.nvec;
    const std::int32_t d = self.istep;
    self.istep = d + 1;
    self.nVecCur = std::min(nvec, self.nVecCur + 1);
    // Cycles through slots 2..nvec and never yields 1. For nvec 4, steps d = 0, 1, 2, 3 give b =
    // 2, 3, 4, 2, so once all slots are full the oldest history vector is replaced.
    std::int32_t b = d % (nvec - 1) + 2;

    rism_timer_start(self.timers.overlapTimer);
    mc::gemv_t(s.residuals, s.np, self.nVecCur, s.r(1), &self.overlap(1, 1), 1);
    for (std::int32_t j = 2; j <= self.nVecCur; ++j)
        self.overlap(1, j) = self.overlap(j, 1);
    rism_timer_stop(self.timers.overlapTimer);

    rms = mc::rms(self.overlap(1, 1), s.np, self.mpiSize);
    // Returns before any column moves, so slot 1 still holds the iterate that passed the test.
    if (tol >= rms) {
        converged = true;
        return;
    }
    converged = false;

    rism_timer_start(self.timers.restartTimer);
    checkrestart(self, rms, b);
    rism_timer_stop(self.timers.restartTimer);

    rism_timer_start(self.timers.lapackTimer);
    const std::int32_t n = self.nVecCur;
    mc::Diis_system sys =
        mc::diis_system(n, nvec, [&](int i, int j) { return self.overlap(i, j); });
    mc::lu_solve(sys, "LU-factorization failed.  U = 0", "LU-factorization failed.");
    rism_timer_stop(self.timers.lapackTimer);

    rism_timer_start(self.timers.projectTimer);
    // Weights by slot, slots past the system's weight 0.
    std::vector<double> c(static_cast<std::size_t>(nvec), 0.0);
    // Entry 0 of the solution is the multiplier of the border; the weights start at entry 1. For a
    // single vector the border forces its weight to 1.
    std::copy_n(sys.b.begin() + 1, n, c.begin());
    mc::swap(s.x(1), s.x(b), s.np);
    mc::swap(s.r(1), s.r(b), s.np);
    // The weights must follow their columns: after the swap, c[0] belongs to the vector evicted
    // from slot b and c[b-1] to the current one.
    std::swap(c[0], c[static_cast<std::size_t>(b - 1)]);
    double* x1 = s.x(1);
    const double delta = self.delta;
    if (n < nvec) {
        // Slot 1 came from the empty slot b: its old contents take no part.
        mc::gemv_n(s.x(2), s.np, n, c.data() + 1, 1.0, 0.0, x1);
        if (any_big(x1, s.np) ||
            std::any_of(c.begin() + 1, c.begin() + 1 + n, [](double w) { return w > 1e10; }))
            say_big();
        mc::gemv_n(s.r(2), s.np, n, c.data() + 1, delta, 1.0, x1);
    } else {
        // With all slots full, slot 1 now holds the evicted vector, which still has a weight, so
        // it is scaled by c[0] in place while the others are added.
        mc::gemv_n(s.x(2), s.np, nvec - 1, c.data() + 1, 1.0, c[0], x1);
        if (any_big(x1, s.np))
            say_big();
        mc::gemv_n(s.residuals, s.np, nvec, c.data(), delta, 1.0, x1);
    }
    if (any_big(x1, s.np))
        say_big();
    const int len = nvec, one = 1;
    // The order matters for the diagonal: the column copy puts overlap(1,1) into overlap(1,b), and
    // the row copy then carries it to overlap(b,b). Row and column 1 are stale afterwards and are
    // recomputed by the next advance.
    dcopy_(&len, &self.overlap(1, 1), &one, &self.overlap(1, b), &one);
    dcopy_(&len, &self.overlap(1, 1), &len, &self.overlap(b, 1), &len);
    rism_timer_stop(self.timers.projectTimer);
}

} // namespace kestro::mdiis_blas_c
