#include "solvix/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void poisson_boltzmann::pb_force(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*,
                                 const std::int32_t*, const std::int32_t*, const std::int32_t*,
                                 const double*, const double*, const double*, const double*,
                                 double*, double&, double&, double&) {
    not_implemented("pb_force", "Poisson-Boltzmann");
}

} // namespace kestro
