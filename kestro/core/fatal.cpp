/*
 * Logs one line and then exits; not_implemented only builds its text and hands it to fatal_line.
 */
#include "kestro/core/fatal.h"

#include <string>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

void fatal_line(std::string_view line) {
    units::write_line(6, line);
    mexit(6, 1);
}

void not_implemented(std::string_view routine, std::string_view what) {
    fatal_line(" " + std::string(routine) + ": not implemented yet: " + std::string(what));
}

} // namespace kestro
