// The labelled energy blocks of a dynamics run: the run-log block with its copy on the
// run-information file, and the path-integral block. Which lines appear follows the run options
// and method switches; the lines and their columns are fixed.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"

namespace kestro {

// Writes the block for `ener` on unit 6 and, when iout7 is not 0, its copy on unit 7. onefac[0]
// turns the kinetic energy into the temperature, which also becomes the current temperature of
// mdr. `rms` marks a block of fluctuations (it adds the E(PBS) line when ntt is 0). The LES
// build writes no E(PBS) line; with temp0les >= 0 and three factors it adds the line of the
// non-LES (element 3 times onefac[1]) and LES (element 4 times onefac[2]) temperatures; under
// path integrals EKtot is element 4.
void prntmd(std::int32_t nstep, double time, const state::State_rec& ener,
            std::span<const double> onefac, std::int32_t iout7, bool rms);

// The path-integral block on `unit`: the temperature per bead (unless ipimd is 3) and the
// kinetic energy of position 3.
void pimd_report(std::int32_t nstep, double time, std::int32_t unit, const state::State_rec& ener,
                 std::span<const double> onefac);

} // namespace kestro
