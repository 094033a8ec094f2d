// Status codes of the QM engine, their fixed messages, and the engine's one way out.
//
// A routine that can fail sets a status (0 = success); its caller hands a nonzero status to
// raise_exception, which writes the code's message to the job output and ends the job through
// zarku_exit. zarku_exit runs the replaceable fatal handler, which ends the run through
// kestro::mexit: the process exits, or, while a kestro::Mexit_guard is armed (the in-process job
// interface), kestro::Fatal_exit is thrown so the host can report the failure instead.
#pragma once

#include <string_view>

#include "lib/fixed_text.h"

namespace zarku {

// Ends the job and the run with `status`; never returns. Status 0 is a normal end; a failure
// repeats the message last written to `unit` (a file) on standard error.
[[noreturn]] void zarku_exit(int unit, int status);

} // namespace zarku

namespace zarku::zarku_exception_module {

// Fixed unit of the job output file, where error messages go.
inline constexpr int error_unit = 2021;

// Message buffer of the last raise, blank-padded.
extern kestro::Fixed_text<200> error_message;

// The fixed message of a status code ("Unknown error." for codes without one).
std::string_view error_text(int ierr);

// Returns when ierr is 0; otherwise writes the code's message and ends the job with status 1.
void raise_exception(int ierr);

// Writes "| Error: " and `text` to the job output and ends the job with status 1 (the exits
// that carry their own message instead of a status code).
[[noreturn]] void stop_with_error(std::string_view text);

// The shutdown zarku_exit runs: it receives the unit and the status and ends the run through
// kestro::mexit (if it returns anyway, zarku_exit ends the run itself). The job start-up
// installs one that shuts the job down first.
using Fatal_handler = void (*)(int unit, int status);

// Installs `handler` (nullptr restores the default) and returns the one it replaces.
Fatal_handler set_fatal_handler(Fatal_handler handler);

// Default: flushes `unit` on a failure, then kestro::mexit(unit, status).
void default_fatal_handler(int unit, int status);

} // namespace zarku::zarku_exception_module
