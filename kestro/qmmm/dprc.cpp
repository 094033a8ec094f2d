#include "kestro/qmmm/dprc.h"

#include "kestro/core/fatal.h"

namespace kestro::dprcmod {

void dprc_read_mdin(int /*unit*/) {
    not_implemented("dprc_read_mdin", "the &dprc group (deep-potential correction)");
}

} // namespace kestro::dprcmod
