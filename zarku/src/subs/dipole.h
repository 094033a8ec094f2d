// Atomic charges and the dipole moment of the molecule after an SCF, and the Cartesian
// multipole integrals over pairs of primitives they need. Atomic units throughout; only the
// printed dipole is in debye.
#pragma once

#include "lib/export.h"

namespace zarku {

// Integral of (x-Ax)^i (y-Ay)^j (z-Az)^k exp(-a|r-A|^2) (x-Cx)^mx (y-Cy)^my (z-Cz)^mz
// (x-Bx)^ii (y-By)^jj (z-Bz)^kk exp(-b|r-B|^2) over all space, unnormalised primitives.
KESTRO_EXPORT double xmoment(double a, double b, int i, int j, int k, int ii, int jj, int kk,
                             int mx, int my, int mz, double Ax, double Ay, double Az, double Bx,
                             double By, double Bz, double Cx, double Cy, double Cz);

// One Obara-Saika step of xmoment with the product centre P (3 reals) and g = a + b.
KESTRO_EXPORT double xmomentrecurse(double a, double b, int i, int j, int k, int ii, int jj,
                                    int kk, int mx, int my, int mz, double Ax, double Ay,
                                    double Az, double Bx, double By, double Bz, double Cx,
                                    double Cy, double Cz, const double* P, double g);

// Mulliken and Löwdin charges into the SCF record (printed) and the dipole moment about the
// centre of mass (printed in debye), from the SCF record's density.
KESTRO_EXPORT void dipole();

// The dipole vector (e bohr) of the last dipole call.
struct Dipole_result {
    double mu[3] = {0, 0, 0};
};
KESTRO_EXPORT const Dipole_result& last_dipole();

} // namespace zarku
