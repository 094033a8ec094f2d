// The QM coordinates and the QM-MM pair list of one step: every MM atom within qmcut of a QM
// atom, in atom order, packed as x, y, z and scaled charge for the QM engines. The periodic form
// works in minimum-image coordinates around the circular mean of the QM region.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qmmm_module {

// Writes qm_positions (QM columns), qm_mm_pair_count, qm_mm_pair_list and pair_mm_xyzq.
void qm_fill_qm_xcrd(const double* x, std::int32_t natom, const double* scaled_charges);
// The same in the image frame; imaged: 3 natom scratch reals. Stops when the QM region plus the
// cut-off does not fit the box.
void qm_fill_qm_xcrd_periodic(const double* x, std::int32_t natom,
                              std::span<const std::int32_t> iqmatoms, const double* scaled_charges,
                              double* imaged);

} // namespace kestro::qmmm_module
