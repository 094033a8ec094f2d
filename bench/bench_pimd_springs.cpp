// The ring-polymer springs of beads held in one process (the AMOEBA bead layout): every bead's
// springs, spring energy and virial-estimator terms on 192 and 3000 atoms per bead, 4 to 32
// beads; ns per atom-bead.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/methods/pimd_vars.h"
#include "kestro/sampling/pimd.h"

namespace {

namespace pv = kestro::pimd_vars;
namespace fpv = kestro::full_pimd_vars;

void BM_bead_springs(benchmark::State& state) {
    const auto natom = static_cast<std::int32_t>(state.range(0));
    const auto beads = static_cast<std::int32_t>(state.range(1));
    const std::int64_t n3 = 3 * std::int64_t{natom};
    kestro::run_options::mdr.temp0 = 300.0;
    pv::nbead = beads;
    pv::natomcl = natom;
    pv::itimass = 0;
    fpv::xall.release();
    fpv::xall.allocate(n3 * beads);
    std::vector<double> x(n3 * beads), f(x.size()), mass(natom, 16.0);
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = 10.0 * std::sin(0.37 * static_cast<double>(k));
    double espring = 0, evirial = 0, dvdl = 0;
    for (auto _ : state) {
        kestro::pimd_beads_spring_force(x.data(), f.data(), mass.data(), espring, evirial, dvdl);
        benchmark::DoNotOptimize(f.data());
        benchmark::DoNotOptimize(espring);
    }
    state.SetItemsProcessed(state.iterations() * natom * beads);
    fpv::xall.release();
    pv::x_centroid.release();
    pv::nbead = 1;
}

BENCHMARK(BM_bead_springs)->ArgsProduct({{192, 3000}, {4, 16, 32}});

} // namespace
