// The one energy-and-force evaluation of the engine: every active term in its fixed order, the
// 27-term potential-energy record, the virial and the forces for the current positions.
#pragma once

#include <cstdint>

#include "kestro/core/state.h"
#include "lib/fixed_text.h"
#include "solvix/pb_force.h"

namespace kestro {

// xx, ix, ih: the engine's work arrays (passed on to terms that take them whole); ipairs: the
// nonbonded pair list; x: 3 natom positions; f: 3 natom + iscale forces, zeroed and filled;
// ener: potential record at positions 25..51 (1-based) and the run quantities named in force.cpp;
// vir: 4 reals, zeroed and filled; screen, radii, reff, onereff: natom generalized Born values
// (reff and onereff written by the radius step); qsetup and do_list_update go to the pair-list
// update; nstep is the caller's step. Switches are read from the records at every call, and
// every failure ends the run.
void force(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x, double* f,
           state::State_rec& ener, double* vir, const double* screen, const double* radii,
           double* reff, double* onereff, bool& qsetup, bool& do_list_update, std::int32_t nstep);

using Force_fn = void (*)(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs, double* x,
                          double* f, state::State_rec& ener, double* vir, const double* screen,
                          const double* radii, double* reff, double* onereff, bool& qsetup,
                          bool& do_list_update, std::int32_t nstep);

// Every caller of the force evaluation goes through this pointer, so tests and sampling methods
// can put their own routine in its place (and restore `force` afterwards).
inline Force_fn force_routine = &force;

// Positions relative to their molecules' centres of mass (3 natom reals) for the molecular virial
// of the Ewald sum, set by the caller that made them for the present positions (pressure control,
// the force checks); null otherwise, and the molecular virial is then the atomic one.
inline const double* molecular_relative = nullptr;

// The Poisson-Boltzmann call's view of the topology, the charges and the positions x (3 natom),
// with the switches of the force terms, as the force routine hands it to pb_force.
poisson_boltzmann::Pb_force_input pb_force_input(const double* x);

} // namespace kestro
