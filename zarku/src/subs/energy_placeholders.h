// Entry points the energy evaluation reaches for the stages that are not built yet: the
// dispersion correction. A call made with its switch on stops the job naming the missing
// stage, and never returns zeros as if it had computed.
#pragma once

#include <string_view>

namespace zarku {
// Writes "| Error: <routine>: not implemented yet: <what>" on the job output and ends the job
// with status 1.
[[noreturn]] void not_implemented(std::string_view routine, std::string_view what);
} // namespace zarku

namespace zarku::zarku_dftd3_module {
// Dispersion correction of the current geometry into the SCF record.
void calculate_dispersion_energy(int& ierr);
} // namespace zarku::zarku_dftd3_module
