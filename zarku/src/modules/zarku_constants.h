// Constants of the QM engine shared by its records.
#pragma once

#include <array>

#include "lib/fixed_text.h"

namespace zarku::zarku_constants_module {

// Highest atomic number with a symbol.
inline constexpr int max_atomic_number = 92;

// Element symbols in capitals by atomic number: entry 0 "XX", then "H ", "HE", ... "U ".
extern const std::array<kestro::Fixed_text<2>, max_atomic_number + 1> symbol;

// Highest atomic number the DFT grid radii cover.
inline constexpr int max_grid_atomic_number = 83;

// Atomic grid radius R (bohr) by atomic number 0..83: SG-1 (radii) and SG-0 (radii2).
extern const std::array<double, max_grid_atomic_number + 1> radii;
extern const std::array<double, max_grid_atomic_number + 1> radii2;

// Highest atomic number with a standard atomic weight.
inline constexpr int max_mass_atomic_number = 83;

// Standard atomic weights (u) by atomic number 0..83; entry 0 is 0.
extern const std::array<double, max_mass_atomic_number + 1> emass;

} // namespace zarku::zarku_constants_module
