// The gridded bias of adaptively biased MD on each force call: value and gradient at a point,
// and one hill, over grids of one to four dimensions (4^n stencil nodes).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/sampling/nfe_umbrella.h"

namespace {

using namespace kestro::nfe_umbrella;

// Builds an n-dimensional test grid. The seed is fixed, so each call for a given n gives the same
// coefficients. The random fill has to follow umbrella_init, because it runs over u.coeffs as that
// call leaves it.
Umbrella_t grid(std::int32_t n) {
    Umbrella_t u;
    const std::array<std::int32_t, 4> e{41, 36, 24, 20};
    // The second dimension is an angle: 36 nodes at 0.1745 span 6.282, about one full turn from
    // -3.14159, in step with its periodic flag.
    const std::array<double, 4> origin{0.0, -3.14159, 0.0, 1.0}, spacing{0.25, 0.1745, 0.5, 0.2};
    const std::array<bool, 4> periodic{false, true, false, true};
    umbrella_init(u, n, e, origin, spacing, periodic);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> c(-1, 1);
    for (double& v : u.coeffs)
        v = c(rng);
    return u;
}

std::vector<std::array<double, 4>> points(const Umbrella_t& u) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> s(0, 1);
    std::vector<std::array<double, 4>> p(256);
    // Each coordinate lies between the first and last node: 41 nodes at 0.25 from 0 give 0 to 10.
    for (auto& x : p)
        for (std::size_t d = 0; d < 4; ++d)
            x[d] = u.origin[d] + s(rng) * (u.extents[d] - 1) * u.spacing[d];
    return p;
}

void BM_umbrella_eval_vdv(benchmark::State& state) {
    const Umbrella_t u = grid(static_cast<std::int32_t>(state.range(0)));
    const auto p = points(u);
    std::size_t k = 0;
    std::array<double, 4> g{};
    for (auto _ : state) {
        double v = 0;
        // Cycling through the 256 points keeps the calls from repeating one stencil.
        umbrella_eval_vdv(u, p[k++ % p.size()], v, g);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(g);
    }
}

void BM_umbrella_hill(benchmark::State& state) {
    // Not const, and not rebuilt between iterations: successive hills go into the same grid.
    Umbrella_t u = grid(static_cast<std::int32_t>(state.range(0)));
    const auto p = points(u);
    std::size_t k = 0;
    for (auto _ : state) {
        umbrella_hill(u, p[k++ % p.size()], 0.002);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_umbrella_eval_vdv)->DenseRange(1, 4);
BENCHMARK(BM_umbrella_hill)->DenseRange(1, 4);

} // namespace
