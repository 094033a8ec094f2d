// Mass thermodynamic integration: its switch, and the per-atom mass derivative the topology
// readers fill when it is on.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"

namespace kestro::pimd_vars {

inline std::int32_t itimass = 0; // > 0: integrate with respect to the masses
// Per atom: dm/dlambda divided by the mass at the current lambda.
inline Allocatable<double> dmdlm;

} // namespace kestro::pimd_vars
