// Process-wide switches of the analysis library's two output channels.
#pragma once

#include "lorimax/export.h"

namespace lorimax {

// true: error lines (standard error) are dropped; false: written again.
LORIMAX_EXPORT void SuppressErrorMsg(bool turnoff);
// true: ordinary output (standard output) is dropped; false: written again.
LORIMAX_EXPORT void SetWorldSilent(bool turnoff);

} // namespace lorimax
