// Bond polarizabilities (ipol 5): per atom, its bonded partners and one polarizability per bond,
// and the bond dipoles they induce along the bonds.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/fixed_text.h"

namespace kestro::bndpol {

inline constexpr int maxbnd = 8;

// Filled by ew_bndpol, kept for the process: nbnd(i) partners of atom i (0-based), ibnd and
// pbnd maxbnd entries per atom (partners as 1-based atom numbers).
inline std::vector<std::int32_t> nbnd;
inline std::vector<std::int32_t> ibnd;
inline std::vector<double> pbnd;

// Reads the bond polarizabilities from unit 100 (the file "fort.100" unless the caller opened
// it), pairs them with the bond lists (atoms as 3 (i - 1) offsets) and writes the listing on unit
// 200 ("fort.200" unless open). A second call rebuilds the lists.
void ew_bndpol(std::int32_t natom, std::int32_t nbonh, std::int32_t nbona, const std::int32_t* ibh,
               const std::int32_t* jbh, const std::int32_t* iba, const std::int32_t* jba,
               const Word4* atom_name, const Word4* atom_type);

// bond_dip(i) = sum over the partners j of atom i of p (u . E_i) u, u the unit vector from i to
// j, for the atoms first..last (1-based); crd, field and bond_dip hold 3 reals per atom.
void bond_pol(int first, int last, const double* crd, const double* field, double* bond_dip);

} // namespace kestro::bndpol
