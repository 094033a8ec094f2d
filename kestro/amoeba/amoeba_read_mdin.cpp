/*
 * Answers a request to read the &amoeba group by calling not_implemented; the unit goes unused.
 */
#include "kestro/amoeba/amoeba_mdin.h"
#include "kestro/core/fatal.h"

namespace kestro::amoeba_mdin {

void amoeba_read_mdin(int /*unit*/) {
    not_implemented("amoeba_read_mdin", "the &amoeba group (AMOEBA polarizable force field)");
}

} // namespace kestro::amoeba_mdin
