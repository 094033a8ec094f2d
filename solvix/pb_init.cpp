#include "solvix/pb_init.h"

#include "kestro/core/fatal.h"

namespace kestro::poisson_boltzmann {

void pb_init(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
             const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
             const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
             const std::int32_t*, const std::int32_t*, const Word4*, const Word4*, const Word4*,
             const double*, const double*) {
    not_implemented("pb_init", "the Poisson-Boltzmann set-up");
}

} // namespace kestro::poisson_boltzmann
