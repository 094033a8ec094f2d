#include "kestro/amoeba/placeholders.h"

#include "kestro/core/fatal.h"

namespace kestro {

void amoeba_interface::am_nonbond_eval(std::int32_t, const double*, double*, double*, double*,
                                       std::int32_t*, double&, double&, double&, double&, double&,
                                       double&, std::int32_t&) {
    not_implemented("am_nonbond_eval", "AMOEBA");
}

void amoeba_interface::am_val_eval(const double*, double*, double*, double&, double&, double&) {
    not_implemented("am_val_eval", "AMOEBA");
}

void amoeba_runmd::am_runmd_scale_cell(std::int32_t, double, double, double, double, double*) {
    not_implemented("am_runmd_scale_cell", "AMOEBA");
}

} // namespace kestro
