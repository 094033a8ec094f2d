// The Hartree-Fock Hessians of water (19 functions) and formaldehyde (34) in 6-31G* through the
// stand-alone job road, one thread (and water's analytic one on two): HESSIAN (the analytic
// Hessian) against FREQ without HESSIAN (central differences of 6N displaced SCF gradients).
// Each job is its SCF and its Hessian; the frequency step is left out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "zarku/src/hessian.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/optimizer_builtin.h"

namespace {

namespace fs = std::filesystem;

const char* const water = "O 0.0 -0.0757918 0.0\n"
                          "H 0.866812 0.601435 0.0\n"
                          "H -0.866812 0.601435 0.0\n";
// Bent and twisted a little (angstrom), so that no Hessian element vanishes by symmetry.
const char* const formaldehyde = "C 0.0105835 -0.0158753 0.0052918\n"
                                 "O 0.0264589 0.0211671 1.2171076\n"
                                 "H 0.0529177 0.9525188 -0.5556362\n"
                                 "H -0.0423342 -0.9260603 -0.5926787\n";

void run_job(benchmark::State& state, const std::string& keywords, int threads = 1,
             const char* molecule = water) {
    const fs::path dir =
        fs::temp_directory_path() / ("bench_hessian_analytic_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    setenv("ZARKU_BASIS", (fs::path(KESTRO_TEST_DATA) / "basis").c_str(), 1);
    std::ofstream(dir / "job.in") << keywords << " THREADS=" << threads << " DENSERMS=1.0E-10\n\n"
                                  << molecule << "\n";
    double diagonal = 0.0;
    for (auto _ : state) {
        zarku::start_job("job.in");
        zarku::run_job_step();
        int ierr = 0;
        zarku::calchessian(ierr);
        diagonal = zarku::zarku_calculated_module::zarku_qm_struct.hessian(1, 1);
        zarku::finalize(zarku::zarku_files_module::ioutfile, 0, 0);
    }
    state.counters["H11"] = diagonal;
    fs::current_path(old);
    fs::remove_all(dir);
}

void BM_water_631gs_analytic_hessian(benchmark::State& state) {
    run_job(state, "HF BASIS=6-31G* HESSIAN");
}
BENCHMARK(BM_water_631gs_analytic_hessian)->Iterations(3)->Unit(benchmark::kSecond);

// The two-electron walk on two threads (fixed blocks, each with a Hessian of its own).
void BM_water_631gs_analytic_hessian_2_threads(benchmark::State& state) {
    run_job(state, "HF BASIS=6-31G* HESSIAN", 2);
}
BENCHMARK(BM_water_631gs_analytic_hessian_2_threads)->Iterations(3)->Unit(benchmark::kSecond);

void BM_water_631gs_displaced_gradients(benchmark::State& state) {
    run_job(state, "HF BASIS=6-31G* FREQ");
}
BENCHMARK(BM_water_631gs_displaced_gradients)->Iterations(3)->Unit(benchmark::kSecond);

void BM_formaldehyde_631gs_analytic_hessian(benchmark::State& state) {
    run_job(state, "HF BASIS=6-31G* HESSIAN", 1, formaldehyde);
}
BENCHMARK(BM_formaldehyde_631gs_analytic_hessian)->Iterations(2)->Unit(benchmark::kSecond);

void BM_formaldehyde_631gs_displaced_gradients(benchmark::State& state) {
    run_job(state, "HF BASIS=6-31G* FREQ", 1, formaldehyde);
}
BENCHMARK(BM_formaldehyde_631gs_displaced_gradients)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
