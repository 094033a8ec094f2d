// Beeman steps of the AMOEBA loop on the shipped 64-water box (every term, particle-mesh sum,
// dipoles to 1e-7 D, cut 8 A, dt 0.5 fs; ms per step), and the loop's own cost per atom-step
// with a force routine that only clears the forces. The set-up is one engine-program run of one
// Beeman step.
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
#include "kestro/md/amoeba_runmd.h"
#include "kestro/md/force.h"
#include "lib/process_env.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace mm = memory_module;

// The parameter list has to match force_routine, although all but the outputs are ignored. Forces,
// virial and potential energies are cleared on each call, so the integrator does not go on using
// old values.
void null_force(double*, std::int32_t*, Word4*, std::int32_t*, double*, double* f,
                state::State_rec& ener, double* vir, const double*, const double*, double*, double*,
                bool&, bool&, std::int32_t) {
    std::fill_n(f, 3 * mm::memory.natom, 0.0);
    std::fill_n(vir, 4, 0.0);
    ener.pot = {};
}

// Returns true at once after a first success. A failed run is not remembered, so the next
// benchmark would try again.
bool set_up() {
    static bool done = false;
    if (done)
        return true;
    const std::string dir = std::filesystem::temp_directory_path() / "bench_amoeba_runmd";
    std::filesystem::create_directories(dir);
    // The engine's relative file names then land in the temporary directory. The working directory
    // changes for the whole process, so KESTRO_TEST_DATA needs to be an absolute path.
    std::filesystem::current_path(dir);
    // The stream is a temporary that closes at the end of this statement, so md.in is complete on
    // disk before the engine opens it.
    std::ofstream("md.in")
        << "bench\n &cntrl\n imin=0, nstlim=1, dt=0.0005, ntb=1, cut=8.0,\n"
           " iamoeba=1, ntf=2, ntc=1, tempi=300.0, ig=5, ntt=0, ntpr=100000, ntwr=0,\n"
           " /\n &ewald nfft1=24, nfft2=24, nfft3=24, order=5 /\n"
           " &amoeba beeman_integrator=1, ee_dsum_cut=8.0, dipole_scf_tol=1e-7,\n"
           " dipole_scf_iter_max=500 /\n";
    const std::string examples = std::string(KESTRO_TEST_DATA) + "/../../examples/";
    const std::vector<std::string> args = {"kestro", "-O",
                                           "-i",     "md.in",
                                           "-o",     "md.out",
                                           "-p",     examples + "amoeba_water64.top",
                                           "-c",     examples + "amoeba_water64.crd",
                                           "-r",     "md.rst"};
    // Has to be installed before the engine starts, because it supplies the command line. The
    // clock is fixed and every environment variable reads as unset, so the run does not depend on
    // the caller's shell.
    process_env::install({[args] { return args; },
                          [] { return process_env::Local_time{2026, 1, 1, 0, 0, 0}; },
                          [] { return std::string("."); },
                          [](std::string_view) { return std::optional<std::string>(); }});
    if (run_engine_program() != 0)
        return false;
    // The loop prints to unit 6. If the engine run has closed it, it is opened again on bench.out.
    if (!units::is_open(6))
        vxopen(6, "bench.out", "U", "F", "W");
    done = true;
    return true;
}

void steps(benchmark::State& state, bool null) {
    if (!set_up()) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Steps without real forces are cheap, so far more of them go into one call; this makes the
    // entry and exit cost of the loop small per step.
    const int nstlim = null ? 2000 : 10;
    force_routine = null ? &null_force : &force;
    for (auto _ : state) {
        // Print and restart intervals equal the number of steps, which keeps regular output to the
        // end of each call. The module arrays are not reset, so each call carries on from the
        // state the last one left.
        run_options::mdi.nstlim = nstlim;
        file_io_dat::ntpr = nstlim;
        file_io_dat::ntwr = nstlim;
        std::int32_t qsetup = 0;
        amoeba_runmd::am_runmd(mm::ix.data(), mm::ih.data(), kestro_api::ipairs.data(),
                               mm::massinv.data(), mm::mass.data(), mm::x.data(),
                               mm::coordinate.data(), mm::velocity.data(), mm::frc.data(), qsetup);
    }
    // The pointer is global, so the real routine is put back before anything else runs.
    force_routine = &force;
    // Steps over all iterations: 5 iterations of 10 steps count as 50. Dividing further by the
    // atoms, 192 for 64 waters, gives the cost per atom-step.
    const double n = static_cast<double>(state.iterations()) * nstlim;
    state.counters["step"] =
        benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["atom_step"] = benchmark::Counter(
        n * mm::memory.natom, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["atoms"] = mm::memory.natom;
}

void water_box_steps(benchmark::State& s) {
    steps(s, false);
}
void loop_alone(benchmark::State& s) {
    steps(s, true);
}

// Wall-clock time is used for the iteration count and the rates, so work done by other threads is
// not missed.
BENCHMARK(water_box_steps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loop_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
