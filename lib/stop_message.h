// The message of a stop: what a fatal exit repeats on standard error, kept for a guarded caller
// that reports the stop itself (the guard keeps mexit from writing it).
#pragma once

#include <string>

#include "lib/export.h"

namespace kestro {

namespace units {
// The text echo_last_message would write for `unit` (its lines, each ended by a newline),
// leaving it in place; empty when there is none.
KESTRO_EXPORT std::string last_message(int unit);
} // namespace units

// While a Mexit_guard is armed: keeps the message of `unit` as the stop's message, for a stop
// that writes more to that unit before it ends (an unguarded stop would echo it there).
KESTRO_EXPORT void keep_stop_message(int unit);

// The message of the latest stop made since the innermost Mexit_guard was armed, which this
// call forgets; empty when that stop had none.
KESTRO_EXPORT std::string take_guarded_stop_message();

} // namespace kestro
