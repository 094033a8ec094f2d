// Process-wide settings of the analysis library: its two output channels, its default random
// number generator, and a text naming its build's features.
#pragma once

#include "lorimax/export.h"

#include <string>

namespace lorimax {

// true: error lines (standard error) are dropped; false: written again.
LORIMAX_EXPORT void SuppressErrorMsg(bool turnoff);
// true: ordinary output (standard output) is dropped; false: written again.
LORIMAX_EXPORT void SetWorldSilent(bool turnoff);

// Default random-number generator: 0 the suite's lagged subtract-with-borrow generator, 1 the
// 64-bit Mersenne twister. Return 0, or 1 with one error line for another number (the setting
// unchanged).
LORIMAX_EXPORT int EXT_SetDefaultRng(int rtype);
LORIMAX_EXPORT int DefaultRngType();

// The build's features, one word each, separated by blanks.
LORIMAX_EXPORT std::string Defines();

} // namespace lorimax
