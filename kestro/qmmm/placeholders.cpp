#include "kestro/qmmm/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void qmmm_module::qmmm_vsolv_update(std::int32_t, std::int32_t, bool&, double*, double*,
                                    std::int32_t*) {
    not_implemented("qmmm_vsolv_update", "QM/MM with variable QM solvent");
}

void lydmod::lyd_prescf_wrapper() {
    not_implemented("lyd_prescf_wrapper", "the external QM/MM library");
}

void lydmod::lyd_call_qmmm(double&) {
    not_implemented("lyd_call_qmmm", "the external QM/MM library");
}

void lydmod::lyd_postscf_wrapper(double&) {
    not_implemented("lyd_postscf_wrapper", "the external QM/MM library");
}

} // namespace kestro
