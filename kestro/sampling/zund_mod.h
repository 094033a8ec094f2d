// The coupling to the outside free-energy library: the whole system handed over once before the
// first step, then on every step a Monte Carlo attempt and the library's forces, which reach that
// step's integration. The library is the shared library named by the environment variable
// ZUND_LIBRARY (see platform/zund); the switch `zund_do_calc` lives in kestro/methods.
#pragma once

#include <cstdint>

#include "kestro/methods/method_options.h"

namespace kestro::zund_mod {

// Coupling parameters, saved switches and the library's results; their addresses go to the
// library.
inline double zund_lambdamol = 0, zund_lambdarest = 0, zund_softcore_scale = 0;
inline std::int32_t zund_save_pme = 0, zund_save_gb = 0;
inline double zund_dvdl = 0;
inline double zund_base_epot = 0, zund_base_evdw = 0, zund_base_eelec = 0;
inline std::int32_t zund_mc_done = 0;
inline std::int32_t zund_calc_velmo = 0;

// beta: 1/kT (mol/kcal); mass: natom; x, f, v: 3 natom; box: the three lengths. Stops the run
// when the library cannot be loaded or leaves a value that is not finite.
void zund_init(std::int32_t natom, double beta, double* mass, double* x, double* f, double* v,
               double* box);

// After the step's force call; `step` counts the steps done before this one. The energy for use
// with PME is handed over when use_pme is on. Afterwards a saved Ewald switch or solvent model
// is restored.
void zund_step(std::int32_t natom, std::int32_t step, double beta, double* x, double* f, double* v,
               double epot_no_pme, double epot_pme, double* box);

} // namespace kestro::zund_mod
