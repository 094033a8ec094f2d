// The QM-MM exchange-repulsion and dispersion pair energy with its charge derivatives, and its
// position gradient, over a range of distances (one call per QM-MM pair and step).
#include <benchmark/benchmark.h>

#include "xjq/opnq_pair.h"

namespace {

const kestro::Opnq_atom qm = {-0.4, 1.3, 2.1, 0.35, 5.2, 0.45, 16.0, 0.55, 3.15, 6.0};
const kestro::Opnq_atom mm = {0.25, 0.9, 1.6, 0.3, 3.1, 0.3, 0.0, 0.0, 2.5, 4.0};

void BM_OpnqPairEnergy(benchmark::State& state) {
    for (auto _ : state)
        for (int k = 0; k < 256; ++k) {
            double e = 0, da = 0, db = 0;
            kestro::evdwmod::vdw_ij(qm, mm, 3.0 + 0.05 * k, e, da, db);
            benchmark::DoNotOptimize(e + da + db);
        }
}
BENCHMARK(BM_OpnqPairEnergy);

void BM_OpnqPairGradient(benchmark::State& state) {
    const kestro::Point3 a = {0, 0, 0};
    for (auto _ : state)
        for (int k = 0; k < 256; ++k) {
            kestro::Point3 g{};
            kestro::evdwmod::vdw_ij_dri(qm, mm, a, {3.0 + 0.05 * k, 0.4, -0.2}, g);
            benchmark::DoNotOptimize(g[0]);
        }
}
BENCHMARK(BM_OpnqPairGradient);

} // namespace
