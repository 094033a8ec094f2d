/*
 * Produces uniform and normal deviates from a seeded state, plus a separate multiplicative
 * generator that keeps only the caller's integer seed. Seeding splits one integer into two, fills
 * the table bit by bit and sets the lags and the borrow; each draw then rewrites one table entry
 * and steps both lags. Normal deviates consume uniform ones through a rejection loop, so a state
 * must be seeded before either kind is asked for. The forms without a state argument work on the
 * shared default stream.
 */
#include "lib/random.h"

#include <cmath>
#include <string_view>

#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::random {

Rand_gen_state default_rand_gen;

namespace {

constexpr double two_24 = 16777216.0;

[[noreturn]] void not_initialized(std::string_view message) {
    units::write(0, "(a)", {message});
    mexit(6, 1);
}

// Steps 2 to 5 of a draw; the caller has checked that the state is seeded.
double draw(Rand_gen_state& s) {
    double u = s.table[s.lag_first - 1] - s.table[s.lag_second - 1];
    if (u < 0.0)
        u += 1.0;
    // The difference is stored before the borrow is taken off, so the table never depends on the
    // borrow sequence.
    s.table[s.lag_first - 1] = u;
    if (--s.lag_first == 0)
        s.lag_first = 97;
    if (--s.lag_second == 0)
        s.lag_second = 97;
    // In units of 2^-24, the first draw after seeding takes 362436 - 7654321 = -7291885, and
    // adding 16777213 gives 9485328.
    s.borrow -= s.borrow_step;
    if (s.borrow < 0.0)
        s.borrow += s.borrow_modulus;
    u -= s.borrow;
    if (u < 0.0)
        u += 1.0;
    return u;
}

// Polar method: a point drawn uniformly inside the unit circle; y is discarded.
struct Polar_point {
    double x, r;
};
Polar_point polar(Rand_gen_state& s) {
    double x, r;
    // The number of draws varies with the rejections. r == 0 is refused because the caller divides
    // by r and takes its logarithm.
    do {
        x = 2.0 * draw(s) - 1.0;
        const double y = 2.0 * draw(s) - 1.0;
        r = x * x + y * y;
    } while (r >= 1.0 || r == 0.0);
    return {x, r};
}

} // namespace

// Seeds of opposite sign give the same pair: -60163 and 60163 both give 2 + 1 = 3 and 1 + 1 = 2.
// Large quotients are capped at 31328.
Seed_pair split_seed(std::int32_t seed) {
    // |INT32_MIN| does not fit in 32 bits.
    const std::int64_t a = seed < 0 ? -std::int64_t{seed} : std::int64_t{seed};
    std::int64_t s1 = a / 30081 + 1;
    if (s1 < 1)
        s1 = 1;
    if (s1 > 31328)
        s1 = 31328;
    const std::int64_t s2 = a % 30081 + 1;
    return {static_cast<std::int32_t>(s1), static_cast<std::int32_t>(s2)};
}

void vxrset_gen(Rand_gen_state& state, std::int32_t seed) {
    const Seed_pair p = split_seed(seed);
    std::int32_t i = (p.first / 177) % 177 + 2;
    std::int32_t j = p.first % 177 + 2;
    std::int32_t k = (p.second / 169) % 178 + 1;
    std::int32_t l = p.second % 169;
    // i, j, k and l run on from one entry to the next, so the fill order matters.
    for (double& entry : state.table) {
        double sum = 0.0, bit = 0.5;
        for (int b = 0; b < 24; ++b) {
            const std::int32_t m = (((i * j) % 179) * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32)
                sum += bit;
            bit *= 0.5;
        }
        entry = sum;
    }
    state.borrow = 362436.0 / two_24;
    state.borrow_step = 7654321.0 / two_24;
    state.borrow_modulus = 16777213.0 / two_24;
    state.lag_first = 97;
    state.lag_second = 33;
    state.seeded = true;
}

void vxrset(std::int32_t seed) {
    vxrset_gen(default_rand_gen, seed);
}

void vxrand_gen(Rand_gen_state& state, double& result) {
    // Unseeded lags are 0 and would index before the table.
    if (!state.seeded)
        not_initialized("vxrand not initialized");
    result = draw(state);
}

void vxrand(double& result) {
    vxrand_gen(default_rand_gen, result);
}

void gauss_gen(Rand_gen_state& state, double mean, double sd, double& result) {
    if (!state.seeded)
        not_initialized("vxrand not initialized!");
    const Polar_point p = polar(state);
    result = mean + p.x * sd * std::sqrt(-2.0 * std::log(p.r) / p.r);
}

void gauss_gen(Rand_gen_state& state, double mean, double sd) {
    if (!state.seeded)
        not_initialized("vxrand not initialized!");
    // The loop must really run, since only it knows how many draws the stream has to advance.
    polar(state);
}

void gauss(double mean, double sd, double& result) {
    gauss_gen(default_rand_gen, mean, sd, result);
}

void gauss(double mean, double sd) {
    gauss_gen(default_rand_gen, mean, sd);
}

// A seed of 0 would stay 0 for good.
void minimal_standard(std::int32_t& seed, double& x) {
    // The 64-bit product gives the residue of the 16-bit split of the 32-bit form.
    seed = static_cast<std::int32_t>((std::int64_t{16807} * seed) % std::int64_t{2147483647});
    x = seed * 4.6566128752458e-10;
}

} // namespace kestro::random
