// Options of the linear-interaction-energy method; the work-array layout reserves the
// surface-area blocks for it when no implicit solvent is on.
#pragma once

#include <cstdint>

#include "lib/fixed_text.h"

namespace kestro::linear_response {

inline std::int32_t ilrt = 0;
inline std::int32_t lrt_interval = 0;
inline Fixed_text<256> lrtmask; // atoms of the linear-response region

} // namespace kestro::linear_response
