// Compact per-atom and per-molecule record of the system for code outside the work arrays (periodic
// re-imaging, collective variables, adaptive QM/MM), and the atom list of the iwrap_mask option.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"

namespace kestro::molecule {

struct Molecule_static_information {
    std::int32_t natom = 0;                        // copied from memory
    std::int32_t nres = 0;                         // copied from memory
    Allocatable<std::int32_t> molecule_atom_count; // nres entries
    Allocatable<std::int32_t> atom_residue;        // natom entries: 1-based residue of each atom
    Allocatable<double> atom_massinv;              // natom entries
};

inline Molecule_static_information mol_info;

inline std::int32_t n_iwrap_mask_atoms = 0;
inline Allocatable<std::int32_t> iwrap_mask_atoms;

// Allocates the three arrays from the counts in mol_info; a failure fails the assertion.
void allocate_molecule();
// Releases the three arrays; releasing an array that is not allocated fails the assertion.
void deallocate_molecule();

} // namespace kestro::molecule
