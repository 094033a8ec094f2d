#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_force(const double*, double*, double&, std::int32_t,
                                       std::int32_t) {
    not_implemented("rism_force", "3D-RISM");
}

std::int32_t kestro_rism_interface::rism_calc_type(std::int32_t) {
    not_implemented("rism_calc_type", "3D-RISM");
}

void kestro_rism_interface::rism_thermo_print(bool, std::span<const double>) {
    not_implemented("rism_thermo_print", "3D-RISM thermodynamics");
}

} // namespace kestro
