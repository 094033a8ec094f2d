// The quaternion fit of the collective variables on fitted structures: the largest eigenpair of
// the key matrix (the RMSD variables), all four by Jacobi rotations with the perturbation force
// (the orientation variables), over groups of 10 to 10000 atoms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/sampling/nfe_cv_orientation.h"
#include "kestro/sampling/nfe_rmsd.h"

namespace {

using namespace kestro;

struct Group {
    std::vector<std::int32_t> atoms;
    std::vector<double> w, x1, x2;
    explicit Group(std::size_t n) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> u(-5, 5);
        for (std::size_t k = 0; k < n; ++k) {
            atoms.push_back(static_cast<std::int32_t>(k + 1));
            w.push_back(1 + static_cast<double>(k % 4));
            for (int d = 0; d < 3; ++d) {
                x1.push_back(u(rng));
                // A turn about z with some noise.
                x2.push_back(0);
            }
            x2[3 * k] = 0.8 * x1[3 * k] - 0.6 * x1[3 * k + 1] + 0.1 * u(rng);
            x2[3 * k + 1] = 0.6 * x1[3 * k] + 0.8 * x1[3 * k + 1] + 0.1 * u(rng);
            x2[3 * k + 2] = x1[3 * k + 2] + 0.1 * u(rng);
        }
    }
};

void BM_rmsd_q(benchmark::State& state) {
    const Group g(static_cast<std::size_t>(state.range(0)));
    const auto n = static_cast<std::int32_t>(g.w.size());
    for (auto _ : state) {
        double lambda = 0;
        nfe_rmsd::Quaternion q;
        nfe_rmsd::rmsd_q(n, g.w, g.x1, g.x2, lambda, q);
        benchmark::DoNotOptimize(q);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_orientation_value_and_force(benchmark::State& state) {
    const Group g(static_cast<std::size_t>(state.range(0)));
    const auto n = static_cast<std::int32_t>(g.w.size());
    std::vector<double> f(g.x1.size(), 0.0);
    for (auto _ : state) {
        std::array<double, 4> lambda;
        nfe_rmsd::Mat4 Q;
        nfe_rmsd::orientation_q(n, g.w, g.x1, g.x2, lambda, Q);
        nfe_cv_orientation::add_force(21, 1.0, lambda, Q, g.atoms, g.w, g.x1, {0, 0, 1}, f);
        benchmark::DoNotOptimize(f.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_rmsd_q)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_orientation_value_and_force)->RangeMultiplier(10)->Range(10, 10000);

} // namespace
