// The energy file: per energy report one set of labelled records L0 to L9 (L10 with a surface
// tension), each value with ten significant digits, after a header of column names written by
// the first call of a run.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"

namespace kestro {

// Writes the header when it is due, then the records of `ener` on `unit`. onefac holds the
// three temperature factors (total, solute, solvent). With ntp 0 the virial components are
// written as zeros; csurften > 0 adds the L10 record.
void mdeng(std::int32_t unit, std::int32_t nstep, double time, const state::State_rec& ener,
           std::span<const double> onefac, const std::int32_t& ntp, const std::int32_t& csurften);

// The next mdeng call writes the header again (a new run in the same process).
void mdeng_reset();

} // namespace kestro
