// SEBOMD's per-step files: the charges and bond-order files kept open through a run, the
// gradient and Hessian files appended at every write, the density-matrix file, and the
// finite-difference Hessian of the first atoms from whole force evaluations.
#pragma once

#include <cstdint>
#include <functional>

namespace kestro::sebomd_module {

// The write requests of a step's force call (steps from 1): charges every ntwc steps, bond
// orders every ntwb steps; nothing unless SEBOMD is on.
void sebomd_step_requests(std::int32_t step);

// Units 31 (charges, ntwc) and 33 (bond orders, ntwb) opened or closed as the options ask.
void sebomd_open_files();
void sebomd_close_files();

// n values (the forces: the gradient written is their negative) into "divcon.grad", and a packed
// Hessian of n values into "divcon.hess"; the first write of the process replaces the file and
// writes the count line, later writes append.
void sebomd_gradient_write(const double* f, std::int32_t n);
void sebomd_hessian_write(const double* h, std::int32_t n);
// Back to the first-write state (tests).
void sebomd_reset_file_state();

// The force evaluation the Hessian calls: forces (3 per atom) at the positions x into f.
using Sebomd_force_fn = std::function<void(double* f)>;
// The packed Hessian (upper triangle by columns, kcal/(mol·Å²)) of the first hessian_ncoord
// coordinates of x by central differences of force(), each off-diagonal element the mean of its
// two differences; x is restored exactly; the result goes to sebomd_hessian_write. natom sizes
// the force buffers.
void sebomd_hessian_compute(double* x, std::int32_t natom, const Sebomd_force_fn& force);

} // namespace kestro::sebomd_module

namespace kestro::sebomd {

// One charges block on unit 31: coordinates, Mulliken charge, dipole contribution, CM1 and CM2
// charges per atom (charge sets with maxatm stride as in se_xyzcrd).
void se_write_charges(std::int32_t natoms, double energy, const std::int32_t* atnum,
                      const double* xyz, const double* mulliken, const double* cm1,
                      const double* cm2, const double* dipole);
// One bond-order block on unit 33 from the global density: pairs of the pair list whose bond
// order exceeds bocut.
void se_bond_order_wrapper();
// The density-matrix file; ierror 1 when it cannot be opened.
void se_wrtdmx(std::int32_t& ierror);

} // namespace kestro::sebomd
