// The solver's in-place real 3-D FFT: forward then backward of every site column, as one
// relaxation step runs it. Reported per grid point and column (items = points x columns).
#include <benchmark/benchmark.h>

#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/safemem.h"

namespace {

void rism_fft_pair(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto columns = static_cast<std::int32_t>(state.range(1));
    kestro::rism3d_grid_c::Rism3d_grid grid;
    kestro::rism3d_grid_c::rism3d_grid_new(grid);
    kestro::rism3d_fft_c::rism3d_fft_setgrid(grid, {n, n, n}, {0.5, 0.5, 0.5});
    kestro::safemem::Tracked2<double> a;
    a = kestro::safemem::safemem_realloc_2d_real(a, grid.totalLocalPointsK, columns, false, true);
    kestro::rism3d_fft_c::Rism3d_fft fft;
    kestro::rism3d_fft_c::rism3d_fft_new(fft, FFTW_MEASURE, 1, true, grid, a.flat(), a.flat());
    const auto values = a.flat();
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 1e-3 * static_cast<double>(i % 997);
    for (auto _ : state) {
        kestro::rism3d_fft_c::rism3d_fft_fwd(fft, values);
        kestro::rism3d_fft_c::rism3d_fft_bwd(fft, values);
        benchmark::DoNotOptimize(values.data());
    }
    const double items = static_cast<double>(grid.totalGlobalPointsR) * columns;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
    // Seconds per grid point and column (shown with its prefix, n for ns).
    state.counters["per_point_column"] = benchmark::Counter(
        items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(rism_fft_pair)->Args({64, 8})->Args({128, 8})->Unit(benchmark::kMillisecond);
