// MDIIS with the slots filled cyclically and ranked by age (the default variant): the newest
// vector's slot is vecrank(1); whole vectors move only on a reset or a restart.
#pragma once

#include <cstdint>
#include <optional>

#include "rism/mdiis_common.h"
#include "rism/safemem.h"

namespace kestro::mdiis_blas2_c {

struct Mdiis_blas2 : mdiis_common::Variant_base {
    safemem::Tracked2<double> overlap;       // (nvec, nvec)
    safemem::Tracked1<std::int32_t> vecrank; // per slot: 1 newest, 2 the one before, 0 empty
};

void mdiis_blas2_new_serial(Mdiis_blas2& self, double delta, double tolerance, double restart,
                            rism_timer_c::Rism_timer& parent);
void mdiis_blas2_new_mpi(Mdiis_blas2& self, double delta, double tolerance, double restart,
                         rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                         std::int32_t comm);
void mdiis_blas2_resize(Mdiis_blas2& self, double* iterates, double* residuals, std::int64_t np,
                        std::int32_t nvec);
void mdiis_blas2_reset(Mdiis_blas2& self);
void mdiis_blas2_destroy(Mdiis_blas2& self);
std::int32_t mdiis_blas2_getworkvector(const Mdiis_blas2& self);
std::int32_t mdiis_blas2_getcurrentnvec(const Mdiis_blas2& self);
void mdiis_blas2_advance(Mdiis_blas2& self, double& rms, bool& converged,
                         std::optional<double> tolerance = std::nullopt);
// The restart stage: shrinks the history to its best vector when `rms` exceeds restart times
// the best residual norm; `count` is the number of vectors in use.
void checkrestart(Mdiis_blas2& self, double rms, std::int32_t& count);

} // namespace kestro::mdiis_blas2_c
