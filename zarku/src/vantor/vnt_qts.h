// The instanton record: the time steps of the half path and the task-farm mode of its Hessian
// supply.
#pragma once

#include <cstdint>

#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku::vnt_qts {

struct Qts_type {
    vnt_allocate::Real1 dtau; // (nimage + 1)
};

extern Qts_type qts;
// 1: finite-difference displacements of the image Hessians distributed over task farms.
extern std::int32_t taskfarm_mode;

// Load values, arrays released.
void qts_reset();

} // namespace zarku::vnt_qts
