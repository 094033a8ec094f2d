// MDIIS with the current iterate always in slot 1 and the history in a ring over slots
// 2..nvec, combined entry by entry.
#pragma once

#include <cstdint>
#include <optional>

#include "rism/mdiis_common.h"
#include "rism/safemem.h"

namespace kestro::mdiis_orig_c {

struct Mdiis_orig : mdiis_common::Variant_base {
    std::int32_t nVecCur = 0;
    std::int32_t restartSlot = 0; // ring slot the last restart filed its iterate in; 0 after reset
    safemem::Tracked2<double> ovlij; // (nvec, nvec)
};

void mdiis_orig_new_serial(Mdiis_orig& self, double delta, double tolerance, double restart,
                           rism_timer_c::Rism_timer& parent);
void mdiis_orig_new_mpi(Mdiis_orig& self, double delta, double tolerance, double restart,
                        rism_timer_c::Rism_timer& parent, std::int32_t rank, std::int32_t size,
                        std::int32_t comm);
void mdiis_orig_resize(Mdiis_orig& self, double* iterates, double* residuals, std::int64_t np,
                       std::int32_t nvec);
void mdiis_orig_reset(Mdiis_orig& self);
void mdiis_orig_destroy(Mdiis_orig& self);
std::int32_t mdiis_orig_getworkvector(const Mdiis_orig& self);
std::int32_t mdiis_orig_getcurrentnvec(const Mdiis_orig& self);
void mdiis_orig_advance(Mdiis_orig& self, double& rms, bool& converged,
                        std::optional<double> tolerance = std::nullopt);

} // namespace kestro::mdiis_orig_c
