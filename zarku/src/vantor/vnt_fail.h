// The optimiser's single fatal exit.
#pragma once

#include <string_view>

namespace zarku {

// Reports `message` on standard error and the report stream, releases the run record once
// (a failure during that release skips it) and ends the run with status 1.
[[noreturn]] void vnt_fail(std::string_view message);

} // namespace zarku
