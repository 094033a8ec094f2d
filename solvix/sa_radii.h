// The built-in atomic radii of the PB set-up (radiopt 1 and 2), in A.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::solvent_accessibility {

// Per-atom inputs of the charge-aware rules.
struct Aaradi_atoms {
    std::span<const double> acrg;  // charge, e
    std::span<const double> ucrgh; // charge with its hydrogens folded in (0 on hydrogens)
    std::span<const double> ucrga; // that plus the heavy neighbours' group charges (0 on H)
    std::span<const Word4> resname, igraph, isymbl; // residue name, atom name, atom type
    std::span<const double> rin;                    // the topology's radii
};

// Radii from the atom type, the group and neighbourhood charges, the hydrogens on each nitrogen
// (bonds with hydrogen, atoms as 3 x (atom - 1)), the residue and the atom name. An atom that no
// rule covers (hydrogens excepted) ends the run through mexit(6, 1).
void pb_aaradi(std::int32_t natom, std::int32_t nbonh, std::span<const std::int32_t> ibh,
               std::span<const std::int32_t> jbh, std::span<double> radi, const Aaradi_atoms& a);

// Radii of a visualisation program from the first letters of the atom type, less 0.1 A. An
// unknown type ends the run through mexit(6, 1).
void phi_aaradi(std::int32_t natom, std::span<const Word4> isymbl, std::span<double> radi);

} // namespace kestro::solvent_accessibility
