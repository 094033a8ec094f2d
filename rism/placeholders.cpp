#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_force(const double*, double*, double&, std::int32_t,
                                       std::int32_t) {
    not_implemented("rism_force", "3D-RISM");
}

} // namespace kestro
