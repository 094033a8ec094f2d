// The charges one copy's reciprocal pass sees under path integrals over LES copies.
#pragma once

#include <cstdint>

namespace kestro::les {

// For atoms 1..natom: the charge of a plain atom (copy number 0), ncopy times the charge of an
// atom of copy k, 0 for the other copies' atoms. Nothing for natom <= 0.
void assign_copy_charge(std::int32_t natom, const double* charge, double* copy_charge,
                        std::int32_t k);

} // namespace kestro::les
