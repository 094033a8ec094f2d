// The MP2 transformation for water in 6-31G*: every batch's quartets, the four quarters and the
// pair energies, with orthonormal stand-in orbitals (X = S^-1/2) and orbital energies -1 for the
// five occupied and +1 for the virtual orbitals. One batch (the whole budget) and batches of
// one orbital each.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/mp2.h"

namespace {

void BM_mp2_correlation(benchmark::State& state) {
    namespace bas = zarku::zarku_basis_module;
    qm_bench::water_mp2_stand_in(0);
    const int n = bas::nbasis;
    const double slab = 5.0 * (n - 5) * n * 8.0 / (1024.0 * 1024.0 * 1024.0);
    const double budget = state.range(0) == 0 ? 1.5 : 1.5 * slab;
    for (auto _ : state)
        benchmark::DoNotOptimize(zarku::mp2_correlation(budget));
    state.counters["nbasis"] = n;
}
// 0: one batch; 1: five batches of one orbital.
BENCHMARK(BM_mp2_correlation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
