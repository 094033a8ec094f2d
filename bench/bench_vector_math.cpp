// Element-wise reciprocal, square roots, exponential, logarithm, cosine and tanh over
// per-atom-sized arrays, on each vector target, beside the C library's loop for the
// transcendental ones; and the series exponential of the pair kernels, on vectors on each target
// and as the scalar function.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "bench/bench_vector_math.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "kestro/core/vector_math-inl.h"

HWY_BEFORE_NAMESPACE();
namespace bench_vector_math::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// y = e^x by the vector series; n a multiple of every target's width.
void ExpSeriesV(std::int32_t n, const double* x, double* y) {
    const hn::ScalableTag<double> d;
    for (std::int32_t i = 0; i < n; i += static_cast<std::int32_t>(hn::Lanes(d)))
        hn::StoreU(kestro::HWY_NAMESPACE::exp_series_v(d, hn::LoadU(d, x + i)), d, y + i);
}

} // namespace bench_vector_math::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/vector_targets.h"
#include "kestro/core/vector_math.h"

namespace bench_vector_math {
HWY_EXPORT(ExpSeriesV);
void exp_series_v(std::int32_t n, const double* x, double* y) {
    HWY_DYNAMIC_DISPATCH(ExpSeriesV)(n, x, y);
}
void exp_series(std::int32_t n, const double* x, double* y) {
    for (std::int32_t i = 0; i < n; ++i)
        y[i] = kestro::exp_series(x[i]);
}
} // namespace bench_vector_math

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
BENCHMARK(run_target<bench_vector_math::exp_series_v>)->ArgsProduct({{100000}, {0, 1, 2, 3}});
BENCHMARK(run<bench_vector_math::exp_series>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::exp(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::log(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::cos(v); }>>)->Arg(100000);
BENCHMARK(run<lib<+[](double v) { return std::tanh(v); }>>)->Arg(100000);
#endif
