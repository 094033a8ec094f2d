// Searches for the lowest point of the seam where two electronic states meet. The two states'
// energies, gradients and coupling gradient (glob.msenergy, glob.msgradient, glob.mscoupling)
// become one objective gradient: by a penalty function (imultistate 1), by gradient projection
// (2) or by Lagrange-Newton steps on the mean energy with two multipliers held as the last two
// optimiser variables (3). The Lagrange-Newton method keeps its vectors in vnt_conint::conint
// and its checkpoint in "vnt_conint.chk".
#pragma once

#include <cstdint>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_conint {

inline constexpr double kcal_per_hartree = 627.511525;

struct Conint_type {
    vnt_allocate::Real2 xmean_gradient; // (3,nat)
    vnt_allocate::Real1 imean_gradient; // (n)
    vnt_allocate::Real1 imean_gradient_old;
    vnt_allocate::Real2 xdiff_gradient; // (3,nat), first state minus second
    vnt_allocate::Real1 idiff_gradient; // (n), rotated on the seam
    vnt_allocate::Real1 idiff_gradient_old;
    vnt_allocate::Real1 icoupling; // (n), rotated on the seam
    vnt_allocate::Real1 icoupling_old;
    bool extrapolatable = false; // the seam is reached: the rotated pair is in use
    bool extrapolatable_old = false;
};

extern Conint_type conint;

// Releases the arrays and returns the record (and the Hessian update's saved flag) to load
// values; the arrays otherwise live to the end of the process.
void conint_reset();

} // namespace zarku::vnt_conint

namespace zarku {

// Read-in: ends the run on an option that the selected method cannot work with.
void vnt_conint_check_consistency();
// Once per evaluation: glob.energy and glob.xgradient of the selected method's objective.
void vnt_make_conint_gradient();
void vnt_make_pf_gradient();
void vnt_make_gp_gradient();

// Lagrange-Newton method; n = glob.nivar - 2 geometric variables, then the two multipliers.
void vnt_ln_allocate();
void vnt_make_ln_gradient_pretrans();
void vnt_ln_xtoi();
void vnt_make_ln_gradient_posttrans();
// The bordered Hessian in glob.ihessian. fd_running: the next evaluation belongs to a
// finite-difference Hessian; converged: the convergence test was met before a Hessian had to
// be built (cleared by the caller).
void vnt_conint_make_ln_hess(bool& fd_running, bool& converged);
void vnt_ln_savegrads();
void vnt_checkpoint_conint_write();
void vnt_checkpoint_conint_read(bool& success);

} // namespace zarku
