// The collective-variable biasing layer as the force routine, the MD loop and the restart writer
// see it: its switch, the real-MD-step flag and the hooks they call. The layer itself lives in
// kestro/sampling.
#pragma once

#include <cstdint>

namespace kestro::nfe_kestro_proxy {

// 1 switches the layer on (cntrl option infe); 0 at load.
inline std::int32_t infe = 0;
// Set by the MD loop right before a step's force call, cleared by on_force: only that
// evaluation advances the methods' step counters and writes their data lines.
inline bool nfe_real_mdstep = false;

// The three-line report of the bias energies of the latest force evaluation; nothing when the
// layer is off.
void nfe_prt(int unit);

} // namespace kestro::nfe_kestro_proxy

namespace kestro::nfe_kestro_hooks {

// Adds the bias forces into f and returns the total bias energy in e.
void on_force(const double* x, double* f, double& e);
// Before each dynamics restart is written.
void on_mdwrit();

} // namespace kestro::nfe_kestro_hooks
