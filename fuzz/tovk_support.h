// Fuzz support for the kernel-correction library: its exit path turned into an exception, so
// a refusal of the input is a normal outcome of a run.
#pragma once

#include "tovk/stop.h"

namespace tovk_fuzz {

struct Stopped {
    int status;
};

[[noreturn]] inline void throw_stop(int status) {
    throw Stopped{status};
}

// Runs `body` with the exit path throwing; true when it returned.
template <class Body> bool guarded(Body&& body) {
    static const bool installed = (tovk::set_exit_handler(throw_stop), true);
    (void)installed;
    try {
        body();
        return true;
    } catch (const Stopped&) {
        return false;
    }
}

} // namespace tovk_fuzz
