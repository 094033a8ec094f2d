// The thermostat sweeps of the MD loop on 21 000 atoms: the Langevin update (three normal
// deviates per atom), the chain-scaled update of the plain chains and the isokinetic step with
// two sub-steps per half: the cost per atom-step outside the forces.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/md/isokinetic.h"
#include "kestro/md/md_thermostat.h"
#include "lib/random.h"

namespace {

namespace ms = kestro::md_steps;
namespace th = kestro::md_thermostat;
namespace ik = kestro::isokinetic;

constexpr int natom = 21000;
// Comes to 0.04091. isokinetic_step divides by the same 20.455 for its rate, so the two factors
// have to change together.
constexpr double dt = 20.455 * 0.002;

struct Atoms {
    std::vector<double> x, v, vprev, f, mass, winv;
    Atoms()
        : x(3 * natom), v(3 * natom), vprev(3 * natom), f(3 * natom), mass(natom, 12.0),
          winv(natom, 1.0 / 12.0) {
        // Index patterns instead of random numbers give every benchmark the same start: v runs
        // from -0.006 to 0.006, f from -1.0 to 0.8.
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] = 0.01 * static_cast<double>(k % 997);
            v[k] = 0.001 * static_cast<double>(k % 13) - 0.006;
            f[k] = 0.3 * static_cast<double>(k % 7) - 1.0;
        }
    }
    ms::Md_arrays arrays() { return {x, v, vprev, f, mass, winv, natom, 0, 1.0}; }
};

// Call after the timing loop, when the iteration count is final. Rate plus invert turns the count
// into seconds per atom-step: 100 iterations are 2.1 million atom-steps, so 0.021 s reads as 10
// ns.
void per_atom(benchmark::State& state) {
    state.counters["ns_per_atom_step"] =
        benchmark::Counter(static_cast<double>(natom) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void langevin_update(benchmark::State& state) {
    Atoms a;
    // The generator's state lives outside Atoms, so seeding here keeps the deviates independent of
    // benchmarks run earlier.
    kestro::random::vxrset(71277);
    const th::Langevin c = th::langevin_constants(5.0, dt, 300.0);
    for (auto _ : state)
        th::langevin_update(a.arrays(), c);
    benchmark::DoNotOptimize(a.v.data());
    per_atom(state);
}
BENCHMARK(langevin_update)->Unit(benchmark::kMicrosecond);

void chain_scaled_update(benchmark::State& state) {
    Atoms a;
    // One thermostat per coordinate, 63000 in all, not one per atom.
    std::vector<kestro::nose_hoover_module::Thermostat_type> thermo(3 * natom);
    // v(1) cycles through 0 to 0.04, so neighbouring coordinates differ and every fifth starts at
    // zero.
    for (std::size_t k = 0; k < thermo.size(); ++k)
        thermo[k].v(1) = 0.01 * static_cast<double>(k % 5);
    for (auto _ : state)
        th::chain_scaled_update(a.arrays(), thermo, dt);
    benchmark::DoNotOptimize(a.v.data());
    per_atom(state);
}
BENCHMARK(chain_scaled_update)->Unit(benchmark::kMicrosecond);

void isokinetic_step(benchmark::State& state) {
    Atoms a;
    const ik::Constants c = ik::constants(300.0, 5.0 / 20.455, 0.5 * dt, 2);
    ik::State s;
    s.resize(natom);
    // Needs the arrays sized by resize, and replaces the patterned start before timing begins.
    ik::random_start(a.v, a.mass, c, 0.0, s);
    ik::reset_work(c, s);
    // Velocities and s carry over between iterations while f is never recomputed; the check is
    // timed with the step.
    for (auto _ : state) {
        ik::step(a.v, a.f, a.mass, dt, c, s);
        ik::check(a.v, a.mass, c, s);
    }
    benchmark::DoNotOptimize(a.v.data());
    per_atom(state);
}
BENCHMARK(isokinetic_step)->Unit(benchmark::kMicrosecond);

} // namespace
