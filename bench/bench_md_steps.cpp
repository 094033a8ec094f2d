// The loop's own per-atom sweeps of one leap-frog step (kick, velocity limit, drift, kinetic
// measures, previous velocities) on 21 000 atoms: the cost per atom-step outside the forces.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/md/md_steps.h"

namespace {

namespace ms = kestro::md_steps;

void leapfrog_step(benchmark::State& state) {
    const int natom = 21000;
    std::vector<double> x(3 * natom), v(3 * natom), vprev(3 * natom), f(3 * natom);
    std::vector<double> mass(natom, 12.0), winv(natom, 1.0 / 12.0);
    for (std::size_t k = 0; k < x.size(); ++k) {
        x[k] = 0.01 * static_cast<double>(k % 997);
        v[k] = 0.001 * static_cast<double>(k % 13) - 0.006;
    }
    const ms::Md_arrays a{x, v, vprev, f, mass, winv, natom, 0, 1.0};
    const double dt = 20.455 * 0.002;
    double ke = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < x.size(); ++k)
            f[k] = -0.1 * x[k];
        ms::leapfrog_kick(a, dt);
        ms::limit_velocities(a, 20.0, dt, 0, false);
        ms::leapfrog_drift(a, dt);
        ke += ms::kinetic_measures(a, 0.0, 0.5 * dt, false).ke_step;
        ms::store_half_step(a);
    }
    benchmark::DoNotOptimize(ke);
    state.counters["ns_per_atom_step"] =
        benchmark::Counter(static_cast<double>(natom) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(leapfrog_step)->Unit(benchmark::kMicrosecond);

} // namespace
