// Whole QM jobs on a water octamer (24 atoms, 6-31G*) through the stand-alone job road, one
// benchmark argument per thread count (THREADS= on the keyword line): HF energy and gradient at
// tight integral screening, B3LYP (SG-1) energy and gradient, and the MP2 energy. Each job runs
// in a scratch folder with the basis files of the test data; its total energy is reported as a
// counter so that runs on different thread counts can be compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "bench/peak_memory.h"
#include "lib/threads.h"
#include "zarku/src/modules/job.h"
#include "zarku/src/modules/molecule.h"

namespace {

namespace fs = std::filesystem;

// Eight waters on the corners of a cube of edge 2.8 Å, each in the same orientation (Å).
std::string octamer_atoms() {
    // The engine's own conversion, so that the job sees the bohr positions exactly.
    const double bohr = 1.0 / zarku::zarku_molspec_module::angstrom_to_bohr;
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    const char* name[3] = {"O", "H", "H"};
    std::string text;
    char line[128];
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 3; ++k) {
                    std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", name[k],
                                  (water[k][0] + 5.3 * a) * bohr, (water[k][1] + 5.3 * b) * bohr,
                                  (water[k][2] + 5.3 * c) * bohr);
                    text += line;
                }
    return text;
}

// The last value labelled `label` in the job's output, 0 when there is none.
double labelled_energy(const fs::path& out, const std::string& label) {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const auto at = text.rfind(label);
    return at == std::string::npos ? 0.0 : std::stod(text.substr(at + label.size(), 16));
}

void run_octamer(benchmark::State& state, const std::string& keywords) {
    // 0 leaves THREADS off the card: the job takes the process's count.
    const int threads = static_cast<int>(state.range(0));
    const fs::path dir = fs::temp_directory_path() / ("bench_qm_jobs_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    setenv("ZARKU_BASIS", (fs::path(KESTRO_TEST_DATA) / "basis").c_str(), 1);
    std::ofstream(dir / "octamer.in")
        << keywords << (threads > 0 ? " THREADS=" + std::to_string(threads) : std::string())
        << "\n\n"
        << octamer_atoms() << "\n";
    for (auto _ : state)
        zarku::run_job("octamer.in");
    const double energy = labelled_energy(dir / "octamer.out", " TOTAL ENERGY         = ");
    const double mp2 = labelled_energy(dir / "octamer.out", " EMP2                =");
    state.counters["threads"] = threads > 0 ? threads : kestro::threads::count();
    state.counters["energy"] = energy;
    state.counters["peak_MB"] = peak_memory_mb();
    std::fprintf(stderr, "%s threads %d total energy %.10f", keywords.c_str(),
                 threads > 0 ? threads : kestro::threads::count(), energy);
    if (mp2 != 0.0)
        std::fprintf(stderr, " EMP2 %.9f", mp2);
    std::fprintf(stderr, "\n");
    fs::current_path(old);
    fs::remove_all(dir);
}

void BM_octamer_hf_tight(benchmark::State& state) {
    run_octamer(state, "HF BASIS=6-31G* CUTOFF=1.0E-12 GRADCUTOFF=1.0E-12 GRADIENT");
}
void BM_octamer_b3lyp(benchmark::State& state) {
    run_octamer(state, "DFT B3LYP BASIS=6-31G* GRADIENT");
}
void BM_octamer_mp2(benchmark::State& state) {
    run_octamer(state, "HF MP2 BASIS=6-31G*");
}

// Argument: threads (0: the process's count, OMP_NUM_THREADS or the cores free at the start).
#define OCTAMER_THREADS Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)
BENCHMARK(BM_octamer_hf_tight)
    ->OCTAMER_THREADS->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_octamer_b3lyp)
    ->OCTAMER_THREADS->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_octamer_mp2)->OCTAMER_THREADS->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
