// First option pass of the library road: every run option gets its default, the interface record
// is copied over them, and the settings that need no topology are derived. No option file is read.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"

namespace kestro::kestro_api {

// ierr is 0 on success and 1 when a check fails (its message is on unit 6). Runs before the
// topology is read; every call starts again from the defaults.
void api_mdread1(const Kestro_input& input, std::int32_t& ierr);

} // namespace kestro::kestro_api
