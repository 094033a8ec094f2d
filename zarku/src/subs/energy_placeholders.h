// The not-implemented stop of the stages that are not built yet, and the dispersion correction
// the energy evaluation calls.
#pragma once

#include <string_view>

namespace zarku {
// Writes "| Error: <routine>: not implemented yet: <what>" on the job output and ends the job
// with status 1.
[[noreturn]] void not_implemented(std::string_view routine, std::string_view what);
} // namespace zarku

namespace zarku::zarku_dftd3_module {
// Dispersion correction of the current geometry into the SCF record (energy, and gradient when
// the record holds one); ierr the engine's code (34: no parameters for the functional).
void calculate_dispersion_energy(int& ierr);
} // namespace zarku::zarku_dftd3_module
