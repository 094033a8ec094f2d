// Uniform and normal deviates from a lagged subtract-with-borrow generator over a table of 97
// 24-bit fractions. A generator state is a plain value: copying it copies the stream position,
// so code that needs a stream of its own keeps its own state beside the default one.
#pragma once

#include "lib/export.h"

#include <array>
#include <cstdint>

namespace kestro::random {

struct Rand_gen_state {
    std::array<double, 97> table{}; // every entry a multiple of 2^-24 in [0, 1)
    double borrow = 0.0;
    double borrow_step = 0.0;    // 7654321 / 2^24
    double borrow_modulus = 0.0; // 16777213 / 2^24
    std::int32_t lag_first = 0;  // 1-based entry overwritten at the next draw
    std::int32_t lag_second = 0; // 1-based entry subtracted from it
    bool seeded = false;         // a state that is not seeded must not be drawn from
};

// The engine's stream: seeded at set-up from the run's seed, drawn by every stochastic method
// that has no stream of its own. Starts unseeded.
extern KESTRO_EXPORT Rand_gen_state default_rand_gen;

// The two table seeds a run seed gives: first in 1 ... 31328, second in 1 ... 30081.
struct Seed_pair {
    std::int32_t first;
    std::int32_t second;
};
KESTRO_EXPORT Seed_pair split_seed(std::int32_t seed);

KESTRO_EXPORT void vxrset_gen(Rand_gen_state& state, std::int32_t seed);
KESTRO_EXPORT void vxrset(std::int32_t seed);

// One uniform deviate in [0, 1), a multiple of 2^-24. An unseeded state ends the run.
KESTRO_EXPORT void vxrand_gen(Rand_gen_state& state, double& result);
KESTRO_EXPORT void vxrand(double& result);

// One normal deviate of the given mean and standard deviation (polar method). The forms without
// a result still consume the draws.
KESTRO_EXPORT void gauss_gen(Rand_gen_state& state, double mean, double sd, double& result);
KESTRO_EXPORT void gauss_gen(Rand_gen_state& state, double mean, double sd);
KESTRO_EXPORT void gauss(double mean, double sd, double& result);
KESTRO_EXPORT void gauss(double mean, double sd);

// Park-Miller minimal standard generator: seed := 16807 seed mod (2^31 - 1) and x = seed times
// 4.6566128752458e-10, in (0, 1). seed must lie in 1 .. 2^31 - 2. The eigensolvers' start
// vectors of both engines come from it.
KESTRO_EXPORT void minimal_standard(std::int32_t& seed, double& x);

} // namespace kestro::random
