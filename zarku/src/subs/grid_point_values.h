// Basis functions and electron densities at one point of the packed DFT grid, over the
// functions and primitives the packer listed for the point's bin
// (zarku_gridpoints_module::zarku_dft_grid).
//
// A function phi_i = x^lx y^ly z^lz sum_k d_k exp(-alpha_k r^2) about its atom (normalised
// dcoeff, aexp, itype) is tapered smoothly from r^2 = taper2(i) to zero at its significance
// radius (r^2 = sigrad2(i)) and is zero beyond. `ientry` is
// the function's entry in bin_fn (from 1); `ibin` a bin (from 1). The density kernels read the
// values pteval_new_imp left for the point in phiwupa, dphidxwupa, dphidywupa, dphidzwupa (at
// index i of each listed function) and the density matrices they are given (nbasis x nbasis).
#pragma once

#include "lib/export.h"
#include "lib/view.h"

namespace zarku {

// Value and first derivatives of function `ibas` at (x, y, z).
KESTRO_EXPORT void pteval_new_imp(double x, double y, double z, double& phi, double& dphidx,
                                  double& dphidy, double& dphidz, int ibas, int ientry);

// Value and first derivatives of function `ibas` at (gx, gy, gz) over all its primitives, zero
// beyond its significance radius.
KESTRO_EXPORT void pteval(double gx, double gy, double gz, double& phi, double& dphidx,
                          double& dphidy, double& dphidz, int ibas);

// The six second derivatives of function `ibas`, in the order xx, xy, xz, yy, yz, zz.
KESTRO_EXPORT void pt2der(double x, double y, double z, double& dxx, double& dxy, double& dxz,
                          double& dyy, double& dyz, double& dzz, int ibas, int ientry);

// Function `ibas` (its bin entry `ientry`, 0 for all its primitives) at n points (x, y, z), as
// pteval_new_imp and pt2der give it point by point, the same values: phi, dx, dy, dz at [p]
// and, where `second` is given, the six second derivatives at second[c n + p] in pt2der's order.
KESTRO_EXPORT void function_at_points(int ibas, int ientry, int n, const double* x,
                                      const double* y, const double* z, double* phi, double* dx,
                                      double* dy, double* dz, double* second);

// Closed shell, from the total density matrix p: rhoa = rhob = (1/2) sum_IJ P_IJ phi_I phi_J
// and the gradient of rhoa, over the bin's functions whose diagonal density and value-plus-
// gradient pass the job's MATRIXZERO and XCCUTOFF (with the rows of earlier functions).
KESTRO_EXPORT void denspt_new_imp(double x, double y, double z, double& rhoa, double& rhob,
                                  double& gax, double& gay, double& gaz, double& gbx, double& gby,
                                  double& gbz, int ibin, kestro::View2<const double> p);

// As denspt_new_imp from the SCF record's dense, with MATRIXZERO as the cut of both the diagonal
// density and the value-plus-gradient test.
KESTRO_EXPORT void denspt_cshell(double gx, double gy, double gz, double& densa, double& densb,
                                 double& gax, double& gay, double& gaz, double& gbx, double& gby,
                                 double& gbz, int ibin);

// Open shell, from the alpha and beta density matrices: rho = sum_IJ P_IJ phi_I phi_J and its
// full gradient for each spin; a function is left out when both its diagonal densities, or its
// value plus gradient, are below MATRIXZERO.
KESTRO_EXPORT void denspt_oshell(double x, double y, double z, double& rhoa, double& rhob,
                                 double& gax, double& gay, double& gaz, double& gbx, double& gby,
                                 double& gbz, int ibin, kestro::View2<const double> pa,
                                 kestro::View2<const double> pb);

} // namespace zarku
