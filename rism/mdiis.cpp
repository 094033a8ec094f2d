/*
 * Puts three interchangeable MDIIS variants behind one set of calls. build fills one of three
 * owning pointers, and the later calls test them in the order orig, blas, blas2 and forward to the
 * first one set, so a record without a variant does no vector work. A caller builds the record,
 * attaches its vectors with mdiis_resize, then alternates between filling the work column and
 * calling mdiis_advance. Two timers split the cost: one brackets setup and queries, the other the
 * steps.
 */
#include "rism/mdiis.h"

#include "rism/rism_report.h"

namespace kestro::mdiis_c {

using rism_timer_c::rism_timer_start;
using rism_timer_c::rism_timer_stop;

namespace {

// Scope guard for the setup timer. The query functions return from several branches, and the
// destructor stops the timer on each of them, after the returned value has been computed.
struct Setup_section {
    Mdiis& m;
    explicit Setup_section(Mdiis& mdiis) : m(mdiis) { rism_timer_start(m.setupTimer); }
    ~Setup_section() { rism_timer_stop(m.setupTimer); }
};

void build(Mdiis& self, std::int32_t method, double delta, double tolerance, double restart,
           std::int32_t rank, std::int32_t size, std::int32_t comm) {
    // Checked before anything is allocated; it also lets the last branch below stand for method 2
    // without a test of its own.
    if (method < 0 || method > 2)
        rism_report_c::error_i("(a,i0)", "MDIIS: the method must be 0, 1 or 2. Got ", method);
    rism_timer_c::rism_timer_new(self.setupTimer, "MDIIS Setup");
    rism_timer_start(self.setupTimer);
    // The advance timer has to exist before the variant does, because the variant's constructor
    // makes its own timers as children of it.
    rism_timer_c::rism_timer_new(self.advanceTimer, "MDIIS Advance");
    // The codes compared here are fields of the record, while the range check above uses literals;
    // a new or renumbered method must change both.
    if (method == self.methodOrig) {
        self.orig = std::make_unique<mdiis_orig_c::Mdiis_orig>();
        mdiis_orig_c::mdiis_orig_new_mpi(*self.orig, delta, tolerance, restart, self.advanceTimer,
                                         rank, size, comm);
    } else if (method == self.methodBlas) {
        self.blas = std::make_unique<mdiis_blas_c::Mdiis_blas>();
        mdiis_blas_c::mdiis_blas_new_mpi(*self.blas, delta, tolerance, restart, self.advanceTimer,
                                         rank, size, comm);
    } else {
        self.blas2 = std::make_unique<mdiis_blas2_c::Mdiis_blas2>();
        mdiis_blas2_c::mdiis_blas2_new_mpi(*self.blas2, delta, tolerance, restart,
                                           self.advanceTimer, rank, size, comm);
    }
    rism_timer_stop(self.setupTimer);
}

} // namespace

// Serial form: rank 0 of a single process, communicator 0. It releases nothing first, so the
// record should hold no variant on entry; mdiis_new_mpi destroys the old state itself.
void mdiis_new(Mdiis& self, std::int32_t method, double delta, double tolerance, double restart) {
    build(self, method, delta, tolerance, restart, 0, 1, 0);
}

void mdiis_new_mpi(Mdiis& self, std::int32_t method, double delta, double tolerance, double restart,
                   std::int32_t rank, std::int32_t size, std::int32_t comm) {
    mdiis_destroy(self);
    build(self, method, delta, tolerance, restart, rank, size, comm);
}

// Variants go before the two timers, since their own timers were created under advanceTimer. Each
// pointer is reset after its destroy call, so a second call finds nothing left to release.
void mdiis_destroy(Mdiis& self) {
    if (self.orig) {
        mdiis_orig_c::mdiis_orig_destroy(*self.orig);
        self.orig.reset();
    }
    if (self.blas) {
        mdiis_blas_c::mdiis_blas_destroy(*self.blas);
        self.blas.reset();
    }
    if (self.blas2) {
        mdiis_blas2_c::mdiis_blas2_destroy(*self.blas2);
        self.blas2.reset();
    }
    rism_timer_c::rism_timer_destroy(self.setupTimer);
    rism_timer_c::rism_timer_destroy(self.advanceTimer);
}

void mdiis_resize(Mdiis& self, double* iterates, double* residuals, std::int64_t np,
                  std::int32_t nvec) {
    if (self.orig)
        mdiis_orig_c::mdiis_orig_resize(*self.orig, iterates, residuals, np, nvec);
    else if (self.blas)
        mdiis_blas_c::mdiis_blas_resize(*self.blas, iterates, residuals, np, nvec);
    else if (self.blas2)
        mdiis_blas2_c::mdiis_blas2_resize(*self.blas2, iterates, residuals, np, nvec);
}

// Same effect as mdiis_resize, including the reset: the accumulated history is dropped even when
// the same arrays are passed again.
void mdiis_setdata(Mdiis& self, double* iterates, double* residuals, std::int64_t np,
                   std::int32_t nvec) {
    mdiis_resize(self, iterates, residuals, np, nvec);
}

void mdiis_reset(Mdiis& self) {
    if (self.orig)
        mdiis_orig_c::mdiis_orig_reset(*self.orig);
    else if (self.blas)
        mdiis_blas_c::mdiis_blas_reset(*self.blas);
    else if (self.blas2)
        mdiis_blas2_c::mdiis_blas2_reset(*self.blas2);
}

// Slots count from 1, so the 0 returned without a variant can never be mistaken for a column.
std::int32_t mdiis_getworkvector(Mdiis& self) {
    const Setup_section timed(self);
    if (self.orig)
        return mdiis_orig_c::mdiis_orig_getworkvector(*self.orig);
    if (self.blas)
        return mdiis_blas_c::mdiis_blas_getworkvector(*self.blas);
    if (self.blas2)
        return mdiis_blas2_c::mdiis_blas2_getworkvector(*self.blas2);
    return 0;
}

std::int32_t getcurrentnvec(Mdiis& self) {
    const Setup_section timed(self);
    if (self.orig)
        return mdiis_orig_c::mdiis_orig_getcurrentnvec(*self.orig);
    if (self.blas)
        return mdiis_blas_c::mdiis_blas_getcurrentnvec(*self.blas);
    if (self.blas2)
        return mdiis_blas2_c::mdiis_blas2_getcurrentnvec(*self.blas2);
    return 0;
}

void mdiis_settimerparent(Mdiis& self, rism_timer_c::Rism_timer& advanceParent,
                          rism_timer_c::Rism_timer* setupParent) {
    const Setup_section timed(self);
    rism_timer_c::rism_timer_setparent(self.advanceTimer, advanceParent);
    if (setupParent != nullptr)
        rism_timer_c::rism_timer_setparent(self.setupTimer, *setupParent);
}

// An empty tolerance is passed on, and the blas and blas2 variants then use the one given at
// construction. Without a variant, rms and converged keep the caller's values.
void mdiis_advance(Mdiis& self, double& rms, bool& converged, std::optional<double> tolerance) {
    rism_timer_start(self.advanceTimer);
    if (self.orig)
        mdiis_orig_c::mdiis_orig_advance(*self.orig, rms, converged, tolerance);
    else if (self.blas)
        mdiis_blas_c::mdiis_blas_advance(*self.blas, rms, converged, tolerance);
    else if (self.blas2)
        mdiis_blas2_c::mdiis_blas2_advance(*self.blas2, rms, converged, tolerance);
    // A variant returns early on convergence, but only to this function, so the timer is stopped
    // in that case too.
    rism_timer_stop(self.advanceTimer);
}

} // namespace kestro::mdiis_c
