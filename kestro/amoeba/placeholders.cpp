/*
 * Defines the AMOEBA cell-scaling entry point as a stop that reads no argument and leaves x
 * untouched.
 */
#include "kestro/amoeba/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void amoeba_runmd::am_runmd_scale_cell(std::int32_t, double, double, double, double, double*) {
    not_implemented("am_runmd_scale_cell", "AMOEBA");
}

} // namespace kestro
