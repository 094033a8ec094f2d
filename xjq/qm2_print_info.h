// Reports of the semi-empirical QM/MM set-up on the run log: the run header with its citations,
// spin state and parameter sets, the QM region coordinates (and the region as a PDB file), and
// the memory taken by the QM/MM arrays. Silent in the adaptive passes after the first, except
// that a requested PDB file is still written.
#pragma once

#include <cstdint>
#include <string_view>

#include "kestro/qmmm/qmtheory.h"

namespace kestro {

// The run header, once the parameters of the QM region are known.
void qm2_print_info();

// mode 1: the citation block of the run header for the method flags; mode 0: the citation line
// of reference index ref_index for the element atomic_number.
void qm_print_ref(int mode, std::int32_t ref_index, std::int32_t atomic_number,
                  const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

// The coordinate table (when print_coords or verbosity > 1) and, with writepdb, the PDB file
// ("qmmm_region.pdb", or "qmmm_region.pdb.<nstep>" in variable-solvent runs).
void qm_print_coords(std::int32_t nstep, bool print_coords);

// Writes the QM region (link atoms last) as a PDB file named name (trailing blanks ignored).
void qm_write_pdb(std::string_view name);

// The estimate of the memory of the QM/MM arrays as allocated now, for natom atoms and npair
// QM-MM pairs.
void qm_print_dyn_mem(std::int32_t natom, std::int32_t npair);

} // namespace kestro
