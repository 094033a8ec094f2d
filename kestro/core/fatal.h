// The engine's common fatal path: one line on the run log, then the exit routine with status 1.
#pragma once

#include <string_view>

namespace kestro {

// Writes `line` to unit 6 as it stands (free-format lines carry their leading blank) and ends
// the run through mexit(6, 1).
[[noreturn]] void fatal_line(std::string_view line);

// Writes " <routine>: not implemented yet: <what>" on unit 6 and ends through mexit(6, 1): the
// refusal of a combination of options the engine does not run.
[[noreturn]] void not_implemented(std::string_view routine, std::string_view what);

} // namespace kestro
