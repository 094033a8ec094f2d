// The single-system life cycle of the library: the set-up flag, the pair-list array, the position
// and box calls, the energy call and the clean-up. One system at a time, process-wide. Every call
// but the set-up does nothing harmful when no system is set up.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kestro/core/allocatable.h"
#include "kestro/core/state.h"

namespace kestro::kestro_api {

// 1 exactly while a system is set up.
inline std::int32_t is_setup_ = 0;
// Pair-list work array of the force routine, sized by the work-array layout.
inline Allocatable<std::int32_t> ipairs;
// True until the first energy call after set-up or a change of the box: that call runs the
// start-up of the periodic code and builds the pair list; later calls keep the list until the
// skin test asks for a new one.
inline bool first_energy_call = true;

// Positions and forces are 3 * natom reals, atom after atom.
// set_positions and set_box refuse non-finite values, two atoms at one point and a box a run
// cannot use, with a line on unit 6, and then return false leaving the system as it was.
bool set_positions(const double* positions);
void get_positions(double* positions);
// A box other than the current one makes the next energy call start afresh.
bool set_box(double a, double b, double c, double alpha, double beta, double gamma);
void get_box(double& a, double& b, double& c, double& alpha, double& beta, double& gamma);
// Zeroes `energy`; when set up, one force evaluation on the stored positions and box, then the
// forces and the 27 terms go to the caller. The pair list is kept between calls and rebuilt by
// the skin test (an atom moved more than half the skin since the last build); with nbflag 0 the
// list follows ntnb instead, so nbflag 0 with ntnb 1 builds it on every call. QM/MM runs start
// afresh on every call.
void energy_forces(state::Potential_energy_rec& energy, double* forces);
// energy_forces, then the checks of its energies and forces (reading what the forces' copy
// measured): a term or a force that is not finite is refused with a line on unit 6 naming it,
// and false is returned; the system stays set up for positions that give sound energies. Finite
// energies are usable: a term or EPtot beyond the blown-up limit (1e8 kcal/mol, or 1000 an
// atom), where a program run would stop, only sets the warning below.
bool usable_energy_forces(state::Potential_energy_rec& energy, double* forces);
// The warning of the last call of usable_energy_forces, naming the term beyond the limit and its value
// ("Warning: the energy call: the energy term VDWAALS = ... kcal/mol is beyond ..."); empty when
// its energies were within the limit.
const std::string& energy_warning();
// The virial of the last energy call's periodic nonbonded sum, 1-4 pairs included (3x3, column
// by column, kcal/mol); zeros before a call, after the clean-up and when the call had no such
// sum (no box, implicit solvent, the polarizable models' own drivers).
const std::array<double, 9>& last_virial();
// Releases the system; does nothing when none is set up.
void kestro_cleanup();
std::int32_t kestro_natom();
bool is_setup();

} // namespace kestro::kestro_api

namespace kestro::kestro_api {

// Frees whatever a set-up allocated, in clean-up order, whether the set-up finished or stopped
// part-way; restores the first-call state of the routines that keep one and clears the flag.
void release_system();

} // namespace kestro::kestro_api
