// What the engine program does with the signals a queue or a terminal sends: SIGTERM and SIGINT
// ask the dynamics loop to end after the step it is in, so its files are closed whole; SIGXFSZ
// is ignored, so a write past the file-size limit fails with an error the writer reports instead
// of killing the process. Libraries never install handlers: a caller's process keeps its own.
#pragma once

#include <string>

#include "lib/export.h"

namespace kestro::run_signals {

// Ignores SIGXFSZ for the rest of the process.
KESTRO_EXPORT void ignore_file_size_signal();

// While alive, SIGTERM and SIGINT are caught and recorded; a second one ends the process at once
// (the handler puts the default action back). The dispositions in place before are restored at
// the end of its scope. A signal recorded stays recorded until clear().
class KESTRO_EXPORT Stop_on_signals {
public:
    Stop_on_signals();
    ~Stop_on_signals();
    Stop_on_signals(const Stop_on_signals&) = delete;
    Stop_on_signals& operator=(const Stop_on_signals&) = delete;
};

// The stop signal caught, or 0.
KESTRO_EXPORT int pending();
KESTRO_EXPORT void clear();

// "SIGTERM", "SIGINT", or "signal N".
KESTRO_EXPORT std::string signal_name(int signal);

} // namespace kestro::run_signals
