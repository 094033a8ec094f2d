// Element-wise reciprocal, square roots, exponential, logarithm, cosine and tanh over
// per-atom-sized arrays, on each vector target, beside the C library's loop for the
// transcendental ones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/vector_targets.h"
#include "kestro/core/vector_math.h"

namespace {

template <void (*F)(std::int32_t, const double*, double*)> void run(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<double> x(n), y(n);
    for (std::int32_t i = 0; i < n; ++i)
        x[i] = 0.5 + 1e-3 * i;
    for (auto _ : state) {
        F(n, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// run for n = range(0) on the vector target of index range(1).
template <void (*F)(std::int32_t, const double*, double*)>
void run_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(1));
    if (target.ok())
        run<F>(state);
}

// The C library's function element by element, for comparison.
template <double (*F)(double)> void lib(std::int32_t n, const double* x, double* y) {
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = F(x[i]);
}

} // namespace

BENCHMARK(run<kestro::vdinv>)->Arg(1000)->Arg(100000);
BENCHMARK(run<kestro::vdsqrt>)->Arg(1000)->Arg(100000);
BENCHMARK(run<kestro::vdinvsqrt>)->Arg(1000)->Arg(100000);
BENCHMARK(run<kestro::vdexp>)->Arg(1000)->Arg(100000);
BENCHMARK(run_target<kestro::vdinvsqrt>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run_target<kestro::vdexp>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run_target<kestro::vdln>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run_target<kestro::vdcos>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run_target<kestro::vdtanh>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run<lib<+[](double v) { return std::exp(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::log(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::cos(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::tanh(v); }>>)->Arg(100000);
