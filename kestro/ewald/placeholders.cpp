/*
 * Stands in for the polarizable Gaussian multipole force by stopping the run with the method's
 * name.
 */
#include "kestro/ewald/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void pol_gauss_interface::pgm_nonbond_eval(std::int32_t, const double*, double*, double*, double*,
                                           std::int32_t, const std::int32_t*, const double*,
                                           std::int32_t*, std::int32_t, const std::int32_t*,
                                           const std::int32_t*, const double*, const double*,
                                           double&, double&, double&, std::int32_t&) {
    // The output arguments are left unset, so no caller may go on to use them.
    not_implemented("pgm_nonbond_eval", "polarizable Gaussian multipoles");
}

} // namespace kestro
