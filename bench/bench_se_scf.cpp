// One SEBOMD SCF of the 582-atom villin headpiece under PM3 by divide and conquer (one-residue
// cores, 4 Å buffers): milliseconds per SCF iteration, and microseconds per subsystem
// diagonalisation (one diagonalisation step over every subsystem, with its density assembly).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/terms/tests/test_gb_system.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro::sebomd;

bool prepare() {
    testing::Scf_options o;
    o.method = 2;
    o.ncore = 1;
    o.dbuff1 = 4.0;
    o.dpmax = 1e-6;
    double q = 0;
    for (const double c :
         kestro::gb_test::reals(std::string(KESTRO_TEST_DATA) + "/villin_gas/system.top", "CHARGE"))
        q += c / 18.2223;
    o.charge = static_cast<std::int32_t>(std::lround(q));
    return testing::scf_setup(testing::shipped_system("villin_gas"), o);
}

void BM_scf_villin(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("set-up refused villin_gas");
        return;
    }
    double seconds = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        // Every SCF from the fresh guess.
        se_scfstate.density_built = 0;
        se_glbmat2_state.pointers_built = 0;
        const auto t0 = std::chrono::steady_clock::now();
        std::int32_t ierror = 0;
        const double heat = testing::scf_heat(&ierror);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        iterations += se_timings.ndiag + 1;
        benchmark::DoNotOptimize(heat);
    }
    state.counters["ms_per_iteration"] = 1e3 * seconds / static_cast<double>(iterations);
    state.counters["iterations"] =
        static_cast<double>(iterations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_scf_villin)->Unit(benchmark::kSecond)->Iterations(1);

void BM_subsystem_diagonalisation(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("set-up refused villin_gas");
        return;
    }
    std::int32_t ierror = 0;
    testing::scf_heat(&ierror);
    std::int64_t diagonalisations = 0;
    for (auto _ : state) {
        se_mosub(1, 2, 0, ierror);
        diagonalisations += se_frozen.nfull;
    }
    state.counters["us_per_subsystem"] =
        benchmark::Counter(static_cast<double>(diagonalisations) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_subsystem_diagonalisation)->Unit(benchmark::kMillisecond);

} // namespace
