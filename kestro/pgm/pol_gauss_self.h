// The Ewald self terms of the pGM model (with the reciprocal sum only): per atom the screening
// function at zero separation applied to its own monopole and dipole.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::pol_gauss_self {

// kappa = 4 beta^3 / (3 sqrt(pi)) and b0 = 2 beta / sqrt(pi) of the Ewald coefficient beta.
double self_kappa(double beta);
double self_b0(double beta);

// Subtracts each atom's self interaction from its ten potential components, the total dipole
// being the permanent one plus `induced` (3 per atom).
void pgm_self_ene_frc(std::int32_t natom, std::span<const double> induced,
                      std::span<double> potential);
// field_i -= kappa p_i, and -= kappa mu_i for given dipoles.
void pgm_self_perm_field(std::int32_t natom, std::span<double> field);
void pgm_self_dipole_field(std::int32_t natom, std::span<const double> dipoles,
                           std::span<double> field);

} // namespace kestro::pol_gauss_self
