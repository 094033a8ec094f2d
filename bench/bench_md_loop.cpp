// Whole MD steps through the loop on the shipped water systems: ala2_water and the large water
// box with PME (cut 8 A), SHAKE on bonds to hydrogen and rigid waters, dt 2 fs, no output but
// the restart of each call (ms per step); and the loop's own cost per atom-step with a force
// routine that only clears the forces. The set-up is one engine-program run of zero steps.
#include <benchmark/benchmark.h>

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
#include "lib/process_env.h"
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

// One engine run of zero steps leaves the system set up for runmd.
bool set_up(const std::string& system) {
    static std::string current;
    if (current == system)
        return true;
    kestro_api::release_system();
    const std::string dir = std::filesystem::temp_directory_path() / ("bench_md_loop_" + system);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    std::ofstream("md.in") << "bench\n &cntrl\n  imin=0, nstlim=0, ntc=2, ntf=2, cut=8.0, "
                              "dt=0.002, tempi=300.0, ig=5, ntpr=100000, ntwr=0, ntwx=0, ntwe=0,\n /\n";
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
    current = system;
    return true;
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

BENCHMARK(ala2_water_steps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(water_box_steps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loop_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
