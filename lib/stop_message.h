// The message of a stop: what a fatal exit repeats on standard error, kept for a guarded caller
// that reports the stop itself (the guard keeps mexit from writing it).
#pragma once

#include <string>
#include <string_view>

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

// While alive, a stop with a non-zero status says where it happened: mexit writes " (" + text +
// ")" to the stopping unit as the last line of its message, the innermost context only. Readers
// of side files set one per record ("restraint 3 of the DISANG file \"a.rst\"") so that a
// refusal deep in a shared parser still names the file and the item.
class KESTRO_EXPORT Stop_context {
public:
    explicit Stop_context(std::string text);
    ~Stop_context();
    Stop_context(const Stop_context&) = delete;
    Stop_context& operator=(const Stop_context&) = delete;
    void set(std::string text);
    // The innermost context's text; empty when none is alive.
    static std::string_view current();

private:
    std::size_t depth_;
};

} // namespace kestro
