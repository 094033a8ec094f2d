/*
 * Passes the request straight to not_implemented, using neither the option file name nor the
 * periodic argument.
 */
#include "rism/rism_periodic.h"

#include "kestro/core/fatal.h"

namespace kestro::kestro_rism_interface {

void rism_getperiodicpotential(std::string_view /*mdin*/, Fixed_text<8>& /*periodic*/) {
    not_implemented("rism_getperiodicpotential", "the &rism group (3D-RISM, irism /= 0)");
}

} // namespace kestro::kestro_rism_interface
