#include "lib/mexit.h"

#include <cstdlib>

#include "lib/units.h"

namespace kestro {
namespace {
int guard_depth = 0;
} // namespace

Mexit_guard::Mexit_guard() {
    ++guard_depth;
}
Mexit_guard::~Mexit_guard() {
    --guard_depth;
}
const char* Fatal_exit::what() const noexcept {
    return "fatal exit";
}

bool Mexit_guard::armed() {
    return guard_depth > 0;
}

void mexit(int unit, int status) {
    // A run log in a file would leave the terminal silent: its last message goes to standard
    // error too (a guarded caller reports the message itself).
    if (unit > 0 && status != 0 && !Mexit_guard::armed())
        units::echo_last_message(unit);
    if (unit > 0 && status != 0)
        units::close(unit);
    // Output that could not be written is a failure even when the caller asked for success.
    if (!units::flush_all_checked() && status == 0)
        status = 1;
    if (Mexit_guard::armed())
        throw Fatal_exit(status);
    std::exit(status);
}

void aass(std::string_view expression, std::string_view file, int line) {
    units::write(6, "(5a,i6,a)",
                 {"ASSERTion '", expression, "' failed in ", file, " at line ", line, "."});
    vxflsh(6);
    mexit(6, 1);
}

} // namespace kestro
