// The published DFT-D3 reference data, generated at build time from the data files
// (gen_dftd3_data.py): the reference C6 list (rows of C6 in hartree bohr^6, the packed reference
// indices Z + 100 (r - 1) of the two atoms, and the two reference coordination numbers), the
// 4465 pair cut-off radii in Å (lower triangle row by row), <r^4>/<r^2> and the covalent radii
// (Å) of the elements 1 to 94.
#pragma once

namespace zarku::dftd3_pars {

inline constexpr int max_elements = 94;
inline constexpr int max_refs = 5;
inline constexpr int reference_rows = 32385;

extern const double reference_c6_list[5 * reference_rows];
extern const double r0_angstrom_list[max_elements * (max_elements + 1) / 2];
extern const double r4_over_r2_list[max_elements];
extern const double covalent_radius_angstrom_list[max_elements];

} // namespace zarku::dftd3_pars
