// Services of the rate code: the fluctuation-determinant ratio behind a tunnelling splitting,
// the tunnelling factor of a symmetric Eckart barrier, and the report of how far each atom
// moves along the instanton. Atomic units, hbar = 1.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Logarithm of the ratio of the open-chain determinants of the instanton's images (hess: the
// closed-path matrix of order 2 nimage varperimage, only the diagonal blocks of the first
// nimage images read) and of the reactant Hessian ("qts_hessian_rs.txt") in every image, the
// lowest glob.nzero + 1 and glob.nzero eigenvalues left out. 0 without the reactant file, whose
// coordinates end in glob.xcoords when it is read. dtau is not used: the steps are all
// beta*hbar / (2 nimage).
void qts_det_tsplitting(std::int32_t nimage, std::int32_t varperimage, std::span<const double> dtau,
                        std::span<const double> hess, double& lndet);

// Tunnelling factor at beta (1/hartree) of V(x) = A y/(1+y)^2, y = exp(alpha x) in
// mass-weighted coordinates (height A/4): the Boltzmann-weighted transmission against the
// classical one. -1, after a warning, when 8 A <= alpha^2 (no such barrier).
void kappa_eckart(double beta, double a_eckart, double alpha_eckart, double& kappa);

// Path length of every atom that moves along the images of vnt_neb::neb (print level 4 up).
void report_qts_pathlength();

} // namespace zarku
