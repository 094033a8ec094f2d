// Entry points the energy evaluation and the SCF reach for the stages that are not built yet:
// the exchange-correlation quadrature, the open-shell SCF, the dispersion
// correction. Their switches (DFT, dispersion) are off on every job the engine can run today; a call made with a switch on stops the
// job naming the missing stage, and never returns zeros as if it had computed. The issue that
// builds a stage replaces its function here with the real one.
#pragma once

#include <string_view>

namespace zarku {
// Writes "| Error: <routine>: not implemented yet: <what>" on the job output and ends the job
// with status 1.
[[noreturn]] void not_implemented(std::string_view routine, std::string_view what);
} // namespace zarku

namespace zarku::zarku_scf_operator_module {
// Closed-shell exchange-correlation operator and energy on the grid.
void get_xc();
} // namespace zarku::zarku_scf_operator_module

namespace zarku::zarku_dftd3_module {
// Dispersion correction of the current geometry into the SCF record.
void calculate_dispersion_energy(int& ierr);
} // namespace zarku::zarku_dftd3_module
