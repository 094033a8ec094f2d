// Counts of the Poisson-Boltzmann atom partition in the solvent-cap modes: solvent atoms and ions
// outside the moving region. Zero unless the Poisson-Boltzmann set-up has run.
#pragma once

#include <cstdint>

namespace kestro::poisson_boltzmann {

inline std::int32_t outwat = 0;
inline std::int32_t oution = 0;

} // namespace kestro::poisson_boltzmann
