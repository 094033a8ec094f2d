// The step former: turns the optimiser variables and their gradient into the next step by the
// algorithm of glob.iopt (steepest descent, the two conjugate-gradient variants, L-BFGS, P-RFO
// towards a transition state, Newton-Raphson, damped dynamics), with its history, its restart and
// the transition-state data it keeps for the task sequences.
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

// What the Hessian construction, its updates and the transition-mode step share; the Hessian
// itself is glob.ihessian.
namespace zarku::vnt_hessian {

extern std::int32_t nihvar;        // order of the Hessian
extern vnt_allocate::Real1 eigval; // eigenvalues, ascending
extern vnt_allocate::Real2 eigvec; // matching eigenvectors as columns
extern bool fd_hess_running;       // the energies now evaluated are displaced points of a Hessian
extern std::int32_t numfd;         // variables or modes a finite-difference Hessian displaces
extern std::int32_t iivar;         // the one being displaced
extern std::int32_t direction;     // side of a two-point difference, 1 or -1
extern bool twopoint;              // two-point finite differences
extern bool fracrec;               // only the lowest modes are recomputed
extern double soft;                // eigenmodes below it are soft
extern double storeenergy;         // energy at the midpoint of a finite-difference Hessian
extern vnt_allocate::Real1 storegrad; // gradient there
extern std::int32_t iupd;             // updates since the last complete Hessian
extern double minstep;                // smallest squared step of a Hessian update
extern vnt_allocate::Real1 oldc;      // variables of the last update point
extern vnt_allocate::Real1 oldgrad;   // gradient there
extern std::int32_t tsmode;          // index of the transition mode among the ascending eigenvalues
extern std::int32_t follow;          // mode following of the transition-mode step
extern vnt_allocate::Real1 tsvector; // reference transition mode
extern bool tsvectorset;

// The Hessian of order n and its work arrays (glob.ihessian zeroed, not valid; no update yet).
void hessian_allocate(std::int32_t n);
// Frees what hessian_allocate made; nothing when it has not run.
void hessian_release();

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
// geometry and 10 the Cartesian mode (n glob.nvar each), 1 a geometry and 11 a mode in the n
// internal variables (both after a stored geometry; a zero mode is ignored). Once all three
// are known they go to the engine and are forgotten.
void vnt_formstep_set_tsmode(std::int32_t n, std::int32_t mode, std::span<const double> values);

// Partitioned rational-function step towards a transition state: uphill along the transition
// mode (vnt_hessian::tsmode under vnt_hessian::follow), downhill along the other modes that
// are not soft. hessian is n x n by columns and left unchanged; coords is not used.
void vnt_prfo_step(std::int32_t n, std::span<const double> coords, std::span<const double> gradient,
                   std::span<const double> hessian, std::span<double> step);

// The step former's restart files: "vnt_formstep.chk" (transition-state data and the history of
// the first-order steps; L-BFGS writes its own file) and, while a Hessian exists,
// "vnt_hessian.chk". Reading needs the arrays vnt_formstep_init made; success is false, after a
// warning, when a file is missing or does not fit.
void vnt_checkpoint_formstep_write();
void vnt_checkpoint_formstep_read(bool& success);

} // namespace zarku
