// The master flag of the run: the process that writes files and reports. The set-up switches it
// on; a run is one process, so after set-up it is always on.
#pragma once

#include <cstdint>

namespace kestro {

struct Extra_logical_rec {
    std::int32_t master = 0; // 32-bit logical
};

inline Extra_logical_rec extra_logical;

} // namespace kestro
