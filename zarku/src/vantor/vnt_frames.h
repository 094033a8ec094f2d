// Cartesian frame services of the search methods: the overall translation taken out of a
// direction vector, the best rigid superposition of one geometry onto another, and a
// mass-weighted Hessian carried over to other atomic masses (isotopes).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarku {

// Subtracts the mean x, y and z component of vector (n values, x y z per atom). Only for
// Cartesian, not mass-weighted atom input; a frozen atom leaves the vector as it is after a
// warning.
void vnt_coords_tranrot(std::int32_t n, std::span<double> vector);

// Translations and rotations of the molecule at xyz (3 x nat, bohr) as orthonormal vectors in
// its Cartesians, mass-weighted when glob%mass_weight is set: five for a straight molecule, six
// otherwise. Empty for fewer than two atoms and when an atom is frozen in any component.
std::vector<std::vector<double>> vnt_rigid_motions(std::span<const double> xyz);

// Moves coords (3 x nat) by a rigid translation and a proper rotation onto reference. Nothing
// for input without atoms, partly frozen atoms or more than one frozen atom; one frozen atom is
// the pivot and stays where the reference has it.
void vnt_cartesian_align(std::int32_t nat, std::span<const double> reference,
                         std::span<double> coords);

// hessian (nivar x nivar, mass-weighted with old_masses, non-frozen atoms only) re-weighted
// with new_masses (nat values each). A new mass off the old one by a factor of ten or more is
// ignored.
void vnt_re_mass_weight_hessian(std::int32_t nat, std::int32_t nivar,
                                std::span<const double> old_masses,
                                std::span<const double> new_masses, std::span<double> hessian);

} // namespace zarku
