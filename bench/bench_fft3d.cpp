// Real-to-complex 3-D FFT of the reciprocal-sum grid: one transform to the half-spectrum and
// back, as every particle-mesh energy evaluation runs it.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/ewald/ew_fft.h"

namespace {

void fft_pair(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    int d1, d2, d3, ntab, nwork, sztab, szwork;
    kestro::ewald::get_fftdims(n, n, n, d1, d2, d3, ntab, nwork, sztab, szwork);
    std::vector<double> q(2L * d1 * d2 * d3), table(sztab), work(szwork), tmpy(2 * d1), alpha(n),
        beta(n);
    kestro::ewald::fft_setup(q.data(), table.data(), work.data(), n, n, n, d1, d2);
    for (std::size_t i = 0; i < q.size(); ++i)
        q[i] = 1e-3 * static_cast<double>(i % 997);
    const double scale = 1.0 / (static_cast<double>(n) * n * n);
    for (auto _ : state) {
        kestro::ewald::fft_backrc(q.data(), table.data(), work.data(), n, n, n, d1, d2, tmpy.data(),
                                  alpha.data(), beta.data());
        kestro::ewald::fft_forwardrc(q.data(), table.data(), work.data(), n, n, n, d1, d2,
                                     tmpy.data(), alpha.data(), beta.data());
        // Keep the values bounded across iterations.
        q[0] *= scale;
        benchmark::DoNotOptimize(q.data());
    }
    state.SetItemsProcessed(state.iterations() * n * n * n);
}

} // namespace

BENCHMARK(fft_pair)->Arg(48)->Arg(64)->Arg(96)->Unit(benchmark::kMicrosecond);
