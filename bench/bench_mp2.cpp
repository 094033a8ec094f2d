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
    namespace mol = zarku::zarku_molspec_module;
    namespace bas = zarku::zarku_basis_module;
    namespace calc = zarku::zarku_calculated_module;
    qm_bench::water_in_molecule_record();
    mol::zarku_molspec.nelec = 10;
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.primitivecutoff = 1e-8;
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
    auto& q = calc::zarku_qm_struct;
    std::copy(q.x.begin(), q.x.end(), q.co.begin());
    for (int k = 1; k <= bas::nbasis; ++k)
        q.E(k) = k <= 5 ? -1.0 : 1.0;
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
