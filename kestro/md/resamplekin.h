// Stochastic velocity rescaling: a new total kinetic energy drawn from the present one, so that
// repeated draws relax towards the canonical distribution of the kinetic energy. Every deviate
// comes from the engine's default generator, so a run repeats from its seed.
#pragma once

#include <cstdint>

namespace kestro::resamplekin_mod {

// kk the present kinetic energy, sigma the target mean (ndeg kT / 2), ndeg >= 1 degrees of
// freedom, taut the relaxation time in intervals between calls (0.1 or less redraws from
// scratch).
double resamplekin(double kk, double sigma, std::int32_t ndeg, double taut);

double gasdev(); // one standard normal deviate
double ran1();   // one uniform deviate

} // namespace kestro::resamplekin_mod

extern "C" {
// One gamma deviate of shape ia and scale 1 over the engine's uniform generator.
double gamdev(int ia);
// Stores the next uniform deviate of the engine's generator in *x.
void vxrand_c_alias(double* x);
}
