// Ranking of the solvent residues of a variable QM region by distance to the fixed QM atoms:
// a 22-atom solute among n three-atom waters on a jittered grid, every atom of both as reference
// points (the default and the dearest choice), three waters taken.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/qmmm_vsolv_region.h"

namespace {

using kestro::qmmm_module::Qmmm_vsolv_type;

void BM_rank_nearest_solvent(benchmark::State& state) {
    const int waters = static_cast<int>(state.range(0));
    const int solute = 22;
    const int natom = solute + 3 * waters;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<double> x, mass;
    for (int a = 0; a < solute; ++a) {
        x.insert(x.end(), {jitter(rng) * 10, jitter(rng) * 10, jitter(rng) * 10});
        mass.push_back(12.0);
    }
    const int side = 1 + static_cast<int>(std::cbrt(waters));
    for (int w = 0; w < waters; ++w) {
        const double gx = 3.1 * (w % side - side / 2), gy = 3.1 * (w / side % side - side / 2),
                     gz = 3.1 * (w / (side * side) - side / 2);
        for (int a = 0; a < 3; ++a) {
            x.insert(x.end(), {gx + jitter(rng), gy + jitter(rng), gz + jitter(rng)});
            mass.push_back(a == 0 ? 16.0 : 1.008);
        }
    }
    Qmmm_vsolv_type v;
    v.fixed_nquant = solute;
    v.fixed_iqmatoms.allocate(solute);
    for (int i = 1; i <= solute; ++i)
        v.fixed_iqmatoms(i) = i;
    v.nsolv_res = waters;
    v.natom_solv_res = 3;
    v.solvent_pointers.allocate(waters);
    for (int w = 1; w <= waters; ++w)
        v.solvent_pointers(w) = solute + 3 * (w - 1) + 1;
    v.nearest_qm_solvent = 3;
    v.nearest_solvent_pointers.allocate(4);
    v.nearest_solvent_distances.allocate(4);
    std::vector<std::int32_t> residues;
    for (int a = 1; a <= natom + 1; ++a)
        if (a <= solute || (a - solute - 1) % 3 == 0)
            residues.push_back(a);
    for (auto _ : state) {
        kestro::qmmm_vsolv_module::rank_nearest_solvent(v, x, mass, {0, 0, 0}, residues);
        benchmark::DoNotOptimize(v.nearest_solvent_pointers.data());
    }
    state.SetItemsProcessed(state.iterations() * waters);
}
BENCHMARK(BM_rank_nearest_solvent)->Arg(732)->Arg(4000);

} // namespace
