// Entry points of the AMOEBA integrator that the MD loop calls before the integrator is built: a
// call stops the run naming the missing method (not_implemented).
#pragma once

#include <cstdint>

namespace kestro::amoeba_runmd {

// Weak-coupling pressure control of an AMOEBA run: scales the cell and the positions from the
// mean pressure.
void am_runmd_scale_cell(std::int32_t natom, double pressure, double dt, double pres0, double taup,
                         double* x);

} // namespace kestro::amoeba_runmd
