// The excluded pairs' share of the Ewald sum on the large water box: 21480 TIP3P atoms, each
// water's three pairs, the Ewald coefficient of the default tolerance and the cubic erfc table,
// on 1 to 8 threads with the best vector target, and on one thread with each target in turn
// (and the analytic switch, the one-by-one road, for scale). Reported per pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/vector_targets.h"
#include "bench/water_box.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ewald_force.h"
#include "lib/threads.h"

namespace {

namespace ew = kestro::ewald;

constexpr double cut = 8.0, ew_coeff = 0.348639, density = 5000.0;

struct Water_pairs {
    bool ok = false;
    std::vector<double> crd, charge, cubic, scratch;
    std::vector<std::int32_t> first, second;
    std::int32_t knots = 0;
};

const Water_pairs& water_pairs() {
    static const Water_pairs w = [] {
        Water_pairs s;
        const auto& box = kestro_bench::water_box();
        if (!box.ok)
            return s;
        s.crd = box.crd;
        s.charge = box.charge;
        for (int o = 1; o + 2 <= box.natom(); o += 3) {
            s.first.insert(s.first.end(), {o, o, o + 1});
            s.second.insert(s.second.end(), {o + 1, o + 2, o + 2});
        }
        const int m = static_cast<int>(ew_coeff * density * cut * 1.5);
        s.knots = m;
        s.cubic.assign(4 * static_cast<std::size_t>(m), 0.0);
        s.scratch.assign(static_cast<std::size_t>(m), 0.0);
        ew::fill_eed_table(density, m, s.cubic, s.scratch, {}, 1, 1);
        s.ok = true;
        return s;
    }();
    return w;
}

void run(benchmark::State& state, std::int32_t eedmeth) {
    const Water_pairs& w = water_pairs();
    if (!w.ok) {
        state.SkipWithError("water box not found");
        return;
    }
    std::vector<double> f(w.crd.size());
    double energy = 0, virial[9] = {};
    const ew::Adjust_tables t{eedmeth, 1, density, w.cubic.data(), nullptr, w.knots};
    const auto count = static_cast<std::int32_t>(w.first.size());
    for (auto _ : state) {
        ew::nb_adjust(w.charge.data(), energy, w.crd.data(), w.first.data(), w.second.data(), count,
                      ew_coeff, t, f.data(), virial);
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["ns_per_pair"] = benchmark::Counter(
        static_cast<double>(count) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Argument: threads.
void BM_excluded_pairs_threads(benchmark::State& state) {
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    run(state, 1);
    state.counters["threads"] = static_cast<double>(state.range(0));
    kestro::threads::set_count(1);
}
BENCHMARK(BM_excluded_pairs_threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// Argument: the vector target's index among the supported ones, best first.
void BM_excluded_pairs_target(benchmark::State& state) {
    kestro::threads::set_count(1);
    const kestro_bench::Forced_target target(state, state.range(0));
    if (target.ok())
        run(state, 1);
}
BENCHMARK(BM_excluded_pairs_target)->DenseRange(0, 3);

void BM_excluded_pairs_analytic(benchmark::State& state) {
    kestro::threads::set_count(1);
    run(state, 3);
}
BENCHMARK(BM_excluded_pairs_analytic);

} // namespace
