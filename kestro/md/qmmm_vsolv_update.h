// The per-step update of the variable QM solvent region: every nearest_qm_solvent_fq steps the
// solvent residues are re-ranked, the QM list rewritten, the MM charges of atoms leaving and
// entering the region swapped and the bonded lists refiltered from the topology's saved copies.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/qmmm/qmmm_vsolv.h"

namespace kestro::qmmm_vsolv_module {

// Ranks the solvent residues on a copy of `coords` in `scratch` (at least 3 * natom reals)
// centred on the fixed QM atoms and re-imaged into the box; `coords` stays as it is. Without a
// periodic box the copy is not moved and the centre is the fixed atoms' centre of mass.
void qmmm_vsolv_identify_nearest_solvent(std::int32_t natom, const double* coords,
                                         Qmmm_vsolv_type& vsolv, std::span<double> scratch);

// At steps that are multiples of the update period: ranking (list_changed set when it differs
// from the last one, from step 1 on), charges put back for the old QM list and taken out for the
// new one, the QM mask, and the six bonded lists of the work integers `ix` restored from the
// saved copies and filtered against the new region. `charges` is the engine charge array.
void qmmm_vsolv_update(std::int32_t nstep, std::int32_t natom, bool& list_changed, double* charges,
                       const double* coords, std::span<std::int32_t> ix);

} // namespace kestro::qmmm_vsolv_module
