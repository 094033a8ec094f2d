// Harmonic vibrational wavenumbers and a 298.15 K thermochemistry summary from the Cartesian
// Hessian the Hessian job entry leaves in zarku_qm_struct.hessian.
#pragma once

#include <span>
#include <vector>

#include "lib/export.h"

namespace zarku {

// Mass-weights the Hessian in place (it is destroyed), prints it, prints every eigenvalue as a
// wavenumber (1/cm; negative for a negative eigenvalue), whether the molecule is linear, and
// the zero-point, vibrational, translational and rotational energies, internal energy and
// enthalpy (hartree). A failed eigen-solver gets a line naming it and no wavenumbers.
KESTRO_EXPORT void frequency();

// frequency(), telling whether the eigen-solver succeeded.
bool frequency_report();

// True for N <= 2, or when no atom i >= 3 makes an angle 1-2-i strictly between 5 and 175
// degrees (positions of the molecule record).
bool molecule_is_linear(int natom);

// The energies of the summary, hartree.
struct Thermochemistry {
    double zpe = 0.0, e_vib = 0.0, e_trans = 0.0, e_rot = 0.0, internal = 0.0, enthalpy = 0.0;
};
// From all 3N wavenumbers, ascending (1/cm); the lowest 5 (linear) or 6 are left out of the
// vibrational sums. etot is the total energy the thermal terms are added to.
Thermochemistry thermochemistry(std::span<const double> wavenumber, bool linear, double etot);
// The same with the modes of the sums named: vibration[k] true for a vibration; an imaginary one
// (negative wavenumber) stays out of the sums.
Thermochemistry thermochemistry(std::span<const double> wavenumber,
                                const std::vector<bool>& vibration, bool linear, double etot);
// For the eigenvalues of the n x n column-major mass-weighted Hessian mw (ascending, the order
// of its eigen-solver), which are vibrations: all but the `rigid` modes whose eigenvectors lie
// most in the space of the molecule's translations and rotations (xyz, bohr; masses, amu).
std::vector<bool> vibration_modes(std::span<const double> mw, std::span<const double> xyz,
                                  std::span<const double> masses, int rigid);

} // namespace zarku
