// The kernel correction's per-step evaluation: features of the current configuration, one
// kernel value per training snapshot, the weighted energy and the forces on the dihedral atoms.
#include "tovk/kernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void BM_tovk_point_ene(benchmark::State& state) {
    const int n_train = static_cast<int>(state.range(0)), n_dh = static_cast<int>(state.range(1));
    // Dihedral i spans atoms i to i + 3, so neighbouring dihedrals share three atoms and 8
    // dihedrals need 11 atoms.
    const int natom = n_dh + 3;
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0, 0.3);
    // A jittered zigzag along x; each call draws further from rng, so the training snapshots and
    // the evaluated configuration all differ, yet repeat from run to run through the fixed seed.
    auto chain = [&] {
        std::vector<double> c;
        for (int i = 0; i < natom; ++i)
            c.insert(c.end(), {1.25 * i + g(rng), (i % 2 ? 0.8 : -0.8) + g(rng), g(rng)});
        return c;
    };
    std::vector<int> dh;
    for (int i = 0; i < n_dh; ++i)
        dh.insert(dh.end(), {i, i + 1, i + 2, i + 3});
    // Two features per dihedral, snapshot after snapshot: with 8 dihedrals, snapshot 3 starts at
    // element 48.
    std::vector<double> train(2 * static_cast<std::size_t>(n_dh) * n_train), w(n_train, 1.0),
        de(n_train);
    for (int i = 0; i < n_train; ++i) {
        const std::vector<double> c = chain();
        tovk::measure_dof_host(&train[2 * static_cast<std::size_t>(n_dh) * i], dh.data(), c.data(),
                               n_dh);
        de[i] = g(rng);
    }
    const std::vector<double> crd = chain();
    std::vector<double> frc(crd.size());
    // The width grows with the square root of the feature count: 0.4 for 8 dihedrals, about 0.89
    // for 40.
    const double sigma2 = 0.1 * std::sqrt(2.0 * n_dh);
    for (auto _ : state) {
        double dvdl = 0;
        benchmark::DoNotOptimize(tovk::point_ene_host(train.data(), w.data(), nullptr, &dvdl,
                                                      de.data(), dh.data(), sigma2, crd.data(),
                                                      frc.data(), n_dh, n_train, "test_Ext"));
    }
    // An item is one training snapshot, so the reported rate compares across training-set sizes.
    state.SetItemsProcessed(state.iterations() * n_train);
}
BENCHMARK(BM_tovk_point_ene)->Args({1000, 8})->Args({10000, 8})->Args({10000, 40});

} // namespace
