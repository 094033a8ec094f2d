// The optimiser's single fatal exit.
#pragma once

#include <string_view>

namespace zarku {

// Reports `message` on standard error and the report stream, cleans up once (a failure during
// that clean-up skips it) and ends the run through the engine's error exit.
[[noreturn]] void vnt_fail(std::string_view message);

// The stop of a branch that is not built yet: "<routine>: not implemented yet: <what>".
[[noreturn]] void vnt_not_implemented(std::string_view routine, std::string_view what);

} // namespace zarku
