// The charge kernel of SCC-DFTB: gamma between two atoms from their distance (bohr) and Hubbard
// values (hartree), which goes over into 1/r at long range and into the Hubbard value at r = 0;
// the damped kernel and its charge derivative of the third-order method; their analytic distance
// derivatives; and the kernel matrices of the QM region for one geometry.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::qm2_dftb_gamma {

// The Hubbard value that switches the damping of the second-order kernel on.
inline constexpr double damped_hubbard = 0.4195007;

// Second-order kernel.
void gam12(double r, double ua, double ub, double& gval);
// (1/r) d gamma / dr of the second-order kernel.
void gam121(double r, double ua, double ub, double& dgval);
// One exponential term of the short-range function (term) and its r-derivative (dterm).
void gamsub(double ta, double tb, double r, double rinv, double& term, double& dterm);
// Third-order kernel (gval) and its charge derivative d gval/d ua times uda (gder); damped
// switches the hydrogen damping of exponent zeta.
void gam12_dftb3(double r, double ua, double ub, double uda, bool damped, double zeta, double& gval,
                 double& gder);
// The r-derivatives of both outputs of gam12_dftb3.
void gam121_dftb3(double r, double ua, double ub, double uda, bool damped, double zeta,
                  double& dgval, double& dgder);

// The kernel matrices of n atoms at coords (3, n; A), with types izp (n, 1-based) into the
// per-type uhub, uhder and is_hydrogen: the lower triangle of gammat (n x n) for the
// second-order method; both full matrices gammat and gammat3 (row i carries atom i's
// derivative) for the third-order method.
void gammamatrix(bool dftb3, int n, std::span<const double> coords,
                 std::span<const std::int32_t> izp, std::span<const std::int32_t> is_hydrogen,
                 std::span<const double> uhub, std::span<const double> uhder, double zeta,
                 std::span<double> gammat, std::span<double> gammat3);

} // namespace kestro::qm2_dftb_gamma
