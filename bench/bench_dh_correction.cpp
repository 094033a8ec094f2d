// The dispersion and hydrogen-bond corrections of the -DH+ methods on a cluster of waters: the
// dispersion energy, and the two numerical gradients (6n energy evaluations each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "xjq/dh_correction_module.h"

namespace {

namespace dh = kestro::dh_correction_module;

// Builds a water cluster with its bond table and times three calls of the correction module on it.
// The benchmark argument is the number of waters along one side of the cube, so 2 means 8 waters
// or 24 atoms and 3 means 27 waters or 81 atoms. Geometry, elements and bonds are made outside the
// loop, while the small method record is rebuilt for each call.
struct Cluster {
    int n = 0;
    std::vector<double> x, bonds;
    std::vector<std::int32_t> z;
};

// Waters on a cubic grid of 2.9 A, each tilted differently, bonded within the molecule.
Cluster waters(int side) {
    Cluster c;
    c.n = 3 * side * side * side;
    // Dense n x n table, zero for atoms that are not bonded.
    c.bonds.assign(static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.n), 0.0);
    int k = 0;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int l = 0; l < side; ++l, k += 3) {
                // k is the index of the oxygen and grows by 3 per water, so the angle differs
                // between molecules: the second water has k = 3 and t = 1.11 rad.
                const double t = 0.37 * k;
                const double o[3] = {2.9 * i, 2.9 * j, 2.9 * l};
                c.x.insert(c.x.end(), {o[0], o[1], o[2]});
                c.x.insert(c.x.end(), {o[0] + 0.96 * std::cos(t), o[1] + 0.96 * std::sin(t), o[2]});
                c.x.insert(c.x.end(), {o[0] - 0.24 * std::cos(t), o[1], o[2] + 0.93});
                c.z.insert(c.z.end(), {8, 1, 1});
                for (int h : {k + 1, k + 2}) {
                    // Both entries are set to keep the table symmetric. For 24 atoms, k = 3 and h
                    // = 4 fill elements 4 * 24 + 3 = 99 and 3 * 24 + 4 = 76.
                    c.bonds[static_cast<std::size_t>(h) * c.n + k] = 1.0;
                    c.bonds[static_cast<std::size_t>(k) * c.n + h] = 1.0;
                }
            }
    return c;
}

dh::Method pm6_dh() {
    // The empty braces zero the remaining flags, so that just the two set below select the method.
    dh::Method m{};
    m.PM6 = 1;
    m.DISPERSION_HYDROGENPLUS = 1;
    return m;
}

void BM_DispersionEnergy(benchmark::State& state) {
    const Cluster c = waters(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double e = 0;
        dh::calc_d_correction(c.n, c.x, c.z, pm6_dh(), c.bonds, e);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_DispersionEnergy)->Arg(2)->Arg(3);

void BM_DispersionGradient(benchmark::State& state) {
    const Cluster c = waters(static_cast<int>(state.range(0)));
    std::vector<double> g(c.x.size());
    for (auto _ : state) {
        dh::calc_d_grad(c.n, c.x, c.z, pm6_dh(), c.bonds, g);
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_DispersionGradient)->Arg(2)->Arg(3);

void BM_HydrogenBondGradient(benchmark::State& state) {
    const Cluster c = waters(static_cast<int>(state.range(0)));
    std::vector<double> g(c.x.size());
    for (auto _ : state) {
        dh::calc_h_grad(c.n, c.x, c.z, pm6_dh(), c.bonds, g);
        benchmark::DoNotOptimize(g.data());
    }
}
BENCHMARK(BM_HydrogenBondGradient)->Arg(2)->Arg(3);

} // namespace
