// Atomic partition weights of the DFT quadrature (Becke cell functions in the Stratmann-
// Scuseria-Frisch form, switching constant a = 0.64) and their derivatives with respect to the
// atom positions, which the nuclear gradient needs because the grid moves with the atoms.
//
// For a point r and atoms k, l: mu_kl = (|r - R_k| - |r - R_l|) / |R_k - R_l|; the cell factor
// s(mu) is 1 up to -a, 0 from a on, (1 - g(mu/a)) / 2 in between with g(x) = (35x - 35x^3 +
// 21x^5 - 5x^7) / 16; P_k = prod over l != k of s(mu_kl); the weight of parent atom p is
// P_p / sum_k P_k. Lengths in bohr, atoms numbered from 1; positions are 3 x natom.
// Derivative arrays hold 3 x natom reals (x, y, z of every atom, atoms in order).
#pragma once

#include <span>

#include "lib/export.h"

namespace zarku {

// Weight of the point for parent `iatom` over the molecule record's atoms, with the screening
// shortcut (1 inside 0.18 times the parent's nearest-neighbour distance) and early exits. The
// record's interatomic and nearest-neighbour distances must belong to the current positions
// (zarku_molspec_module::set_distances).
KESTRO_EXPORT double ssw(double x, double y, double z, int iatom);

// The same weight for the natom atoms at xyz, in full (no screening, no early exit).
KESTRO_EXPORT void getssw(double x, double y, double z, int iatom, int natom,
                          std::span<const double> xyz, double& weight);

// dw = dw_p/dR for every atom, analytically, the point moving rigidly with its parent.
KESTRO_EXPORT void getsswanader(double x, double y, double z, int iatom, int natom,
                                std::span<const double> xyz, std::span<double> dw);

// The same derivatives by central differences of getssw (step 2.5e-5 bohr).
KESTRO_EXPORT void getsswnumder(double x, double y, double z, int iatom, int natom,
                                std::span<const double> xyz, std::span<double> dw);

// Adds exc * weight * dw_p/dR over the molecule record's atoms to the SCF record's gradient.
KESTRO_EXPORT void sswder(double x, double y, double z, double exc, double weight, int iatom);

// The same into `gradient` (3 natom); safe on several threads at once. With `point`, also adds
// there exc * weight * dw_p/dr, the derivative for the point moved alone (the atoms held).
void sswder_into(double x, double y, double z, double exc, double weight, int iatom,
                 double* gradient, double* point = nullptr);

} // namespace zarku
