// The engine program's road: the command line, the option file's two passes around the topology
// and the coordinate file, the set-up steps the library road shares, then the run the option file
// asks for (imin). Every failure ends the process with status 1 after its message.
#pragma once

#include "lib/export.h"

namespace kestro {

// The version text the program answers -V with.
inline constexpr const char* program_version = "24.0";

// The road's set-up, from the command line to the coordinates; false when the command line asked
// for no run (a version query).
bool setup_program_system();

// Runs the whole road; the exit status of the run (0, or 1 after a SHAKE failure).
KESTRO_EXPORT int run_engine_program();

} // namespace kestro
