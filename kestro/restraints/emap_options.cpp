#include "kestro/restraints/emap_options.h"

#include "kestro/core/fatal.h"

namespace kestro::emap {

void emap_options(int /*unit*/) {
    not_implemented("emap_options", "density-map restraints (iemap > 0)");
}

} // namespace kestro::emap
