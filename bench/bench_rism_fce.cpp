// Force-coordinate extrapolation estimates for a solute of `natom` atoms from a full basis of
// 20 samples, for each selector: the cost of one extrapolated force call.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "rism/rism_fce.h"

using namespace kestro;

namespace {

void bm_estimate(benchmark::State& state) {
    const auto trans = static_cast<std::int32_t>(state.range(0));
    const auto natom = static_cast<std::int32_t>(state.range(1));
    // Selectors 2, 5 and 6 get 5 here, while 0, 1 and 4 get 1.
    const std::int32_t ifreq = trans == 2 || trans >= 5 ? 5 : 1;
    fce_c::Fce o;
    // Only selector 4 runs with the short last argument of 6.0; the others get 9999.
    fce_c::fce_new_std(o, natom, 20, 20, 0, 0, trans, 0, ifreq, 0, 0.01, trans == 4 ? 6.0 : 9999.0);
    std::mt19937 g(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> base(3 * static_cast<std::size_t>(natom));
    for (double& v : base)
        v = 6.0 * u(g);
    std::vector<double> crd(base.size()), frc(base.size());
    // Twenty updates fill the basis to its size of 20. Each sample moves every coordinate of one
    // base geometry by at most 0.2, so the samples are close neighbours.
    for (int s = 0; s < 20; ++s) {
        for (std::size_t j = 0; j < base.size(); ++j) {
            crd[j] = base[j] + 0.2 * u(g);
            frc[j] = u(g);
        }
        fce_c::fce_update(o, frc, crd);
    }
    // This extra step belongs to selectors 1 to 3 and has to come after the samples are in.
    if (trans >= 1 && trans <= 3)
        fce_c::fce_transformi(o);
    std::int32_t iupdate = 0, idirom = 0;
    double netacc = 0.0;
    for (auto _ : state) {
        fce_c::fce_dispatch(o, frc, crd, netacc, iupdate, idirom);
        benchmark::DoNotOptimize(frc.data());
    }
    fce_c::fce_destroy(o);
}

} // namespace

// Six selectors times two solute sizes make 12 runs.
BENCHMARK(bm_estimate)
    ->ArgsProduct({{0, 1, 2, 4, 5, 6}, {22, 200}})
    ->ArgNames({"trans", "natom"})
    ->Unit(benchmark::kMicrosecond);
