// Physical constants of the optimiser.
#pragma once

namespace zarku::vnt_constants {

// Atomic mass unit in electron masses.
inline constexpr double amu_au = 1822.888484264545;

} // namespace zarku::vnt_constants
