#include "kestro/qmmm/qm2_params.h"

namespace kestro::qm2_params_module {

void deallocate_qm2_params_type(Qm2_params_type& params, const qmmm_qmtheorymodule::Qmtheorytype&,
                                std::int32_t) {
    params = Qm2_params_type{};
}

} // namespace kestro::qm2_params_module
