// The per-atom label table of the restraint and NMR-observable reports: atom name, residue label
// and residue number of each of the first 50000 atoms, filled by the second option pass.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::restraints {

inline constexpr std::int32_t max_labelled_atoms = 50000;

using Atom_label = std::array<char, 14>;

// Label of atom i at name[i - 1]: "(a4,1x,a4,i4)" of atom name, residue label and residue
// number, the 14th character a zero byte.
struct Nmr2_rec {
    std::array<Atom_label, max_labelled_atoms> name{};
};
inline Nmr2_rec nmr2;

// Fills the labels of atoms 1 .. min(natom, 50000) from the work-array views.
void fill_atom_labels();

} // namespace kestro::restraints
