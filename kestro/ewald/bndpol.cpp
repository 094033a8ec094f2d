#include "kestro/ewald/bndpol.h"

#include "kestro/core/fatal.h"

namespace kestro::bndpol {

void ew_bndpol(std::int32_t, std::int32_t, std::int32_t, const std::int32_t*, const std::int32_t*,
               const std::int32_t*, const std::int32_t*, const Word4*, const Word4*) {
    not_implemented("ew_bndpol", "bond polarizabilities (ipol = 5)");
}

} // namespace kestro::bndpol
