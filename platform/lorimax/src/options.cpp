/*
 * Keeps one process-wide pair of random number streams and the choice between them. SeedDefaultRng
 * seeds both, so switching with EXT_SetDefaultRng needs no new seed, and DrawUniform looks at the
 * type on each draw. One mutex guards both streams, so threads share a single sequence.
 */
#include "lorimax/options.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "messages.h"
#include "random_stream.h"

#include <atomic>
#include <mutex>
#include <random>

namespace lorimax {

namespace {
// Atomic because it is set and read without the streams' lock.
std::atomic<int> rng_type{0};

struct Streams {
    std::mutex lock;
    kestro::random::Rand_gen_state lagged;
    std::mt19937_64 twister{1};
};
Streams& streams() {
    // Built at the first call, which C++ makes safe between threads.
    static Streams s;
    return s;
}

// The shared generator ends the run on a fault; here that becomes an error return.
int seed_lagged(kestro::random::Rand_gen_state& state, int seed) {
    try {
        kestro::Mexit_guard guard;
        kestro::random::vxrset_gen(state, seed);
        return 0;
    } catch (const kestro::Fatal_exit&) {
        return refuse("Error: random number generator could not be seeded with " +
                      std::to_string(seed) + ".");
    }
}
} // namespace

int EXT_SetDefaultRng(int rtype) {
    if (rtype != 0 && rtype != 1)
        return refuse("Error: random number generator type " + std::to_string(rtype) +
                      " is unknown (0: lagged subtract-with-borrow, 1: Mersenne twister).");
    rng_type = rtype;
    return 0;
}

int DefaultRngType() {
    return rng_type;
}

std::string Defines() {
    return "LAPACK RNG_LAGGED RNG_MT19937_64 HIDDEN_VISIBILITY";
}

int SeedDefaultRng(int seed) {
    Streams& s = streams();
    std::lock_guard<std::mutex> hold(s.lock);
    // The lagged stream goes first: if it refuses the seed, the twister keeps its state.
    if (seed_lagged(s.lagged, seed) != 0)
        return 1;
    // A negative seed wraps round: -1 becomes 2^64 - 1.
    s.twister.seed(static_cast<std::uint64_t>(seed));
    return 0;
}

int DrawUniform(double& value) {
    value = 0.0;
    Streams& s = streams();
    std::lock_guard<std::mutex> hold(s.lock);
    if (rng_type == 1) {
        value = std::generate_canonical<double, 53>(s.twister);
        if (value >= 1.0)
            value = 0.0; // generate_canonical may round up to 1
        return 0;
    }
    // A draw before any seeding starts from seed 1, as the twister does.
    if (!s.lagged.seeded && seed_lagged(s.lagged, 1) != 0)
        return 1;
    try {
        kestro::Mexit_guard guard;
        kestro::random::vxrand_gen(s.lagged, value);
        return 0;
    } catch (const kestro::Fatal_exit&) {
        return refuse("Error: random number draw failed.");
    }
}

} // namespace lorimax
