// One full PME energy and force evaluation of the large water box (cut 8 A, default grid and
// tolerance) through the library interface, with the positions moved slightly between calls.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/water_box.h"
#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/core/state.h"

namespace {

// Sets the library up once from the topology and the box coordinates, then times
// ext_energy_forces_ alone, since moving the atoms and handing over the positions happen with the
// clock paused. The entry points share library state, so set-up has to come first and clean-up
// last.
void BM_pme_full_water_box(benchmark::State& state) {
    const auto& w = kestro_bench::water_box();
    if (!w.ok) {
        state.SkipWithError("water box coordinates not found");
        return;
    }
    kestro::kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    std::string name = std::string(KESTRO_TEST_DATA) + "/water_box_large/system.top";
    name.resize(256, ' ');
    const double s = kestro_bench::water_box_side;
    const double box[6] = {s, s, s, 90.0, 90.0, 90.0};
    // Starts non-zero, so a set-up that returned without writing it would count as failed.
    std::int32_t ierr = 1;
    ext_kestro_setup_(name.c_str(), w.crd.data(), box, &in, nullptr, &ierr);
    if (ierr != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> x = w.crd, f(x.size());
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jiggle(-0.002, 0.002);
    kestro::state::Potential_energy_rec pot;
    for (auto _ : state) {
        state.PauseTiming();
        // Displaces from the stored coordinates, not from the last x, so no atom drifts more than
        // 0.002 A per axis however many iterations run.
        for (std::size_t k = 0; k < x.size(); ++k)
            x[k] = w.crd[k] + jiggle(rng);
        ext_set_positions_(x.data());
        state.ResumeTiming();
        ext_energy_forces_(&pot, f.data());
        benchmark::DoNotOptimize(pot.tot);
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["atoms"] = w.natom();
    ext_kestro_cleanup_();
}
BENCHMARK(BM_pme_full_water_box)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace
