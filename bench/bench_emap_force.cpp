// The density-map restraint: one body of n atoms in a 64^3 map, with forces and energy only.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/restraints/emap_force.h"
#include "kestro/restraints/emap_records.h"

namespace {

using namespace kestro::emap;

// Times the map restraint through its global state. make() replaces the contents of emaps and
// emrigs with one random map and one rigid body holding all n atoms, and returns the positions,
// masses and forces that the calls take as arrays. It must run before emapforce, which gets no map
// or body as an argument; rigideng is handed the body directly.
struct Setup {
    std::vector<double> x, mass, f;
};

Setup make(int n) {
    Emapobject m;
    m.lx = m.ly = m.lz = 64;
    // With 0.7 spacing, 64 points from index -32 span -22.4 to 21.7, wider than the atom range of
    // -18 to 18 before rotation.
    m.mx = m.my = m.mz = -32;
    m.dx = m.dy = m.dz = 0.7;
    m.rdata.resize(64 * 64 * 64);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> val(0.0f, 1.0f);
    for (float& v : m.rdata)
        v = val(gen);
    // Runs on the filled map and before emaps takes its copy.
    mapstat(m);
    emaps.assign(1, m);
    border = 6;
    Setup s;
    std::uniform_real_distribution<double> pos(-18.0, 18.0);
    s.x.resize(3 * static_cast<std::size_t>(n));
    for (double& v : s.x)
        v = pos(gen);
    s.mass.assign(static_cast<std::size_t>(n), 12.0);
    s.f.assign(s.x.size(), 0.0);
    Emaprigid b;
    // Map and atom numbers count from 1, unlike the vectors that hold them.
    b.id = b.mapid = 1;
    b.natc = n;
    b.mass = 12.0 * n;
    for (int i = 1; i <= n; ++i)
        b.idxatom.push_back(i);
    // A turn of 0.3 rad about z, so the body is not aligned with the grid axes.
    b.rot = {std::cos(0.3), std::sin(0.3), 0, -std::sin(0.3), std::cos(0.3), 0, 0, 0, 1};
    emrigs.assign(1, b);
    nrigid = 1;
    return s;
}

void BM_emapforce(benchmark::State& state) {
    Setup s = make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double e = 0;
        emapforce(static_cast<int>(s.mass.size()), e, s.mass.data(), s.x.data(), s.f.data());
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_emapforce)->Arg(1000)->Arg(10000);

void BM_rigideng(benchmark::State& state) {
    Setup s = make(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double e = 0, sum = 0;
        rigideng(static_cast<int>(s.mass.size()), e, sum, s.mass.data(), s.x.data(), emrigs[0]);
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_rigideng)->Arg(1000)->Arg(10000);

} // namespace
