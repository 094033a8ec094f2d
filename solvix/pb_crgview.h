// The charge view of the reaction field: the induced boundary charges attributed to atoms and
// placed on their spheres, and the reaction-field energy of each atom with its own and its close
// partners' charges, once on the lattice and once at the real positions. Their difference
// corrects the lattice energy of close pairs.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "solvix/pb_coulomb.h"
#include "solvix/pb_dbfrc.h"

namespace kestro::poisson_boltzmann {

// The charges of atom a (0-based) are entries start[a] .. start[a+1]-1: charge (e), position on
// the owner's sphere (A, 3 per charge) and the boundary point's grid indices (3 per charge).
struct Surface_charges {
    std::vector<std::int64_t> start;
    std::vector<double> surf_crg, pos_crg;
    std::vector<std::int32_t> ipos_crg;
    std::int64_t count(std::int32_t a) const {
        return start[static_cast<std::size_t>(a) + 1] - start[static_cast<std::size_t>(a)];
    }
};

// Attributes every boundary point's induced charge to an atom: the contact atom, or the first
// atom of the arc or trimer of a reentrant point. Points whose map value is not +-1 or +-2
// store nothing; a point without owner stops the run.
void pb_crgview(const Db_grid& grid, std::span<const std::int32_t> insas, const Pb_atoms& at,
                const Surface_owners& s, Surface_charges& out);

// Lattice (grid charges, lattice Green's function) and direct (atom and charge positions)
// reaction-field energies, kcal/mol, of atoms first..last with their own charges and those of
// their listed partners up to last.
double pb_fdreaction(const Grid_atoms& at, const Pb_pairs& pairs, const Surface_charges& sc,
                     double h);
double pb_direct_reaction(const Pb_atoms& at, std::int32_t first, std::int32_t last,
                          const Pb_pairs& pairs, const Surface_charges& sc);

} // namespace kestro::poisson_boltzmann
