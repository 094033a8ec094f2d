#include "kestro/qmmm/qmmm_vsolv.h"

#include "kestro/core/fatal.h"

namespace kestro::qmmm_vsolv_module {

void print_qmmm_vsolv_type(const qmmm_module::Qmmm_vsolv_type& /*record*/) {
    not_implemented("print_qmmm_vsolv_type", "variable QM solvent (vsolv > 0)");
}

} // namespace kestro::qmmm_vsolv_module
