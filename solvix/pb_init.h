// Set-up and release of the Poisson-Boltzmann model of one system: PB charges and radii, the
// pair-list capacity, the exclusion table, the sphere template, the Green's table and the
// focusing region.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::poisson_boltzmann {

// The topology data the set-up reads (memory_module views). Bond atoms are stored as
// 3 x (atom - 1); 0 in the excluded-atoms list is a placeholder.
struct Pb_topology {
    std::span<const std::int32_t> residue_pointer;       // nres + 1
    std::span<const std::int32_t> atom_type_index;       // natom
    std::span<const std::int32_t> nonbonded_parm_index;  // ntypes^2
    std::span<const std::int32_t> number_excluded_atoms; // natom
    std::span<const std::int32_t> excluded_atoms_list;   // their sum
    std::span<const std::int32_t> ibh, jbh;              // nbonh
    std::span<const std::int32_t> iba, jba;              // nbona
    std::span<const std::int32_t> belly_group;           // natom
    std::span<const Word4> residue_label;                // nres
    std::span<const Word4> atom_name, atom_type;         // natom
    std::span<const double> charge;                      // natom, e x 18.2223
    std::span<const double> radii;                       // natom, A
    std::span<const double> cn1, cn2;                    // Lennard-Jones A and B by type pair
};

// Set-up after pb_read: allocates the PB arrays for natom atoms (a second set-up without pb_free
// ends with "PB Bomb in pb_init(): Allocation aborted"). Refused input ends the run through
// mexit(6, 1).
void pb_init(std::int32_t cap_kind, std::int32_t natom, std::int32_t nres, std::int32_t ntypes,
             std::int32_t nbonh, std::int32_t nbona, const Pb_topology& top);

// Releases every array of the PB model (what is allocated of them).
void pb_free();

// Pair-list capacity for natom atoms and the largest squared cut-off: min(c^3 natom / 3, bound),
// the bound natom^2 / 2 rounded up, or 2147483647 above 65535 atoms (with a warning on unit 6).
std::int64_t pb_pair_capacity(std::int32_t natom, double largest_cutoff_squared,
                              std::int64_t& bound);

} // namespace kestro::poisson_boltzmann
