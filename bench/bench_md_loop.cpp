// Whole MD steps through the loop on the shipped water systems: ala2_water and the large water
// box with PME (cut 8 A), SHAKE on bonds to hydrogen and rigid waters, dt 2 fs, no output but
// the restart of each call (ms per step); and the loop's own cost per atom-step with a force
// routine that only clears the forces. The set-up is one engine-program run of zero steps.
// water_box_nve_threads/N: the water box's constant-energy steps (1 fs, flexible waters, from
// 300 K velocities, as bench/compare_gromacs.py --whole-run runs them) on N threads, with each
// phase's time per step and the share of it the threads waited (phase_times).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro/api/engine_program.h"
#include "kestro/api/lifecycle.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/force.h"
#include "kestro/md/runmd.h"
#include "lib/phase_times.h"
#include "lib/process_env.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

void null_force(double*, std::int32_t*, Word4*, std::int32_t*, double*, double* f,
                state::State_rec& ener, double*, const double*, const double*, double*, double*,
                bool&, bool&, std::int32_t) {
    std::fill_n(f, 3 * mm::memory.natom, 0.0);
    ener.pot = {};
}

const char* const shake_input =
    "bench\n &cntrl\n  imin=0, nstlim=0, ntc=2, ntf=2, cut=8.0, dt=0.002, tempi=300.0, ig=5, "
    "ntpr=100000, ntwr=0, ntwx=0, ntwe=0,\n /\n";
const char* const nve_input =
    "bench\n &cntrl\n  imin=0, nstlim=0, ntc=1, ntf=1, cut=8.0, dt=0.001, tempi=300.0, "
    "ig=71277, ntt=0, ntpr=100000, ntwr=0, ntwx=0, ntwe=0,\n /\n";

// One engine run of zero steps leaves the system set up for runmd.
bool set_up(const std::string& system, const char* input = shake_input) {
    static std::string current;
    if (current == system + input)
        return true;
    kestro_api::release_system();
    const std::string dir = std::filesystem::temp_directory_path() / ("bench_md_loop_" + system);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("md.in") << input;
    const std::string data = std::string(KESTRO_TEST_DATA) + "/" + system + "/";
    const std::vector<std::string> args = {"kestro", "-O",
                                           "-i",     "md.in",
                                           "-o",     "md.out",
                                           "-p",     data + "system.top",
                                           "-c",     data + "system.crd",
                                           "-r",     "md.rst"};
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 1, 1, 0, 0, 0}; },
                          [] { return std::string("."); },
                          [](std::string_view) { return std::optional<std::string>(); }});
    if (run_engine_program() != 0)
        return false;
    if (!units::is_open(6))
        vxopen(6, "bench.out", "U", "F", "W");
    current = system + input;
    return true;
}

void run_steps(std::int32_t nstlim) {
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
    std::vector<double> xr(3 * static_cast<std::size_t>(mm::memory.natom) + 3), tma(1);
    run_options::mdi.start_mode = 4;
    run_options::mdi.nstlim = nstlim;
    std::int32_t erstop = 0, qsetup = 0;
    runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
          mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
          mm::velocity.data(), mm::velocity_old.data(), xr.data(), mm::ref_coordinate.data(),
          mm::conp.data(), skip.data(), mm::atoms_per_molecule.data(), tma.data(), erstop, qsetup);
}

void steps(benchmark::State& state, const std::string& system, bool null) {
    if (!set_up(system)) {
        state.SkipWithError("set-up failed");
        return;
    }
    const int nstlim = null ? 200 : 10;
    std::vector<std::int32_t> skip(2 * static_cast<std::size_t>(mm::memory.natom) + 2);
    std::vector<double> xr(3 * static_cast<std::size_t>(mm::memory.natom) + 3), tma(1);
    force_routine = null ? &null_force : &force;
    for (auto _ : state) {
        run_options::mdi.start_mode = 4;
        run_options::mdi.nstlim = nstlim;
        std::int32_t erstop = 0, qsetup = 0;
        runmd(mm::x.data(), mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
              mm::coordinate.data(), mm::massinv.data(), mm::mass.data(), mm::frc.data(),
              mm::velocity.data(), mm::velocity_old.data(), xr.data(), mm::ref_coordinate.data(),
              mm::conp.data(), skip.data(), mm::atoms_per_molecule.data(), tma.data(), erstop,
              qsetup);
    }
    force_routine = &force;
    const double n = static_cast<double>(state.iterations()) * nstlim;
    // Shown as time per step and per atom-step.
    state.counters["step"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["atom_step"] = benchmark::Counter(
        n * mm::memory.natom, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["atoms"] = mm::memory.natom;
}

void ala2_water_steps(benchmark::State& s) {
    steps(s, "ala2_water", false);
}
void water_box_steps(benchmark::State& s) {
    steps(s, "water_box_large", false);
}
void loop_alone(benchmark::State& s) {
    steps(s, "water_box_large", true);
}

// 50 steps a call, so that the list is built and pruned about as often as in a whole run; the
// counters: ms per step (less the output, the restart each call writes) and, per phase, its ms
// per step and the share of it (%) the team's threads spent waiting rather than working.
void water_box_nve_threads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int kept = kestro::threads::count();
    kestro::threads::set_count(threads);
    if (!set_up("water_box_large", nve_input)) {
        state.SkipWithError("set-up failed");
        kestro::threads::set_count(kept);
        return;
    }
    force_routine = &force;
    const std::int32_t nstlim = 50;
    namespace pt = kestro::phase_times;
    pt::sample_every(1); // every step timed, on one thread too
    run_steps(nstlim);   // the first list, plans and buffers
    std::array<double, pt::phase_count> wall{}, work{};
    double step = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        run_steps(nstlim);
        const pt::Table t = pt::table();
        for (const pt::Row& r : t.rows) {
            wall[static_cast<std::size_t>(r.phase)] += r.wall * t.sampled;
            work[static_cast<std::size_t>(r.phase)] += r.work_mean * t.sampled;
        }
        step += t.step * t.sampled;
        n += t.sampled;
    }
    pt::sample_every(-1);
    kestro::threads::set_count(kept);
    const double per = n > 0 ? 1.0 / static_cast<double>(n) : 0.0;
    // The restart each call ends with (written durably) is left out of the step.
    const double output = wall[static_cast<std::size_t>(pt::Phase::output)];
    state.counters["ms_per_step"] = 1e3 * (step - output) * per;
    for (int p = 0; p < pt::phase_count; ++p) {
        std::string name(pt::name(static_cast<pt::Phase>(p)));
        std::replace(name.begin(), name.end(), ' ', '_');
        state.counters[name + "_ms"] = 1e3 * wall[static_cast<std::size_t>(p)] * per;
        if (wall[static_cast<std::size_t>(p)] > 0 && work[static_cast<std::size_t>(p)] > 0)
            state.counters[name + "_wait_pct"] =
                100.0 *
                (1.0 - work[static_cast<std::size_t>(p)] / wall[static_cast<std::size_t>(p)]);
    }
    state.SetLabel(std::to_string(threads) + " threads");
}

BENCHMARK(ala2_water_steps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(water_box_nve_threads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(water_box_steps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loop_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
