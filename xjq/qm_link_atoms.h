// Link atoms on the QM-MM bonds the QM region cuts: finding the boundary bonds at set-up, the
// element types of the QM entries, placing the link atoms each step, splitting the gradient on a
// link atom between its QM and MM atoms, and putting the link atoms in place of their MM atoms in
// the main coordinate array for terms that must see them there (and back).
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

// bond_1, bond_2: the bonds without hydrogen as coordinate offsets 3*(atom-1).
void identify_link_atoms(std::int32_t nbona, std::span<const std::int32_t> bond_1,
                         std::span<const std::int32_t> bond_2);
void qm_assign_atom_types();
// Sorts the (2, n) pairs ascending by their first entry (equal keys keep their order).
void qmsort_link_pairs(std::span<std::int32_t> pairs, std::int32_t n);
// Writes the link-atom columns of qm_positions from the main coordinates x (3 natom).
void position_link_atoms(const double* x);
// The MM atom's share of the gradient g on a link atom, from the MM and QM atom positions.
void distribute_lnk_f(double* share, const double* g, const double* mm, const double* qm,
                      double lnk_dis);
void adj_mm_link_pair_crd(double* x);
void rst_mm_link_pair_crd(double* x);
// The link-atom table; labels: 4-character label per atom (atom names or types).
void print_link_atom_info(std::span<const double> qm_positions, const Word4* labels);

} // namespace kestro::qmmm_module
