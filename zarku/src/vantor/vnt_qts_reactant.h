// The reactant side of an instanton rate: the reactant's vibrational partition function in the
// discretisation of the instanton path (a closed imaginary-time ring of 2 N images with the
// steps qts.dtau at beta*hbar = vnt_neb::beta_hbar), with the translational part of an
// incoming particle for a bimolecular reaction, and its rotational factor. Atomic units
// (hbar = 1), masses in electron masses, eigenvalues of mass-weighted Hessians.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Reactant data from, in turn: "qts_reactant.txt", the one-image Hessian file
// "qts_hessian_rs.txt", or the Hessian files "rs" and "rs2" of two fragments. qrs: logarithm of
// the partition function; ers: reactant energy; qrot: logarithm of the rotational factor;
// bimol: an incoming particle's translational part is included. tok false (qrs, ers, qrot 0)
// when no usable source exists.
void qts_reactant(double& qrs, double& ers, double& qrot, bool& bimol, bool& tok);

// sqrt of the product of the principal moments of inertia of coords (3, nat) with glob.mass
// (nzero 6), the moment of inertia of two atoms (nzero 5), or 1.
void rotational_partition_function(std::int32_t nat, std::int32_t nzero,
                                   std::span<const double> coords, double& qrot);

// Image Hessians of the closed path (order 2 nimage varperimage, image blocks on the diagonal,
// path image j > nimage standing for half-path image 2 nimage + 1 - j) into the Hessian of the
// discretised action: mode 1 weights and springs, mode 2 the same scaled by W^-1/2 on both
// sides, mode 3 only that scaling. Other modes leave hess unchanged.
void qts_hessian_etos(std::int32_t mode, std::int32_t nimage, std::int32_t varperimage,
                      std::span<const double> dtau, std::span<double> hess);

} // namespace zarku
