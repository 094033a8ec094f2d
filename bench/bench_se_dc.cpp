// Divide and conquer on clusters of 100 and 200 waters of the large water box under PM3 (one
// water a core, 6 Å buffers, the default solver): one diagonalisation step over every subsystem
// with its density assembly, the density assembly alone from stored eigenvectors, and one whole
// SCF from the atomic guess; the all-pairs passes at the converged density (the first Fock build
// with every pair's diatomic block, and the gradient with every pair's derivative block) on 200
// and 800 waters and 1 or 3 threads. Counters: subsystems, mean and largest orbital count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "se_bench_system.h"
#include "lib/threads.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_gradient.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro::sebomd;
namespace st = kestro::sebomd::testing;

// The records of the cluster set up for its first energy call.
bool prepare(int waters, std::int32_t solver) {
    return kestro::sebomd::bench::dc_setup(
        st::from_atoms(kestro::qm_systems::box_water_cluster(waters)), 6.0, solver, 1e-7, 0);
}

void partition_counters(benchmark::State& state) {
    const Se_subsys& ss = se_subsys;
    std::int32_t largest = 0;
    for (std::int32_t s = 1; s <= ss.subsys_count; ++s)
        largest = std::max(largest, ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s));
    state.counters["subsystems"] = ss.subsys_count;
    state.counters["mean_orbitals"] =
        static_cast<double>(ss.subsys_orb_start(ss.subsys_count + 1) - 1) / ss.subsys_count;
    state.counters["max_orbitals"] = largest;
}

// Arguments: waters, diag_routine.
void BM_dc_step(benchmark::State& state) {
    if (!prepare(static_cast<int>(state.range(0)), static_cast<std::int32_t>(state.range(1)))) {
        state.SkipWithError("set-up refused the cluster");
        return;
    }
    kestro::sebomd::bench::energy_call();
    for (auto _ : state) {
        std::int32_t ierror = 0;
        se_mosub(1, 2, 0, ierror);
        benchmark::DoNotOptimize(se_glbmat1.pdiag.data());
    }
    partition_counters(state);
}
BENCHMARK(BM_dc_step)
    ->ArgsProduct({{100, 200}, {2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Every subsystem's eigenvectors of the converged density kept, then only their densities
// added into the global store, in subsystem order.
void BM_dc_density(benchmark::State& state) {
    if (!prepare(static_cast<int>(state.range(0)), 3)) {
        state.SkipWithError("set-up refused the cluster");
        return;
    }
    kestro::sebomd::bench::energy_call();
    const Se_subsys& ss = se_subsys;
    const std::int32_t nsub = ss.subsys_count;
    std::vector<std::vector<double>> vectors(static_cast<std::size_t>(nsub));
    for (std::int32_t s = 1; s <= nsub; ++s) {
        const int m = ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s);
        // Any orthonormal set serves: the unit vectors of a permuted basis.
        std::vector<double>& v = vectors[static_cast<std::size_t>(s - 1)];
        v.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(m), 0.0);
        for (int k = 0; k < m; ++k)
            v[static_cast<std::size_t>(k) * static_cast<std::size_t>(m) +
              static_cast<std::size_t>((k * 7 + s) % m)] = 1.0;
    }
    for (auto _ : state) {
        for (std::int32_t s = 1; s <= nsub; ++s)
            se_densub(s, ss.subsys_orb_start(s + 1) - ss.subsys_orb_start(s),
                      vectors[static_cast<std::size_t>(s - 1)].data());
        benchmark::DoNotOptimize(se_glbmat1.pdiat.data());
    }
    partition_counters(state);
}
BENCHMARK(BM_dc_density)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_dc_scf(benchmark::State& state) {
    std::int64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!prepare(static_cast<int>(state.range(0)), 3)) {
            state.SkipWithError("set-up refused the cluster");
            return;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(kestro::sebomd::bench::energy_call());
        steps += se_timings.ndiag;
    }
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_dc_scf)->Arg(100)->Arg(200)->Unit(benchmark::kSecond)->Iterations(1);

// Arguments: waters, threads. The records of a converged SCF, then the pass alone.
template <bool gradient> void all_pairs_pass(benchmark::State& state) {
    if (!prepare(static_cast<int>(state.range(0)), 3)) {
        state.SkipWithError("set-up refused the cluster");
        return;
    }
    const int saved = kestro::threads::count();
    kestro::sebomd::bench::energy_call();
    kestro::threads::set_count(static_cast<int>(state.range(1)));
    std::vector<double> grad(static_cast<std::size_t>(3 * se_fulsys.natoms));
    double ecore = 0;
    for (auto _ : state) {
        if (gradient) {
            se_gcart(grad.data());
            benchmark::DoNotOptimize(grad.data());
        } else {
            se_fock(1, ecore);
            benchmark::DoNotOptimize(se_glbmat1.fdiag.data());
        }
    }
    kestro::threads::set_count(saved);
    state.counters["atom_pairs"] =
        static_cast<double>(se_fulsys.natoms) * (se_fulsys.natoms - 1) / 2.0;
}
void BM_dc_first_fock_build(benchmark::State& state) {
    all_pairs_pass<false>(state);
}
void BM_dc_gradient(benchmark::State& state) {
    all_pairs_pass<true>(state);
}
BENCHMARK(BM_dc_first_fock_build)
    ->ArgsProduct({{200, 800}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_dc_gradient)
    ->ArgsProduct({{200, 800}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
