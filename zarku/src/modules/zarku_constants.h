// Constants of the QM engine shared by its records.
#pragma once

#include <array>

#include "lib/fixed_text.h"

namespace zarku::zarku_constants_module {

// Highest atomic number with a symbol.
inline constexpr int max_atomic_number = 92;

// Element symbols in capitals by atomic number: entry 0 "XX", then "H ", "HE", ... "U ".
extern const std::array<kestro::Fixed_text<2>, max_atomic_number + 1> symbol;

} // namespace zarku::zarku_constants_module
