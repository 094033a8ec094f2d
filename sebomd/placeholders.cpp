/*
 * Gives the SEBOMD entry points bodies that link but compute nothing: each passes a routine name
 * and a feature label to not_implemented, leaving its arguments untouched.
 */
#include "sebomd/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void sebomd_module::sebomd_save_forces(std::int32_t, std::int32_t, double*) {
    not_implemented("sebomd_save_forces", "SEBOMD");
}

void sebomd_force_energy(double*, std::int32_t*, const double*, double*, state::State_rec&,
                         double*) {
    not_implemented("force", "the SEBOMD energy");
}

void sebomd_force_mix(state::Potential_energy_rec&, std::int32_t, double*) {
    not_implemented("force", "SEBOMD mixing");
}

} // namespace kestro
