/*
 * Runs MDIIS without swapping columns: each new iterate is written into the next slot in cyclic
 * order, and the caller must ask for the work column after every step. The vecrank array holds the
 * age of each slot and thereby also tells which slot is newest. An advance fills the overlap row
 * and column of that slot, tests convergence, may restart, solves for the weights, then ages the
 * ranks and forms the new vector in the slot that becomes newest. Resets and restarts bring the
 * surviving vector to slot 1, because the cycle always begins there.
 */
#include "rism/mdiis_blas2.h"

#include <algorithm>

#include "lib/lapack.h"
#include "rism/rism_report.h"

namespace kestro::mdiis_blas2_c {

namespace mc = mdiis_common;
using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

namespace {

// Empty slots have rank 0. The work vector counts as well, so the result is 1 right after a reset,
// before any step.
std::int32_t vectors_in_use(const Mdiis_blas2& self) {
    const auto r = self.vecrank.flat();
    return static_cast<std::int32_t>(
        std::count_if(r.begin(), r.end(), [](auto v) { return v > 0; }));
}

// Only slot 1, the newest vector, is kept.
void keep_first(Mdiis_blas2& self, std::int32_t& count) {
    // The caller's count is lowered together with the ranks, as the rest of the step sizes its
    // system and sums by it. Setting istep to 1 keeps mdiis_blas2_getcurrentnvec in agreement.
    count = 1;
    std::fill_n(self.vecrank.data(), self.vecrank.size(), 0);
    self.vecrank(1) = 1;
    self.istep = 1;
}

// Moves slot `from` (iterate, residual, diagonal overlap) into slot 1.
void to_first(Mdiis_blas2& self, std::int32_t from) {
    const auto& s = self.storage;
    mc::copy(s.x(from), s.x(1), s.np);
    mc::copy(s.r(from), s.r(1), s.np);
    self.overlap(1, 1) = self.overlap(from, from);
}

// column n := sum_j c_j column j (j = 1..count) of `base`, the empty slot n (n > count)
// taking weight 0 without being read.
void combine(const mc::Mdiis_storage& s, double* base, std::int32_t n, std::int32_t count,
             const std::vector<double>& c) {
    // The target is itself one of the summed columns when all slots are full, so it is scaled by
    // its own weight first and the columns before and after it are added in two separate products.
    // For n = 2 and count = 3: column 2 becomes c2 times itself plus c1 times column 1, then c3
    // times column 3 is added.
    double* target = base + s.np * (n - 1);
    const double cn = n <= count ? c[static_cast<std::size_t>(n - 1)] : 0.0;
    if (n == 1)
        mc::scal(cn, target, s.np);
    else
        mc::gemv_n(base, s.np, std::min(n - 1, count), c.data(), 1.0, cn, target);
    if (count > n)
        mc::gemv_n(base + s.np * n, s.np, count - n, c.data() + n, 1.0, 1.0, target);
}

} // namespace

void mdiis_blas2_new_serial(Mdiis_blas2& self, double delta, double tolerance, double restart,
                            rism_timer_c::Rism_timer& parent) {
    mc::init_variant(self, delta, tolerance, restart, parent);
}

void mdiis_blas2_new_mpi(Mdiis_blas2& self, double delta, double tolerance, double restart,
                         rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                         std::int32_t comm) {
    mc::init_variant(self, delta, tolerance, restart, parent, rank, size, comm);
}

void mdiis_blas2_resize(Mdiis_blas2& self, double* iterates, double* residuals, std::int64_t np,
                        std::int32_t nvec) {
    mc::attach(self.storage, "MDIIS_BLAS2", iterates, residuals, np, nvec, 1);
    mdiis_blas2_reset(self);
}

// Drops the history but keeps the newest vector. Its slot is read from vecrank(1), so the copy has
// to come before the ranks are refilled.
void mdiis_blas2_reset(Mdiis_blas2& self) {
    const std::int32_t nvec = self.storage.nvec;
    mc::zero_overlap(self.overlap, nvec);
    self.istep = 0;
    // The current iterate survives in slot 1.
    if (self.vecrank.associated() && self.vecrank.size() > 0 && self.vecrank(1) != 1 &&
        self.storage.iterates != nullptr) {
        const auto& s = self.storage;
        mc::copy(s.x(self.vecrank(1)), s.x(1), s.np);
        mc::copy(s.r(self.vecrank(1)), s.r(1), s.np);
    }
    self.vecrank = safemem::safemem_realloc_1d_integer(self.vecrank, nvec, false);
    std::fill_n(self.vecrank.data(), self.vecrank.size(), 0);
    if (nvec > 0)
        self.vecrank(1) = 1;
}

// The reset leaves the newest iterate in slot 1 of the caller's arrays, so those arrays must still
// exist here. Clearing the storage afterwards makes a repeated call skip that step.
void mdiis_blas2_destroy(Mdiis_blas2& self) {
    if (self.storage.iterates != nullptr)
        mdiis_blas2_reset(self);
    safemem::safemem_dealloc(self.overlap);
    safemem::safemem_dealloc(self.vecrank);
    self.storage = {};
    self.delta = 0.0;
    self.tolerance = 0.0;
    mc::destroy_timers(self.timers);
}

// Slot 1's rank doubles as the newest slot's number: slots fill in cyclic order from 1, so if slot
// 1 was filled k - 1 steps ago, the newest is slot k.
std::int32_t mdiis_blas2_getworkvector(const Mdiis_blas2& self) {
    return self.vecrank.associated() && self.vecrank.size() > 0 ? self.vecrank(1) : 1;
}

std::int32_t mdiis_blas2_getcurrentnvec(const Mdiis_blas2& self) {
    return std::min(self.istep, self.storage.nvec);
}

// On a restart count drops to 1, and the caller solves and combines with that value.
void checkrestart(Mdiis_blas2& self, double rms, std::int32_t& count) {
    if (count < 2)
        return;
    std::int32_t best = 1;
    for (std::int32_t j = 2; j <= count; ++j)
        if (self.overlap(j, j) < self.overlap(best, best))
            best = j;
    if (rms > self.restart * mc::rms(self.overlap(best, best), self.storage.np, self.mpiSize)) {
        if (best != 1 && count != 2)
            to_first(self, best);
        keep_first(self, count);
    }
}

void mdiis_blas2_advance(Mdiis_blas2& self, double& rms, bool& converged,
                         std::optional<double> tolerance) {
    const double tol = tolerance.value_or(self.tolerance);
    const auto& s = self.storage;
    const std::int32_t nvec = s.nvec;
    std::int32_t count = vectors_in_use(self);
    ++self.istep;
    // Taken before any restart and not updated by one.
    const std::int32_t w = self.vecrank(1);

    rism_timer_start(self.timers.overlapTimer);
    // overlap(w, j) = <r_j, r_w>, a row of the matrix: stride nvec.
    mc::gemv_t(s.residuals, s.np, count, s.r(w), &self.overlap(w, 1), nvec);
    // Mirrors the row into the column, since the matrix must stay symmetric for the slots that are
    // read in later steps.
    for (std::int32_t j = 1; j <= count; ++j)
        self.overlap(j, w) = self.overlap(w, j);
    rism_timer_stop(self.timers.overlapTimer);

    rms = mc::rms(self.overlap(w, w), s.np, self.mpiSize);
    // Leaves before the ranks age, so the work column remains the one whose residual was just
    // tested.
    if (tol >= rms) {
        converged = true;
        return;
    }
    converged = false;

    rism_timer_start(self.timers.restartTimer);
    checkrestart(self, rms, count);
    rism_timer_stop(self.timers.restartTimer);

    rism_timer_start(self.timers.lapackTimer);
    mc::Diis_system sys =
        mc::diis_system(count, nvec, [&](int i, int j) { return self.overlap(i, j); });
    const int nrhs = 1;
    int info = 0;
    dgesv_(&sys.order, &nrhs, sys.a.data(), &sys.lda, sys.ipiv.data(), sys.b.data(), &sys.lda,
           &info);
    rism_timer_stop(self.timers.lapackTimer);
    if (info < 0)
        rism_report_c::error("Linear equation solver failed.");
    std::vector<double> c(static_cast<std::size_t>(count));
    // A restart in this same step cannot lead here: with one vector the system has order 2 and
    // determinant -1 whatever the overlap. So w still names the current iterate's slot.
    if (info > 0) {
        // Residuals that are linearly dependent: the weights are undefined. Start again from
        // the current iterate alone, whose step is then x + delta r.
        rism_report_c::warn("MDIIS: singular DIIS equations; the history restarts from the "
                            "current iterate");
        if (w != 1)
            to_first(self, w);
        keep_first(self, count);
        c.assign(1, 1.0);
    } else {
        std::copy_n(sys.b.begin() + 1, count, c.begin());
    }

    rism_timer_start(self.timers.projectTimer);
    // Retires the oldest vector when all slots are full, then ages the rest; the slot going from 0
    // to 1 is the new one. For nvec 3 the ranks run 1,0,0 then 2,1,0 then 3,2,1 then 1,3,2, and
    // vecrank(1) gives slots 1, 2, 3, 1.
    for (std::int32_t j = 1; j <= count; ++j)
        if (self.vecrank(j) == nvec)
            self.vecrank(j) = 0;
    for (std::int32_t j = 1; j <= std::min(nvec, count + 1); ++j)
        ++self.vecrank(j);
    const std::int32_t n = self.vecrank(1);
    combine(s, s.iterates, n, count, c);
    // Overwrites the residual in slot n with the weighted residual, which the next line needs for
    // the delta step. The caller has to store the true residual of the new iterate there before
    // the next advance.
    combine(s, s.residuals, n, count, c);
    mc::axpy(self.delta, s.r(n), s.x(n), s.np);
    rism_timer_stop(self.timers.projectTimer);
}

} // namespace kestro::mdiis_blas2_c
