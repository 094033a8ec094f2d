// The smear of one site's density into the electron map: every grid point gathers from the
// voxels within 2 Å. Reported per grid point (items = points).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_site_maps.h"

namespace {

void rism_electron_smear(benchmark::State& state) {
    namespace rc = kestro::rism3d_c;
    // Points per edge; at 0.5 A spacing, 64 points span 32 A.
    const auto n = static_cast<std::int32_t>(state.range(0));
    const bool periodic = state.range(1) != 0;
    kestro::rism3d_grid_c::Rism3d_grid grid;
    kestro::rism3d_grid_c::rism3d_grid_new(grid);
    // Only the periodic case has a unit cell. Its edges must equal n times the grid spacing given
    // to setgrid below, or cell and grid would disagree.
    if (periodic)
        kestro::rism3d_grid_c::rism3d_grid_setunitcelldimensions(
            grid, {n * 0.5, n * 0.5, n * 0.5, 90.0, 90.0, 90.0}, true);
    kestro::rism3d_fft_c::rism3d_fft_setgrid(grid, {n, n, n}, {0.5, 0.5, 0.5});
    std::vector<double> rdf(80);
    // A smooth radial decay from 1. The 80 samples at a step of 0.025 cover the 2 A reach.
    for (std::size_t i = 0; i < rdf.size(); ++i)
        rdf[i] = std::exp(-0.002 * static_cast<double>(i * i));
    // Needs the finished grid, and is built once outside the timing, so the loop measures the
    // gathering alone.
    const std::vector<rc::Electron_offset> offsets = rc::electron_neighbourhood(grid, rdf, 0.025);
    std::vector<double> source(static_cast<std::size_t>(grid.totalLocalPointsR));
    // The offset of 1 keeps the density between 0 and 0.06, never negative.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = 0.03 * (1.0 + std::sin(0.01 * static_cast<double>(i)));
    std::vector<double> out(source.size());
    const rc::Electron_smear in{source, {n, n, n}, periodic, 6.0, offsets};
    for (auto _ : state) {
        rc::smear_electrons(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * grid.totalLocalPointsR);
    state.counters["offsets"] = static_cast<double>(offsets.size());
}

} // namespace

BENCHMARK(rism_electron_smear)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond);
