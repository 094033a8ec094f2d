#include "kestro/core/fatal.h"

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

void fatal_line(std::string_view line) {
    units::write_line(6, line);
    mexit(6, 1);
}

} // namespace kestro
