// The Poisson-Boltzmann energies and forces of one energy evaluation: positions and charges in
// PB order, the partition, pair list and focusing grids when due, the finite-difference
// electrostatics, the multipole term and the direct pair sums, combined by eneopt.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_coulomb.h"

namespace kestro::poisson_boltzmann {

// What the force routine hands over: the topology views (1-based contents), the engine charges
// (e x 18.2223) and coordinates (3 per atom, A), the decomposition residue count and mode with
// its sink, and the force-term switches of the finite-difference part and the direct sums.
struct Pb_force_input {
    std::int32_t natom = 0, nres = 0, ntypes = 0, ndecomp = 0;
    std::span<const std::int32_t> residue_pointer, atom_type_index, nonbonded_parm_index,
        excluded_atoms_list, irespw;
    std::span<const double> cn1, cn2, charge, x;
    std::int32_t idecomp = 0;
    Pb_decpair_fn decpair = nullptr;
    bool fd_on = true, direct_on = true;
};

// Adds the PB forces (kcal/(mol A)) to f (3 x natom) and returns evdw, eelt and epol (kcal/mol).
void pb_force(const Pb_force_input& in, std::span<double> f, double& evdw, double& eelt,
              double& epol);

// Fraction of the finest spacing an atom may move from its place at the last grid set-up before
// a caller without a dynamics loop asks for a new grid and pair list.
inline constexpr double refresh_fraction = 0.5;

// For callers that raise no due flags of their own (the library energy call): raises grid_due,
// atmlist_due and reslist_due when some atom of x (topology order, 3 per atom) lies farther than
// refresh_fraction of the finest spacing from where it was at the last grid set-up. Returns
// whether it raised them.
bool pb_refresh_due(std::span<const double> x);

// Raises grid_due, atmlist_due and reslist_due for a configuration unrelated to the last one (a
// new trajectory frame): its partition, pair list and grids are set up as a fresh set-up would,
// with the fill ratio of the options.
void pb_fresh_setup();

// Forgets the positions of the last grid set-up and the water fast-path check (pb_free).
void pb_force_reset();

} // namespace kestro::poisson_boltzmann
