// Where divide and conquer pays: one energy call (partition and SCF from the atomic guess, PM3,
// dsyevd, dpmax 1e-7 as the option group's default) by the whole-system SCF and by divide and
// conquer with one-residue cores at the default 6 Å buffer, on water clusters of the large box
// and on capped pieces of the villin headpiece (residues 1 to n), on the process's threads.
// Counters: atoms, subsystems, mean subsystem orbitals, diagonalisation steps, the heat
// (kcal/mol) and, by divide and conquer, whether the partly-filled-orbital report spoke (1).
// An energy call that fails is reported as an error.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "se_bench_system.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro::sebomd;
namespace st = kestro::sebomd::testing;

// Villin residues 1 to n, and the net charge of their ionised side chains and termini.
st::Se_system villin_piece(int n, std::int32_t& charge) {
    std::vector<int> residues(static_cast<std::size_t>(n));
    std::iota(residues.begin(), residues.end(), 1);
    // N terminus, Asp 3, Glu 4, Asp 5, Lys 7, Arg 14, Lys 24, 29, 30, Glu 31, Lys 32, C terminus.
    constexpr int ionised[][2] = {{1, 1},  {3, -1}, {4, -1}, {5, -1},  {7, 1},  {14, 1},
                                  {24, 1}, {29, 1}, {30, 1}, {31, -1}, {32, 1}, {35, -1}};
    charge = 0;
    for (const auto& [r, q] : ionised)
        if (r <= n)
            charge += q;
    return st::villin_fragment(residues);
}

// Arguments: system (0 waters, 1 villin piece), its size (waters or residues), divide and
// conquer (1) or the whole system (0).
void BM_energy_call(benchmark::State& state) {
    const bool villin = state.range(0) == 1, dc = state.range(2) == 1;
    const int size = static_cast<int>(state.range(1));
    std::int32_t charge = 0;
    const st::Se_system s = villin ? villin_piece(size, charge)
                                   : st::from_atoms(kestro::qm_systems::box_water_cluster(size));
    std::int64_t steps = 0;
    double heat = 0;
    bool spoke = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!kestro::sebomd::bench::dc_setup(s, 6.0, 3, 1e-7, charge, !dc)) {
            state.SkipWithError("set-up refused the system");
            return;
        }
        state.ResumeTiming();
        std::int32_t ierror = 0;
        se_setbox();
        se_gensub(ierror);
        double hof = 0;
        if (ierror == 0)
            se_energy(1, hof, ierror);
        if (ierror != 0) {
            state.SkipWithError("the energy call failed");
            return;
        }
        benchmark::DoNotOptimize(hof);
        steps += se_timings.ndiag;
        heat = hof;
        state.PauseTiming();
        spoke = dc && !se_fermi_check();
        state.ResumeTiming();
    }
    const Se_subsys& ss = se_subsys;
    state.counters["atoms"] = static_cast<double>(s.atnum.size());
    state.counters["subsystems"] = ss.subsys_count;
    state.counters["mean_orbitals"] =
        static_cast<double>(ss.subsys_orb_start(ss.subsys_count + 1) - 1) / ss.subsys_count;
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    state.counters["heat"] = heat;
    state.counters["fermi_report"] = spoke ? 1 : 0;
}
BENCHMARK(BM_energy_call)
    ->ArgsProduct({{0}, {50, 100, 200, 300, 400, 500, 1000}, {0, 1}})
    ->ArgsProduct({{1}, {6, 12, 18}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
