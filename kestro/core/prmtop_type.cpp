/*
 * Empties a topology record by assigning a freshly constructed one over it.
 */
#include "kestro/core/prmtop_type.h"

namespace kestro::prmtop_type {

void destroy_prmtop_struct(Prmtop_struct& record) {
    record = Prmtop_struct{};
}

} // namespace kestro::prmtop_type
