// The solvent models the engine knows (igb: 0 vacuum or explicit solvent, 10 Poisson-Boltzmann).
#pragma once

#include <cstdint>

namespace kestro {

// Inline, so the Python module checks against the same list without an exported symbol.
inline bool known_gb_model(std::int32_t gb) {
    switch (gb) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

} // namespace kestro
