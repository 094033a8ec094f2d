// Start-up of constant-pressure path-integral dynamics: the log-volume barostat variable and its
// nine-link chain thermostat in the Nose-Hoover module.
#pragma once

namespace kestro {

// ekin_ref (out) receives natom kT; tau is the volume time scale (pimd_vars::tau_vol).
void full_setup_cnst_press_pimd(double& ekin_ref, double tau);

} // namespace kestro
