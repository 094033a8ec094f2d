// The semi-empirical parameters of the QM region for the run, made at the first QM/MM force
// call and released with the rest of the QM/MM state.
#pragma once

#include <cstdint>

#include "kestro/qmmm/qmtheory.h"

namespace kestro::qm2_params_module {

struct Qm2_params_type {
    double tot_heat_form = 0; // kcal/mol, heats of formation of the QM atoms
};

// Frees the arrays of the record for the method flags given.
void deallocate_qm2_params_type(Qm2_params_type& params,
                                const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                                std::int32_t pair_types_in_use);

} // namespace kestro::qm2_params_module

namespace kestro::qmmm_module {
inline qm2_params_module::Qm2_params_type qm2_params;
} // namespace kestro::qmmm_module
