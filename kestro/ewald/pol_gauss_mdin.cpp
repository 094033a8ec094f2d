/*
 * Ends a request for the pol_gauss group in not_implemented, without reading from the unit.
 */
#include "kestro/ewald/pol_gauss_mdin.h"

#include "kestro/core/fatal.h"

namespace kestro::pol_gauss_mdin {

void pol_gauss_read_mdin(int /*unit*/) {
    not_implemented("pol_gauss_read_mdin",
                    "the &pol_gauss group (polarizable Gaussian multipoles)");
}

} // namespace kestro::pol_gauss_mdin
