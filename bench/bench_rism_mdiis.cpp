// One MDIIS advance of the default variant with five vectors on 2 x 64^3 reals, as a relaxation
// iteration runs it once the history is full. Reported per element (per_element, n for ns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "rism/mdiis.h"

namespace md = kestro::mdiis_c;

namespace {

void mdiis_advance(benchmark::State& state) {
    const std::int64_t np = 2 * 64 * 64 * 64;
    const std::int32_t nvec = 5;
    std::vector<double> x(static_cast<std::size_t>(np * nvec)), r(x.size());
    md::Mdiis m;
    // A restart factor that never triggers, so every advance runs the full step.
    md::mdiis_new(m, 2, 0.7, 0.0, 1e300);
    md::mdiis_resize(m, x.data(), r.data(), np, nvec);
    std::int64_t call = 0;
    auto fill_residual = [&] {
        double* w = r.data() + np * (md::mdiis_getworkvector(m) - 1);
        ++call;
        for (std::int64_t i = 0; i < np; ++i)
            w[i] = std::sin(0.001 * static_cast<double>(i) * static_cast<double>(call));
    };
    for (int warm = 0; warm < nvec + 1; ++warm) {
        fill_residual();
        double rms = 0.0;
        bool converged = false;
        md::mdiis_advance(m, rms, converged);
    }
    for (auto _ : state) {
        state.PauseTiming();
        fill_residual();
        state.ResumeTiming();
        double rms = 0.0;
        bool converged = false;
        md::mdiis_advance(m, rms, converged);
        benchmark::DoNotOptimize(rms);
    }
    md::mdiis_destroy(m);
    state.counters["per_element"] =
        benchmark::Counter(static_cast<double>(np), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(mdiis_advance)->Unit(benchmark::kMillisecond);
