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

// Keeps the per-bond constraint data of the bond lists as read (no-SHAKE flags, rigid-water
// flags, constraint lengths), taken before the set-up filters the QM terms out: each update
// filters the lists taken back from the saved copies, and their constraint data must follow the
// same bonds. `x` is the real work array. Forgotten with an empty pair of spans.
void qmmm_vsolv_keep_constraints(std::span<const std::int32_t> ix, std::span<const double> x);

// At steps that are multiples of the update period: ranking (list_changed set when it differs
// from the last one, from step 1 on), charges put back for the old QM list and taken out for the
// new one, the QM mask, and the six bonded lists of the work integers `ix` restored from the
// saved copies and filtered against the new region, the kept constraint data going with them.
// `charges` is the engine charge array.
void qmmm_vsolv_update(std::int32_t nstep, std::int32_t natom, bool& list_changed, double* charges,
                       const double* coords, std::span<std::int32_t> ix);

} // namespace kestro::qmmm_vsolv_module
