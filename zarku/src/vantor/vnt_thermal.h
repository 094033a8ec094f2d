// Harmonic analysis at a stationary point (iopt 11): overall translation and rotation are
// projected out of the mass-weighted Cartesian Hessian, the remaining eigenvalues become
// wavenumbers, and the zero-point energy, thermal vibrational energy and -T*S are reported per
// mode and in total at glob.temperature. The energy, eigenvalues and Hessian then go to the
// reactant files ("qts_reactant.txt", "qts_hessian_rs.txt") or, when the lowest mode is
// imaginary, to the transition-state files ("qts_ts.txt", "qts_hessian_ts.txt") with a
// two-frame movie of the transition mode.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// The whole analysis of the Hessian in glob.ihessian and its eigen-decomposition.
void vnt_thermal();

// npmodes vibrational eigenvalues into peigval (ascending; glob.nivar long). projected false:
// frozen atoms, a single atom, or no complete basis; peigval then holds every eigenvalue.
void vnt_thermal_project(std::int32_t& npmodes, std::span<double> peigval, bool& projected);

} // namespace zarku
