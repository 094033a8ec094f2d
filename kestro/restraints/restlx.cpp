#include "kestro/restraints/restlx.h"

#include "kestro/core/fatal.h"

namespace kestro {

void restlx(int /*in*/, std::int32_t /*flag*/, std::int32_t& /*count*/, double /*dt*/, int /*out*/,
            std::int32_t& /*ierr*/) {
    not_implemented("restlx", "restraint input (nmropt > 0 or jar = 1)");
}

} // namespace kestro
