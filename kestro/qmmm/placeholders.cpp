/*
 * Hands the entry point's name and the missing feature to not_implemented and reads no argument.
 */
#include "kestro/qmmm/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void qmmm_module::qmmm_vsolv_update(std::int32_t, std::int32_t, bool&, double*, double*,
                                    std::int32_t*) {
    not_implemented("qmmm_vsolv_update", "QM/MM with variable QM solvent");
}

} // namespace kestro
