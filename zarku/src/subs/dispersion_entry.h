// The dispersion correction the energy evaluation calls.
#pragma once

namespace zarku::zarku_dftd3_module {
// Dispersion correction of the current geometry into the SCF record (energy, and gradient when
// the record holds one); ierr the engine's code (34: no parameters for the functional).
void calculate_dispersion_energy(int& ierr);
} // namespace zarku::zarku_dftd3_module
