// The closure step of one relaxation iteration on one site column: g from (h, u, c), and the
// temperature-derivative step. Reported per grid point (per_point, n for ns).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "rism/rism3d_closure_kernels.h"

namespace ck = kestro::rism3d_closure_kernels;

namespace {

struct Columns {
    std::vector<double> h, u, c, g, hT, cT;
    explicit Columns(std::size_t n) : h(n), u(n), c(n), g(n), hT(n), cT(n) {
        std::mt19937_64 rng(3);
        // About a third of the points with t >= 0, as in a solvation shell.
        std::uniform_real_distribution<double> t(-20.0, 10.0), small(-1.0, 1.0);
        for (std::size_t i = 0; i < n; ++i) {
            u[i] = small(rng);
            c[i] = small(rng);
            h[i] = t(rng) + u[i] + c[i];
            hT[i] = small(rng);
            cT[i] = small(rng);
        }
        ck::hnc_guv(g, {h, u, c});
    }
};

template <class Step> void run(benchmark::State& state, Step step) {
    const auto n = static_cast<std::size_t>(state.range(0));
    Columns col(n);
    std::vector<double> out(n);
    for (auto _ : state) {
        step(col, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_point"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void kh(benchmark::State& s) {
    run(s, [](Columns& c, std::vector<double>& g) { ck::kh_guv(g, {c.h, c.u, c.c}); });
}
void hnc(benchmark::State& s) {
    run(s, [](Columns& c, std::vector<double>& g) { ck::hnc_guv(g, {c.h, c.u, c.c}); });
}
void pse3(benchmark::State& s) {
    run(s, [](Columns& c, std::vector<double>& g) { ck::psen_guv(3, g, {c.h, c.u, c.c}); });
}
void kh_dt(benchmark::State& s) {
    run(s, [](Columns& c, std::vector<double>& g) { ck::kh_guv_dt(g, {c.hT, c.cT, c.u, c.g}); });
}
void pse3_dt(benchmark::State& s) {
    run(s, [](Columns& c, std::vector<double>& g) {
        ck::psen_guv_dt(3, g, {c.hT, c.cT, c.u, c.g}, {c.h, c.u, c.c});
    });
}

} // namespace

BENCHMARK(kh)->Arg(64 * 64 * 64);
BENCHMARK(hnc)->Arg(64 * 64 * 64);
BENCHMARK(pse3)->Arg(64 * 64 * 64);
BENCHMARK(kh_dt)->Arg(64 * 64 * 64);
BENCHMARK(pse3_dt)->Arg(64 * 64 * 64);
