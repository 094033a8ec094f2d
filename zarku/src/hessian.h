// Second derivatives of the QM energy with respect to the QM nuclei: the Hessian job entry, the
// Hessian by central differences of analytic gradients, and its printout.
//
// zarku_qm_struct.hessian is 3N x 3N (N QM atoms), column-major, hartree/bohr^2; coordinate c
// (1 = x, 2 = y, 3 = z) of atom a has index 3(a - 1) + c on both axes.
#pragma once

#include <string_view>

#include "lib/export.h"

namespace zarku {

// The Hessian of the current geometry, printed: "Begin Hessian calculation", the warning of a
// job that did not optimise its geometry, the finite-difference Hessian, "HESSIAN MATRIX " and
// its lower triangle, "Finish Hessian calculation". HESSIAN with HF or UHF takes the analytic
// Hessian (announced by its line "ANALYTICAL HESSIAN CURRENTLY BROKEN."), any other job the finite
// differences. ierr is 0 or the status of a failed energy evaluation; the partial Hessian is
// printed either way.
KESTRO_EXPORT void calchessian(int& ierr);

// Column j of the Hessian = (g(x + h e_j) - g(x - h e_j)) / 2h, h = 1e-4 bohr, g the job's
// analytic gradient (restricted or unrestricted, HF or DFT). The displaced runs write to the
// CPHF file; their SCFs converge the density to 1e-10 RMS or the job's tighter DENSERMS, each
// from the integral cut-offs the loop began with (the job's settings are put back on return).
// Hessian and gradient storage are made when missing. Coordinates are restored exactly on return
// (also after a failure); after a full loop one more energy leaves the SCF record of the
// undisplaced geometry. ierr: 0, or the nonzero status of the first failed evaluation (an SCF
// without convergence counts unless ALLOW_BAD_SCF), whose column is left unfinished while earlier
// columns stay.
KESTRO_EXPORT void fdhessian(int& ierr);

// One evaluation of fdhessian at the current coordinates: energy and gradient into the SCF
// record, ierr nonzero on failure. Replaceable, so that failures can be injected; set returns
// the step it replaced, and nullptr restores the engine's own.
using Hessian_step = void (*)(int& ierr);
void fdhessian_energy_gradient(int& ierr);
Hessian_step set_fdhessian_step(Hessian_step step);

// False when an SCF the last calchessian rests on (the undisplaced geometry's or a displaced
// one's, accepted through ALLOW_BAD_SCF) did not converge.
bool hessian_scf_converged();

// Lower triangle of the n x n column-major matrix h in blocks of five columns, rows and columns
// labelled by atom and axis ("   1X"); fmt is a letter, width, "." and decimals ("f12.6"), both
// numbers of one or two digits.
KESTRO_EXPORT void prihessian(int iunit, int n, const double* h, std::string_view fmt);

} // namespace zarku
