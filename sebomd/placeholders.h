// Switches and entry points of SEBOMD that the force routine reads and calls before the subsystem
// is built. Each switch starts off; a call made with its switch on stops the run naming the missing
// method (not_implemented) and never returns zeros as if it had computed. Building the subsystem
// replaces these.
#pragma once

#include <cstdint>

#include "kestro/core/state.h"

namespace kestro::sebomd_module {

// Force bookkeeping of SEBOMD: mode 0 reset, 1 snapshot, 2 accumulate, 3 transfer.
void sebomd_save_forces(std::int32_t mode, std::int32_t natom, double* f);

} // namespace kestro::sebomd_module

namespace kestro {

// The SEBOMD energy block of one force call and the mixing of its result with the classical one.
void sebomd_force_energy(double* xx, std::int32_t* ix, const double* x, double* f,
                         state::State_rec& ener, double* vir);

void sebomd_force_mix(state::Potential_energy_rec& pe, std::int32_t natom, double* f);

} // namespace kestro
