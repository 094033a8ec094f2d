// Ewald sums of SEBOMD's atomic point charges in an orthorhombic box: the set-up for the current
// box (coefficient, grid, spline order, k-vector range, B-spline moduli, influence function), the
// smooth particle-mesh reciprocal sum over SEBOMD's own radix-2 transform, the real-space, self and
// nearest-image Coulomb sums, and the pair potential between unit charges used inside the SCF.
#pragma once

#include <array>
#include <cstdint>

#include "sebomd/se_records.h"

namespace kestro::sebomd {

inline constexpr std::int32_t maxkpme3 = MAXKPME * MAXKPME * MAXKPME;

// Grids and coefficients of the current box; nothing in it outlives one energy evaluation.
struct Se_pmeee {
    std::array<double, 2 * maxkpme3> pmegrid{}; // complex, first axis fastest
    std::array<double, maxkpme3> qgrid{};
    std::array<double, maxkpme3> theta{};
    std::array<double, MAXKPME> bsp_mod1{}, bsp_mod2{}, bsp_mod3{};
    std::array<double, 9> recip{}; // recip(r, c) at 3 (c - 1) + r - 1
    double betapme = 0, betapme2 = 0;
    double dnspline = 0, dk1pme = 0, dk2pme = 0, dk3pme = 0;
    std::int32_t mmax = 0, nspline = 0;
    std::int32_t k1pme = 0, k2pme = 0, k3pme = 0;
    std::int32_t k1pme1 = 0, k2pme1 = 0, k3pme1 = 0; // K - 1
    std::int32_t k12pme = 0, k123pme = 0, k123pme2 = 0;
    std::int32_t kn1 = 0, kn2 = 0, kn3 = 0; // K - n + 1
};
inline Se_pmeee se_pmeee;

// Single-precision pi widened to double, as the sums use it.
inline constexpr double pme_pi = 3.1415927410125732;
inline constexpr double pme_twopi = 6.2831854820251465;
inline constexpr double pme_fourpi = 12.566370964050293;
inline constexpr double pme_pi2 = 9.869604950382893;

// Set-up for the box in se_pbcbox; ends the run on a box of 4 Å or less or a grid above the
// capacities.
void se_pme_setup();
void se_pme_calcb();
void se_pme_calctheta();

// values[e - 1] = M_n(e), e = 1..n - 1.
void se_mkbspline(double* values);
// B-spline weights (and their derivatives with respect to u) at the scaled point u on each axis;
// the arrays hold at least 2 MAXSPLINE values. w[j - 1] = M_n(u + trunc(n - u) - j + 1).
void se_mbspline1(double u1, double u2, double u3, double* w1, double* w2, double* w3);
void se_mbspline(double u1, double u2, double u3, double* w1, double* w2, double* w3, double* dw1,
                 double* dw2, double* dw3);

// In-place unnormalised complex transform of ndim power-of-two dimensions (first fastest);
// isign gives the sign of the exponent.
void se_fourn(double* data, const std::int32_t* nn, std::int32_t ndim, std::int32_t isign);

// Post-SCF sums of the charges in se_esave (eV; gradients in kcal/(mol·Å)).
void se_pme_calcq();
void se_pme_recip(double& erec, double* grad);
void se_pme_derec(double* grad);
void se_pme_direct2(double& edir, double& eself, double& ecoul, double* grad);

// Pair potential between unit charges at atoms i and j (eV) and its gradient with respect to
// atom i (eV/Å).
void se_pme_qm_direct(double& pot, double* grad, std::int32_t i, std::int32_t j);
void se_pme_qm_recip(double& pot, double* grad, std::int32_t i, std::int32_t j);

} // namespace kestro::sebomd
