// The pending failure of the test hook, per entry point.
#pragma once

#include <cstdint>

namespace qltmin {

// Takes the pending status of `entry` (1 XMIN, 2 LMOD): 0 when none is pending.
std::int32_t take_failure(int entry);

} // namespace qltmin
