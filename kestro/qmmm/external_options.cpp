#include "kestro/qmmm/external_options.h"

#include "kestro/core/fatal.h"

namespace kestro::external_module {

void external_init(std::int32_t* /*ix*/, Word4* /*ih*/, double* /*x*/) {
    not_implemented("external_init", "the &extpot group (external potentials, iextpot /= 0)");
}

} // namespace kestro::external_module
