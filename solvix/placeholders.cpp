#include "solvix/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void pbtimer_module::pbtimer_init() {
    not_implemented("pbtimer_init", "Poisson-Boltzmann");
}

void pbtimer_module::pbtimer_summary() {
    not_implemented("pbtimer_summary", "Poisson-Boltzmann");
}

void poisson_boltzmann::pb_force(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                 const std::int32_t*, const std::int32_t*, const std::int32_t*,
                                 const double*, const double*, const double*, const double*,
                                 double*, double&, double&, double&) {
    not_implemented("pb_force", "Poisson-Boltzmann");
}

void dispersion_cavity::np_force(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                 const std::int32_t*, const std::int32_t*, const double*,
                                 const double*, const double*, double*, double&, double&) {
    not_implemented("np_force", "nonpolar solvation");
}

} // namespace kestro
