// The engine's single exit, its assertion report, and the guard that turns a fatal exit into a
// caught failure inside library entry points that have an error channel.
#pragma once

#include "lib/export.h"

#include <exception>
#include <string_view>

namespace kestro {

// Ends the run with `status` (closing `unit` first when unit > 0 and status != 0; when that unit
// is a file, its last paragraph, the failure's message, is repeated on standard error). Every
// unit's buffered output is flushed on the way, and the output locks are given up. While a
// Mexit_guard is armed it throws Fatal_exit instead of ending the process, having given up only
// the locks taken since the innermost guard was armed.
[[noreturn]] KESTRO_EXPORT void mexit(int unit, int status);

// Reports a failed assertion on unit 6 and ends through mexit(6, 1).
[[noreturn]] KESTRO_EXPORT void aass(std::string_view expression, std::string_view file, int line);

// Thrown by mexit while a guard is armed; carries the exit status.
struct KESTRO_EXPORT Fatal_exit : std::exception {
    int status;
    explicit Fatal_exit(int s) : status(s) {}
    const char* what() const noexcept override;
};

// Scoped guard: while at least one is alive, mexit throws Fatal_exit. Entry points with an
// error channel arm one, catch Fatal_exit, release what they allocated and report failure.
class KESTRO_EXPORT Mexit_guard {
public:
    Mexit_guard();
    ~Mexit_guard();
    Mexit_guard(const Mexit_guard&) = delete;
    Mexit_guard& operator=(const Mexit_guard&) = delete;
    static bool armed();
};

} // namespace kestro
