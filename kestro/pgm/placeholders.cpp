/*
 * Defines three pGM entry points whose bodies only call not_implemented with the entry's name and
 * a short description of its area.
 */
#include "kestro/core/fatal.h"
#include "kestro/pgm/pol_gauss_interface.h"

namespace kestro {

// The parameters are unnamed because the body neither reads them nor writes through them.
void pol_gauss_interface::pgm_nonbond_eval(std::int32_t, const double*, double*, double*, double*,
                                           std::int32_t, const std::int32_t*, const double*,
                                           std::int32_t*, std::int32_t, const std::int32_t*,
                                           const std::int32_t*, const double*, const double*,
                                           double&, double&, double&, std::int32_t&) {
    not_implemented("pgm_nonbond_eval",
                    "the pGM energy, forces and virial (the pGM driver and reciprocal sum)");
}

void pol_gauss_recip::pgm_recip_perm_field(std::int32_t, std::span<const double>, std::span<double>,
                                           std::span<const double>) {
    not_implemented("pgm_recip_perm_field", "the pGM reciprocal sum");
}

// Gives the same description as pgm_recip_perm_field, so the first string is what tells the two
// calls apart.
void pol_gauss_recip::pgm_recip_dipole_field(std::int32_t, std::span<const double>,
                                             std::span<const double>, std::span<double>) {
    not_implemented("pgm_recip_dipole_field", "the pGM reciprocal sum");
}

} // namespace kestro
