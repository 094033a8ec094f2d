#include "rism/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void kestro_rism_interface::rism_thermo_print(bool, std::span<const double>) {
    not_implemented("rism_thermo_print", "3D-RISM thermodynamics");
}

void kestro_rism_interface::rism_solvdist_thermo_calc(bool, std::int32_t) {
    not_implemented("rism_solvdist_thermo_calc", "3D-RISM thermodynamics");
}

} // namespace kestro
