// One L-BFGS step of the optimiser for 3000 variables with a full history of 50 pairs (the
// default memory), on a diagonal quadratic.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_lbfgs.h"

namespace {

void BM_lbfgs_step(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    zarku::vnt_global::printl = 0;
    zarku::lbfgs_module::lbfgs_reset();
    zarku::vnt_lbfgs_init(n, 50);
    std::vector<double> x(n, 1.0), g(n), s(n);
    auto gradient = [&] {
        for (int i = 0; i < n; ++i)
            g[i] = (1.0 + (i % 17)) * x[i];
    };
    for (int k = 0; k < 60; ++k) {
        gradient();
        zarku::vnt_lbfgs_step(x, g, s);
        for (int i = 0; i < n; ++i)
            x[i] += s[i];
    }
    gradient();
    for (auto _ : state) {
        zarku::vnt_lbfgs_step(x, g, s);
        benchmark::DoNotOptimize(s.data());
    }
    zarku::lbfgs_module::lbfgs_reset();
}
BENCHMARK(BM_lbfgs_step)->Arg(3000);

} // namespace
