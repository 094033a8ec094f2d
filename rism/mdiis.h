// The MDIIS accelerator the 3D-RISM solver sees: one of three variants chosen by its method
// code (0 mdiis_orig_c, 1 mdiis_blas_c, 2 mdiis_blas2_c) behind one set of operations, with the
// timers "MDIIS Advance" (parent of the variant's timers) and "MDIIS Setup". It owns no vector
// storage: the caller attaches its iterates and residuals (np x nvec each) and, after every
// advance, works in the column getworkvector names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "rism/mdiis_blas.h"
#include "rism/mdiis_blas2.h"
#include "rism/mdiis_orig.h"
#include "rism/rism_timer.h"

namespace kestro::mdiis_c {

struct Mdiis {
    std::int32_t methodOrig = 0;
    std::int32_t methodBlas = 1;
    std::int32_t methodBlas2 = 2;
    std::unique_ptr<mdiis_orig_c::Mdiis_orig> orig;
    std::unique_ptr<mdiis_blas_c::Mdiis_blas> blas;
    std::unique_ptr<mdiis_blas2_c::Mdiis_blas2> blas2;
    rism_timer_c::Rism_timer advanceTimer;
    rism_timer_c::Rism_timer setupTimer;
};

// Ends the run for a method other than 0, 1 or 2 (no variant would exist to work with).
void mdiis_new(Mdiis& self, std::int32_t method, double delta, double tolerance, double restart);
void mdiis_new_mpi(Mdiis& self, std::int32_t method, double delta, double tolerance, double restart,
                   std::int32_t rank, std::int32_t size, std::int32_t comm);
// Safe on a record never built or already destroyed.
void mdiis_destroy(Mdiis& self);
// Attaches the storage (np x nvec iterates and residuals) and resets. nvec must be at least 2
// for method 1 and at least 1 otherwise.
void mdiis_resize(Mdiis& self, double* iterates, double* residuals, std::int64_t np,
                  std::int32_t nvec);
void mdiis_setdata(Mdiis& self, double* iterates, double* residuals, std::int64_t np,
                   std::int32_t nvec);
void mdiis_reset(Mdiis& self);
std::int32_t mdiis_getworkvector(Mdiis& self);
std::int32_t getcurrentnvec(Mdiis& self);
void mdiis_settimerparent(Mdiis& self, rism_timer_c::Rism_timer& advanceParent,
                          rism_timer_c::Rism_timer* setupParent = nullptr);
// The residual norm of the work column; converged when the tolerance (given, else the default)
// is at least that norm, otherwise the next iterate is formed.
void mdiis_advance(Mdiis& self, double& rms, bool& converged,
                   std::optional<double> tolerance = std::nullopt);

} // namespace kestro::mdiis_c
