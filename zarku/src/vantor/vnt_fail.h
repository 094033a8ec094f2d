// The optimiser's single fatal exit.
#pragma once

#include <string_view>

namespace zarku {

// Reports `message` on standard error and the report stream, cleans up once (a failure during
// that clean-up skips it) and ends the run through the engine's error exit.
[[noreturn]] void vnt_fail(std::string_view message);

} // namespace zarku
