// The engine's own exchange-correlation functionals at one point, in atomic units: Becke 88
// exchange and LYP correlation of spin densities (energy density and first derivatives), and
// closed-shell B3LYP of the total density rho and sigma = |grad rho|^2 (0.8 Slater, 0.72 Becke 88
// gradient correction, 0.81 LYP, 0.19 VWN on the random-phase fit; the 0.2 exact exchange is
// the two-electron code's). Pure functions.
#pragma once

#include "lib/export.h"

namespace zarku::zarku_dft_module {

// Becke 88 exchange energy density of both spins (the beta term left out when rho_b is 0).
KESTRO_EXPORT double becke_e(double rho_a, double rho_b, const double grad_a[3],
                             const double grad_b[3]);

// Derivatives of the alpha term: d_a by rho_a, g_aa by gamma_aa = |grad rho_a|^2, g_ab = 0. At
// zero gradient g_aa is its limit -0.0042 / rho_a^(4/3).
KESTRO_EXPORT void becke(double rho_a, const double grad_a[3], const double grad_b[3], double& d_a,
                         double& g_aa, double& g_ab);

// LYP correlation energy density.
KESTRO_EXPORT double lyp_e(double rho_a, double rho_b, const double grad_a[3],
                           const double grad_b[3]);

// Derivatives of lyp_e by rho_a, gamma_aa and gamma_ab (rho_b and the other invariants fixed).
KESTRO_EXPORT void lyp(double rho_a, double rho_b, const double grad_a[3], const double grad_b[3],
                       double& d_a, double& g_aa, double& g_ab);

// Closed-shell B3LYP energy density without its exact-exchange share. Negative rho or sigma
// act as zero; no density gives 0.
KESTRO_EXPORT double b3lyp_e(double rho, double sigma);

// v = d b3lyp_e / d rho and w = 4 d b3lyp_e / d sigma (the multiplier of the alpha-density
// gradient), with the same clamping; at sigma = 0 the limits.
KESTRO_EXPORT void b3lypf(double rho, double sigma, double& v, double& w);

// b3lyp_e and b3lypf at once: the energy density is the value the derivatives are taken of.
KESTRO_EXPORT void b3lyp_evw(double rho, double sigma, double& e, double& v, double& w);

} // namespace zarku::zarku_dft_module
