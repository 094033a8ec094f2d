// Start-up of constant-pressure path-integral dynamics: the log-volume barostat variable and its
// nine-link chain thermostat in the Nose-Hoover module.
#pragma once

namespace kestro {

// ekin_ref (out) receives natom kT; tau is the volume time scale (pimd_vars::tau_vol).
void full_setup_cnst_press_pimd(double& ekin_ref, double tau);
// The LES build's, over the natomcl atoms of the centroid set (copy numbers 0 and 1).
void part_setup_cnst_press_pimd(double& ekin_ref, double tau);
// Both, over n atoms: ekin_ref = n kT, the barostat mass (3 n + 3) kT tau^2.
void setup_cnst_press_pimd_over(double n, double& ekin_ref, double tau);

} // namespace kestro
