// SEBOMD's per-call bookkeeping on the 582-atom villin headpiece: the partition into one-residue
// cores with 6 Å buffers (cluster and residue builders), the pair data built from it (orbital
// numbering, pair list, block pointers, bucket index, per-pair counts), and pair lookups.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sebomd/se_driver.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_records.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_system.h"

namespace {

using namespace kestro::sebomd;

void prepare(int method) {
    reset_records();
    testing::load(testing::shipped_system("villin_gas"));
    se_parproc.iout = 6;
    se_logic.clust = method == 1 ? 1 : 0;
    se_logic.resclust = method == 2 ? 1 : 0;
    se_logic.sub = 1;
    se_subpar.ncore = 1;
    se_subpar.dbuff1 = 6.0;
    std::int32_t ierror = 0;
    se_rdtail(ierror);
    se_setbox();
}

void BM_partition(benchmark::State& state) {
    prepare(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::int32_t error = 0;
        se_gensub(error);
        benchmark::DoNotOptimize(se_subsys.subsys_count);
    }
}
BENCHMARK(BM_partition)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_pair_data(benchmark::State& state) {
    prepare(1);
    std::int32_t error = 0;
    se_gensub(error);
    for (auto _ : state) {
        se_pair_data(error);
        benchmark::DoNotOptimize(se_bpairs.pair_start(583));
    }
    state.counters["pairs"] = se_bpairs.pair_start(583) - 1;
}
BENCHMARK(BM_pair_data)->Unit(benchmark::kMillisecond);

// Every atom pair looked up once, listed or not.
void BM_pair_lookup(benchmark::State& state) {
    prepare(1);
    std::int32_t error = 0;
    se_gensub(error);
    se_pair_data(error);
    const std::int32_t n = se_fulsys.natoms, npairs = se_bpairs.pair_start(n + 1) - 1;
    for (auto _ : state) {
        std::int64_t found = 0;
        for (std::int32_t i = 2; i <= n; ++i)
            for (std::int32_t j = 1; j < i; ++j) {
                std::int32_t k = 0;
                se_ijfind(npairs, i, j, k);
                found += k;
            }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * n * (n - 1) / 2);
}
BENCHMARK(BM_pair_lookup)->Unit(benchmark::kMillisecond);

} // namespace
