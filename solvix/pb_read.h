// Poisson-Boltzmann option set-up called by the run-option readers when ipb is on or igb is 10.
#pragma once

namespace kestro::poisson_boltzmann {

// Sets the Poisson-Boltzmann option defaults and the values derived from them.
void pb_read();

} // namespace kestro::poisson_boltzmann
