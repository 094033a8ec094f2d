// Switch of the linear-interaction-energy method; the work-array layout reserves the surface-area
// blocks for it when no implicit solvent is on.
#pragma once

#include <cstdint>

namespace kestro::linear_response {

inline std::int32_t ilrt = 0;

} // namespace kestro::linear_response
