// The CHARMM Urey-Bradley and improper kernels and the CMAP term kernel over chains of atoms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/core/am_val_geom_torsion.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/cmap_grid.h"

namespace {

using namespace kestro;

// A zig-zag chain of n atoms: no three consecutive atoms on a line.
std::vector<double> chain(int n) {
    // A fixed seed keeps the geometry identical between runs.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    std::vector<double> x;
    for (int i = 0; i < n; ++i) {
        x.push_back(1.3 * i + jitter(rng));
        // y alternates with every atom and z with every second one: atoms 0 to 3 get y = 0, 1.1,
        // 0, 1.1 and z = 0, 0, 0.9, 0.9 before jitter, so the chain is not planar either.
        x.push_back((i % 2) * 1.1 + jitter(rng));
        x.push_back(((i / 2) % 2) * 0.9 + jitter(rng));
    }
    return x;
}

void urey_bradley(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = chain(n);
    std::vector<charmm_mod::Chm_ang_ub_struct> terms;
    // Atom numbers count from 1 and the ends are two apart, so n = 1000 gives 998 terms.
    for (int i = 1; i + 2 <= n; ++i)
        terms.push_back({i, i + 2, 2.2, 30.0});
    std::vector<double> f(x.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(charmm_mod::urey_bradley_energy(terms, x.data(), f.data()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(terms.size()));
}
BENCHMARK(urey_bradley)->Arg(1000)->Arg(20000);

void impropers(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = chain(n);
    std::vector<charmm_mod::Chm_imp_struct> terms;
    // Four consecutive atoms per term: n = 1000 gives 997.
    for (int i = 1; i + 3 <= n; ++i)
        terms.push_back({i, i + 1, i + 2, i + 3, 20.0, 0.5});
    std::vector<double> f(x.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(charmm_mod::improper_energy(terms, x.data(), f.data()));
    state.SetItemsProcessed(state.iterations() * static_cast<long>(terms.size()));
}
BENCHMARK(impropers)->Arg(1000)->Arg(20000);

void cmap_terms(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = chain(n);
    ff11_mod::Cmapparameter t;
    // Resolution and spacing must agree: 24 * 15 = 360 degrees, one full turn.
    t.resolution = 24;
    t.grid_spacing = 15;
    // a varies fastest, so node (a, b) is element 24 * b + a. The factors make the surface nearly
    // periodic: 24 * 0.26 is about one turn and 24 * 0.52 about two.
    for (int b = 0; b < 24; ++b)
        for (int a = 0; a < 24; ++a)
            t.grid.push_back(std::cos(b * 0.26) + 0.5 * std::sin(a * 0.52));
    std::vector<ff11_mod::Cmapparameter> types{t};
    // Needs the filled grid and must run before cmap_energy; it works on the copy in types, not on
    // t.
    ff11_mod::generate_cmap_derivatives(types);
    std::vector<std::int32_t> index;
    // Records of six: five consecutive atoms, then the map type, where 1 means the first element
    // of types.
    for (int i = 1; i + 4 <= n; ++i)
        index.insert(index.end(), {i, i + 1, i + 2, i + 3, i + 4, 1});
    const auto count = static_cast<std::int32_t>(index.size() / 6);
    std::vector<double> f(x.size());
    for (auto _ : state) {
        double e = 0;
        ff11_mod::cmap_energy(types, index, count, x.data(), f.data(), e, am_val_geom_torsion,
                              "bench");
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(cmap_terms)->Arg(1000)->Arg(20000);

} // namespace
