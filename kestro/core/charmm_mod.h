// CHARMM topologies: the switch of the CHARMM terms and its detection from the topology's
// force-field description lines.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::charmm_mod {

inline std::int32_t charmm_active = 0; // 1 for a CHARMM topology

// Sets charmm_active when one of the first `count` lines contains "CHARMM" (and then turns the
// Ewald mask change off); clears it otherwise.
void check_for_charmm(std::int32_t count, std::span<const Fixed_text<80>> lines);

} // namespace kestro::charmm_mod
