// The finite-difference electrostatics of one force call: every focusing level's maps, charge
// grid and solve from the module state, the potential map of the finest level, and the energy
// and force assembly of each pass.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_coulomb.h"

namespace kestro::poisson_boltzmann {

// Module values the levels leave behind: the pass, the current level's block of xs (1-based),
// the boundary counts of the latest map build, the solver's two ionic energies and the membrane
// slab in grid units.
inline std::int32_t m = 0, xsoffset = 1, nbnd = 0, nbndx = 0, nbndy = 0, nbndz = 0;
inline double fd_e_ion = 0, fd_e_osm = 0, mzmin = 0, mzmax = 0, mzctr = 0;

struct Fdfrc_call {
    bool verbose_on = false, print_due = false, grid_due = false;
    bool fd_on = true; // the finite-difference switch of the force terms
    std::int32_t cap_kind = 0, ipb = 1, inp = 0, natom = 0;
    std::int32_t ndecres = 0, idecomp = 0; // decomposition residues and mode
    std::span<const std::int32_t> irespw, residue_pointer;
    std::int32_t first_cap_water = 0, first_cap_ion = 0;
    std::int32_t pb_step = 0, npbgrid = 1, nstlim = 0;
    Pb_decpair_fn decpair = nullptr;
};

// Fills force (3 x natom, kcal/(mol A)) and eel (kcal/mol); evdw is left to the P3M road.
// The module arrays (pb_arrays.h) and level tables must be set up for this call.
void pb_fdfrc(const Fdfrc_call& call, std::span<double> force, double& evdw, double& eel);

} // namespace kestro::poisson_boltzmann
