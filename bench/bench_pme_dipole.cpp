// The dipole particle-mesh reciprocal sum on the large water box (21480 TIP3P charges, cubic
// 61 A, 64^3 grid, order 4) with a dipole of 0.1 e A on every atom, next to the charge sum on the
// same grid; "ns_per_point" is the time of one sum per grid point.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench/pme_grid.h"
#include "bench/water_box.h"
#include "kestro/ewald/ew_dipole_recip.h"

namespace {

using kestro_bench::Water_box;
using kestro_bench::water_box;

constexpr double box = kestro_bench::water_box_side;
constexpr double ew_coeff = 0.348639;

void pme_dipole_water_box(benchmark::State& state) {
    const Water_box& w = water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    const int n = 64, order = 4, natom = static_cast<int>(w.charge.size());
    const kestro_bench::Cubic_pme_grid tables(n, order);
    const kestro::ew_recip::Grid& grid = tables.grid;
    const double recip[9] = {1 / box, 0, 0, 0, 1 / box, 0, 0, 0, 1 / box};
    kestro::ew_recip::Workspace ws;
    std::vector<double> dipole(3L * natom), frc(3L * natom), field(3L * natom);
    for (int i = 0; i < natom; ++i)
        dipole[3 * i + i % 3] = 0.1 * 18.2223;
    std::array<double, 9> virial{};
    double energy = 0, frcx[3] = {};
    for (auto _ : state) {
        std::fill(frc.begin(), frc.end(), 0.0);
        std::fill(field.begin(), field.end(), 0.0);
        kestro::ew_dipole_recip::pme_dipole_recip_sum(
            natom, w.crd.data(), w.charge.data(), dipole.data(), recip, box * box * box, ew_coeff,
            grid, ws, energy, virial.data(), frc.data(), field.data(), frcx);
        benchmark::DoNotOptimize(frc.data());
    }
    state.counters["energy"] = energy;
    state.counters["ns_per_point"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n * n * n * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * natom);
}

} // namespace

BENCHMARK(pme_dipole_water_box)->Unit(benchmark::kMillisecond);
