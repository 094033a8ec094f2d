// MDIIS with the current iterate in slot 1 and the history in slots 2..nVecCur, moved by one
// column swap per step; needs at least two slots.
#pragma once

#include <cstdint>
#include <optional>

#include "rism/mdiis_common.h"
#include "rism/safemem.h"

namespace kestro::mdiis_blas_c {

struct Mdiis_blas : mdiis_common::Variant_base {
    std::int32_t nVecCur = 0;
    safemem::Tracked2<double> overlap; // (nvec, nvec)
};

void mdiis_blas_new_serial(Mdiis_blas& self, double delta, double tolerance, double restart,
                           rism_timer_c::Rism_timer& parent);
void mdiis_blas_new_mpi(Mdiis_blas& self, double delta, double tolerance, double restart,
                        rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                        std::int32_t comm);
// nvec must be at least 2.
void mdiis_blas_resize(Mdiis_blas& self, double* iterates, double* residuals, std::int64_t np,
                       std::int32_t nvec);
void mdiis_blas_reset(Mdiis_blas& self);
void mdiis_blas_destroy(Mdiis_blas& self);
std::int32_t mdiis_blas_getworkvector(const Mdiis_blas& self);
std::int32_t mdiis_blas_getcurrentnvec(const Mdiis_blas& self);
void mdiis_blas_advance(Mdiis_blas& self, double& rms, bool& converged,
                        std::optional<double> tolerance = std::nullopt);
// The restart stage; `b` is the slot the current iterate moves to at the end of the step.
void checkrestart(Mdiis_blas& self, double rms, std::int32_t& b);

} // namespace kestro::mdiis_blas_c
