// The wall clock with its call counter. Its counter is run-time state shared by every engine in
// the process.
#pragma once

#include <cstdint>

#include "lib/export.h"

namespace kestro {

// Seconds since 2000-05-31 19:06:40 UTC with microsecond resolution; counts the call.
KESTRO_EXPORT double wallclock();
// Microseconds part (0..999999) of the current time of day.
KESTRO_EXPORT std::int32_t microsec();
// Number of wallclock() calls so far.
KESTRO_EXPORT std::int32_t nwallclock();

} // namespace kestro
