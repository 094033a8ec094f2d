// The Gaussian-charge (long-range) integrals of one charge and their gradient, for water and a
// cube of 8 waters in 6-31G*: the operator terms and the energy gradient of one charge near the
// molecule, over every shell pair, with the density standing in for a converged one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/lri.h"
#include "zarku/src/modules/molecule.h"

namespace {

namespace mol = zarku::zarku_molspec_module;
namespace bas = zarku::zarku_basis_module;
namespace calc = zarku::zarku_calculated_module;

void set_up(int nside) {
    if (nside == 1)
        qm_bench::water_in_molecule_record();
    else
        qm_bench::water_cube_in_molecule_record(nside);
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
}

zarku::Gaussian_charge charge() {
    zarku::Gaussian_charge g;
    g.C = {2.1, -1.3, 3.0};
    g.zeta = 0.09; // beta = 0.3 / bohr
    g.Q = -0.834;
    return g;
}

void BM_lri_operator(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    zarku::Lri_pairs pairs;
    zarku::build_lri_pairs(pairs);
    zarku::Lri_work w;
    auto& q = calc::zarku_qm_struct;
    const zarku::Gaussian_charge g = charge();
    for (auto _ : state) {
        zarku::add_lri(pairs, g, 1e-12, q.o.view(), w);
        benchmark::DoNotOptimize(q.o.data());
    }
    state.counters["functions"] = bas::nbasis;
}
BENCHMARK(BM_lri_operator)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_lri_gradient(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    zarku::Lri_pairs pairs;
    zarku::build_lri_pairs(pairs);
    zarku::Lri_work w;
    auto& q = calc::zarku_qm_struct;
    const int n = bas::nbasis;
    std::vector<double> grad(3 * static_cast<std::size_t>(mol::natom), 0.0);
    double centre[3] = {0.0, 0.0, 0.0};
    const zarku::Gaussian_charge g = charge();
    for (auto _ : state) {
        zarku::add_lri_gradient(pairs, g, 1e-12, kestro::View2<const double>(q.dense.data(), n, n),
                                grad, centre, w);
        benchmark::DoNotOptimize(grad.data());
    }
    state.counters["functions"] = n;
}
BENCHMARK(BM_lri_gradient)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The primitive-pair data of every shell pair II <= JJ, once per geometry.
void BM_lri_pairs(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    zarku::Lri_pairs pairs;
    for (auto _ : state) {
        zarku::build_lri_pairs(pairs);
        benchmark::DoNotOptimize(pairs.list.zeta.data());
    }
}
BENCHMARK(BM_lri_pairs)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
