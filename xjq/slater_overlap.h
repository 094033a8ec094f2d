// Radial two-electron integrals over Slater functions.
#pragma once

#include <cstdint>

namespace kestro::slateroverlap {

// R^K(ab; cd) in eV: electron 1 in the Slater functions a = (na, ea) and b = (nb, eb), electron 2
// in c and d (principal quantum numbers, exponents in 1/bohr); K = 0..4. 0 when an exponent is 0.
double getslatercondonparameter(std::int32_t k, std::int32_t na, double ea, std::int32_t nb,
                                double eb, std::int32_t nc, double ec, std::int32_t nd, double ed);

} // namespace kestro::slateroverlap
