// The check of new positions that every set_positions call makes (finite coordinates, no two
// atoms at one point), on the large water box's 21480 atoms, on 1 to 8 threads.
#include <benchmark/benchmark.h>

#include <array>

#include "kestro/core/value_checks.h"
#include "lib/threads.h"
#include "water_box.h"

namespace {

void BM_positions_usable(benchmark::State& state) {
    const auto& box = kestro_bench::water_box();
    if (!box.ok) {
        state.SkipWithError("water box not found");
        return;
    }
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const bool ok = kestro::value_checks::positions_usable(6, box.crd, box.natom());
        benchmark::DoNotOptimize(ok);
    }
    state.counters["atoms"] = box.natom();
    state.counters["threads"] = kestro::threads::count();
    kestro::threads::set_count(1);
}
BENCHMARK(BM_positions_usable)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

namespace {

// The periodic check of set_positions in the water box's cubic cell: finite, no two atoms at one
// point or on images of one point.
void BM_cell_positions_usable(benchmark::State& state) {
    const auto& box = kestro_bench::water_box();
    if (!box.ok) {
        state.SkipWithError("water box not found");
        return;
    }
    const double side = kestro_bench::water_box_side;
    const std::array<double, 9> recip{1 / side, 0, 0, 0, 1 / side, 0, 0, 0, 1 / side};
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const bool ok = kestro::value_checks::positions_usable(6, box.crd, box.natom(), recip);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["atoms"] = box.natom();
    state.counters["threads"] = kestro::threads::count();
    kestro::threads::set_count(1);
}
BENCHMARK(BM_cell_positions_usable)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
