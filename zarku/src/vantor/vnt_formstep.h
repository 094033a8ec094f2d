// The step former: turns the optimiser variables and their gradient into the next step by the
// algorithm of glob.iopt (steepest descent, the two conjugate-gradient variants, L-BFGS, damped
// dynamics), with its history, its restart and the transition-state data it keeps for the
// task sequences.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_formstep_module {

extern vnt_allocate::Real1 oldg1;     // previous conjugate-gradient gradient
extern vnt_allocate::Real1 g1;        // kept with oldg1; no step reads it
extern vnt_allocate::Real1 oldcoords; // iopt 1, 30: previous variables; iopt 2: previous direction
extern std::int32_t cgstep;           // iopt 2: conjugate steps since the last restart
extern double fricm;                  // damped dynamics: running friction
extern bool needhessian;
// Transition-state candidate: Cartesian geometry, mode, energy and their "not yet written"
// flags.
extern vnt_allocate::Real1 tscoords;
extern vnt_allocate::Real1 tsmode_r;
extern bool tsc_ok;
extern bool tsm_ok;
extern bool tenergy;
extern double energy;

// Load values, arrays released.
void formstep_reset();

} // namespace zarku::vnt_formstep_module

namespace zarku::vnt_hessian {

extern bool fd_hess_running;
extern double soft;    // eigenmodes below it are soft
extern double minstep; // smallest squared step of a Hessian update
extern bool twopoint;  // two-point finite differences

} // namespace zarku::vnt_hessian

namespace zarku {

// Sets up the step former of glob.iopt for glob.nivar variables; need_hessian tells whether
// it needs a Hessian.
void vnt_formstep_init(bool& need_hessian);
// glob.step from glob.icoords and glob.igradient.
void vnt_formstep();
void vnt_formstep_destroy();
// The history becomes invalid: the next step is a first step.
void vnt_formstep_restart();
// "NEEDHESSIAN", "FD_HESS_RUNNING"; any other label ends the run.
void vnt_formstep_get_logical(std::string_view label, bool& value);
// "TSCOORDS" or "TSMODE_R" into array (n values) when stored with exactly n values; ok false
// (array untouched) otherwise. Any other label ends the run.
void vnt_formstep_get_ra(std::string_view label, std::int32_t n, std::span<double> array, bool& ok);
// Transition-state data: -2 releases geometry and mode, -1 the energy (n 1), 0 the Cartesian
// geometry and 10 the Cartesian mode (n glob.nvar each). Once all three are known they go to
// the engine and are forgotten.
void vnt_formstep_set_tsmode(std::int32_t n, std::int32_t mode, std::span<const double> values);

} // namespace zarku
