/*
 * Ends the run through one process-wide replaceable handler; if that handler returns, std::exit
 * follows, so stop cannot return to its caller.
 */
#include "tovk/stop.h"

#include <cstdio>
#include <cstdlib>

namespace tovk {
namespace {
Exit_handler current = nullptr;
}

void stop(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (current)
        current(status);
    std::exit(status);
}

Exit_handler set_exit_handler(Exit_handler handler) {
    Exit_handler old = current;
    current = handler;
    return old;
}

} // namespace tovk
