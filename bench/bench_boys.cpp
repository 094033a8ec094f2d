// The Boys function over the arguments and orders of the integral code: one sweep of arguments
// drawn uniformly from an interval per iteration, for the top orders of s, p, d and derivative
// classes; [0, 50) mixes the table and the asymptote as the integrals do.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zarku/src/subs/boys.h"

namespace {

std::vector<double> arguments(double lo, double hi) {
    std::mt19937_64 gen(2024);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> t(4096);
    for (double& x : t)
        x = u(gen);
    return t;
}

// Arguments in [range(1)/10, range(2)/10), top order range(0).
void BM_fmt(benchmark::State& state) {
    const int M = static_cast<int>(state.range(0));
    const std::vector<double> t =
        arguments(static_cast<double>(state.range(1)) / 10.0, state.range(2) / 10.0);
    double f[zarku::boys_table_order + 1];
    for (auto _ : state) {
        for (double x : t) {
            zarku::fmt(M, x, f);
            benchmark::DoNotOptimize(f);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(t.size()));
}
BENCHMARK(BM_fmt)
    ->ArgsProduct({{0, 4, 8, 10, 16}, {0}, {500}})
    ->Args({4, 0, 1})      // grid points 0 and 1 only
    ->Args({4, 1, 50})     // a few grid rows
    ->Args({4, 50, 330})   // most of the table
    ->Args({4, 330, 360})  // table and asymptote across their border
    ->Args({4, 360, 500}); // asymptote

} // namespace
