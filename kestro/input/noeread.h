// The measured NOESY (or ROESY) cross-peak volumes of the NOESY intensity restraint: one `noeexp`
// group per sub-spectrum, each followed by the atom-group cards that pick the protons of its
// relaxation matrix. The protons are sorted into single protons, methyl groups and aromatic ring
// pairs, and each sub-spectrum's records are saved into its block of the NOESY save areas.
#pragma once

#include <cstdint>

#include "kestro/core/nmr_records.h"
#include "lib/fixed_text.h"

namespace kestro::relax_mat {

inline constexpr int noesy_input_unit = 35;

// Reads the file of the NOESY redirection (when one is named) into the save areas of xx and ix
// (offsets of the layout), and stores the number of sub-spectra in nmr1.
void noeread(double* xx, std::int32_t* ix, Word4* ih);

} // namespace kestro::relax_mat
