// The library's one exit: every failure ends the run with its status through here. Tests may
// replace the handler (for example with one that throws) to catch a failure in-process.
#pragma once

#include "lib/export.h"

namespace tovk {

using Exit_handler = void (*)(int status);

// Flushes standard output and error, then calls the handler (std::exit by default).
[[noreturn]] KESTRO_EXPORT void stop(int status);
// Installs `handler` (nullptr restores std::exit) and returns the previous one.
KESTRO_EXPORT Exit_handler set_exit_handler(Exit_handler handler);

} // namespace tovk
