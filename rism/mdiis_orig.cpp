/*
 * Speeds up a fixed-point iteration by mixing the current iterate with its predecessors. After
 * resize attaches the arrays, the caller puts an iterate and its residual in slot 1 and calls
 * advance, which tests convergence, may restart from a better stored vector, solves for the mixing
 * weights, files the old slot 1 in the ring and overwrites it. Overlaps carry over between steps,
 * so reset clears them together with the counts.
 */
#include "rism/mdiis_orig.h"

#include <algorithm>
#include <vector>

#include "rism/rism_report.h"

namespace kestro::mdiis_orig_c {

namespace mc = mdiis_common;
using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

void mdiis_orig_new_serial(Mdiis_orig& self, double delta, double tolerance, double restart,
                           rism_timer_c::Rism_timer& parent) {
    mc::init_variant(self, delta, tolerance, restart, parent);
}

void mdiis_orig_new_mpi(Mdiis_orig& self, double delta, double tolerance, double restart,
                        rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                        std::int32_t comm) {
    mc::init_variant(self, delta, tolerance, restart, parent, rank, size, comm);
}

void mdiis_orig_resize(Mdiis_orig& self, double* iterates, double* residuals, std::int64_t np,
                       std::int32_t nvec) {
    mc::attach(self.storage, "MDIIS_ORIG", iterates, residuals, np, nvec, 1);
    // Has to follow attach, because the reset reads nvec from the storage just attached.
    mdiis_orig_reset(self);
}

void mdiis_orig_reset(Mdiis_orig& self) {
    const std::int32_t nvec = self.storage.nvec;
    mc::zero_overlap(self.ovlij, nvec);
    // With both counts at 0 the next advance mixes slot 1 alone; old vectors stay in the arrays
    // unread.
    self.istep = 0;
    self.nVecCur = 0;
    self.restartSlot = 0;
}

void mdiis_orig_destroy(Mdiis_orig& self) {
    mdiis_orig_reset(self);
    safemem::safemem_dealloc(self.ovlij);
    self.storage = {};
    self.delta = 0.0;
    self.tolerance = 0.0;
    mc::destroy_timers(self.timers);
}

std::int32_t mdiis_orig_getworkvector(const Mdiis_orig&) {
    // Constant, as advance moves history out of slot 1 instead of changing which slot is current.
    return 1;
}

std::int32_t mdiis_orig_getcurrentnvec(const Mdiis_orig& self) {
    return self.nVecCur;
}

void mdiis_orig_advance(Mdiis_orig& self, double& rms, bool& converged,
                        std::optional<double> tolerance) {
    const double tol = tolerance.value_or(self.tolerance);
    const auto& s = self.storage;
    const std::int32_t nvec = s.nvec;
    const std::int32_t d = self.istep;
    self.istep = d + 1;
    self.nVecCur = std::min(nvec, self.nVecCur + 1);
    // Slot 1, then the ring slots from the newest to the oldest; the oldest (F) takes the
    // current iterate at the end of the step.
    std::vector<std::int32_t> list(static_cast<std::size_t>(nvec), 1);
    // With nvec 4 and d 4 the list is 1, 2, 4, 3 and f is 3. With nvec 1 the loop is skipped and f
    // is 1, which avoids a modulus by zero.
    for (std::int32_t i = 0; i <= nvec - 2; ++i)
        list[static_cast<std::size_t>(i + 1)] = (nvec + d - 2 - i) % (nvec - 1) + 2;
    const std::int32_t f = nvec == 1 ? 1 : d % (nvec - 1) + 2;

    rism_timer_start(self.timers.overlapTimer);
    double sum = 0.0;
    const double* r1 = s.r(1);
    for (std::int64_t k = 0; k < s.np; ++k)
        sum += r1[k] * r1[k];
    self.ovlij(1, 1) = sum;
    rism_timer_stop(self.timers.overlapTimer);

    rms = mc::rms(self.ovlij(1, 1), s.np, self.mpiSize);
    // Returns before mixing, so the converged iterate stays in slot 1.
    if (tol >= rms) {
        converged = true;
        return;
    }
    converged = false;

    rism_timer_start(self.timers.restartTimer);
    if (self.nVecCur > 1) {
        // w ends on the smallest residual norm, v on the next best, or on slot 1 as well if no
        // ring slot beats it.
        std::int32_t w = 1, v = 1;
        for (std::int32_t i = 2; i <= self.nVecCur; ++i) {
            const std::int32_t slot = list[static_cast<std::size_t>(i - 1)];
            if (self.ovlij(slot, slot) < self.ovlij(w, w)) {
                v = w;
                w = slot;
            } else if (self.ovlij(slot, slot) < self.ovlij(v, v)) {
                v = slot;
            }
        }
        // With restart 10, a best stored rms of 0.04 and a current one of 0.5, 0.5 > 0.4 restarts.
        // The caller still gets the incoming rms.
        if (rms > self.restart * mc::rms(self.ovlij(w, w), s.np, self.mpiSize)) {
            // The vector the last restart started from is not taken again while the history
            // is still growing.
            if (w == self.restartSlot && self.nVecCur < nvec)
                w = v;
            if (w != 1) {
                mc::copy(s.x(w), s.x(1), s.np);
                mc::copy(s.r(w), s.r(1), s.np);
                self.ovlij(1, 1) = self.ovlij(w, w);
            }
            self.nVecCur = 1;
            self.restartSlot = f;
        }
    }
    rism_timer_stop(self.timers.restartTimer);

    rism_timer_start(self.timers.overlapTimer);
    // Slot 1 is the one slot with a new residual; ring pairs keep their overlaps from earlier
    // steps.
    for (std::int32_t i = 2; i <= self.nVecCur; ++i) {
        const std::int32_t slot = list[static_cast<std::size_t>(i - 1)];
        self.ovlij(slot, 1) = mc::dot(s.r(slot), s.r(1), s.np);
        self.ovlij(1, slot) = self.ovlij(slot, 1);
    }
    rism_timer_stop(self.timers.overlapTimer);

    rism_timer_start(self.timers.lapackTimer);
    const std::int32_t n = self.nVecCur;
    mc::Diis_system sys = mc::diis_system(n, nvec, [&](int i, int j) {
        return self.ovlij(list[static_cast<std::size_t>(i - 1)],
                          list[static_cast<std::size_t>(j - 1)]);
    });
    mc::lu_solve(sys, "LU - factorization failed.  U = 0", "LU - factorization failed.");
    rism_timer_stop(self.timers.lapackTimer);

    rism_timer_start(self.timers.projectTimer);
    std::vector<const double*> xs, rs;
    std::vector<double> c;
    for (std::int32_t j = 1; j <= n; ++j) {
        const std::int32_t slot = list[static_cast<std::size_t>(j - 1)];
        xs.push_back(s.x(slot));
        rs.push_back(s.r(slot));
        c.push_back(sys.b[static_cast<std::size_t>(j)]);
    }
    double* x1 = s.x(1);
    double* r1w = s.r(1);
    double* xf = s.x(f);
    double* rf = s.r(f);
    // Both sums finish before xf is written, since f is among the summed slots once the history is
    // full.
    for (std::int64_t k = 0; k < s.np; ++k) {
        double cr = 0.0, cx = 0.0;
        for (std::int32_t j = 0; j < n; ++j) {
            cr += c[static_cast<std::size_t>(j)] * rs[static_cast<std::size_t>(j)][k];
            cx += c[static_cast<std::size_t>(j)] * xs[static_cast<std::size_t>(j)][k];
        }
        xf[k] = x1[k];
        rf[k] = r1w[k];
        x1[k] = cx + self.delta * cr;
    }
    // The column goes first: it sets (1, f) to (1, 1), which the second loop then copies to the
    // diagonal (f, f).
    for (std::int32_t slot : list)
        self.ovlij(slot, f) = self.ovlij(slot, 1);
    for (std::int32_t slot : list)
        self.ovlij(f, slot) = self.ovlij(1, slot);
    rism_timer_stop(self.timers.projectTimer);
}

} // namespace kestro::mdiis_orig_c
