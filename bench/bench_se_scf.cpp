// One SEBOMD SCF of the 582-atom villin headpiece under PM3 by divide and conquer (one-residue
// cores, 4 Å buffers): milliseconds per SCF iteration, microseconds per subsystem
// diagonalisation (one diagonalisation step over every subsystem, with its density assembly),
// and milliseconds per analytic gradient at the converged density.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/core/sebomd_arrays.h"
#include "kestro/terms/tests/test_gb_system.h"
#include "se_bench_system.h"
#include "sebomd/se_corrections.h"
#include "sebomd/se_driver.h"
#include "sebomd/se_eigen.h"
#include "sebomd/se_fock.h"
#include "sebomd/se_gradient.h"
#include "sebomd/se_mosub.h"
#include "sebomd/se_pme.h"
#include "sebomd/se_records.h"
#include "sebomd/se_scf.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_system.h"

namespace {

using namespace kestro::sebomd;

// The records of villin_gas set up for its first energy call: by divide and conquer, or as one
// whole system.
bool prepare(bool whole_system = false) {
    double q = 0;
    for (const double c :
         gb_test::reals(std::string(KESTRO_TEST_DATA) + "/villin_gas/system.top", "CHARGE"))
        q += c / 18.2223;
    return bench::dc_setup(testing::shipped_system("villin_gas"), 4.0, whole_system ? 3 : 2, 1e-6,
                           static_cast<std::int32_t>(std::lround(q)), whole_system);
}

double scf() {
    return bench::energy_call();
}

void BM_scf_villin(benchmark::State& state) {
    double seconds = 0;
    std::int64_t iterations = 0;
    for (auto _ : state) {
        // Every SCF from the fresh guess of a first call.
        if (!prepare()) {
            state.SkipWithError("set-up refused villin_gas");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scf());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        iterations += se_timings.ndiag + 1;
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
    scf();
    std::int64_t diagonalisations = 0;
    for (auto _ : state) {
        std::int32_t ierror = 0;
        se_mosub(1, 2, 0, ierror);
        diagonalisations += se_frozen.nfull;
    }
    state.counters["us_per_subsystem"] =
        benchmark::Counter(static_cast<double>(diagonalisations) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_subsystem_diagonalisation)->Unit(benchmark::kMillisecond);

// The kernels of one whole-system SCF iteration of villin (1449 orbitals) at its converged
// density, on the thread count set: milliseconds per later Fock build (cached repulsion blocks,
// atom rows on the threads), per full diagonalisation of the dense Fock matrix and per
// pseudo-diagonalisation (two products and the occupied-virtual rotations).
// The whole system's dense Fock matrix from the global blocks, as the diagonalisation reads it.
std::vector<double> whole_fock() {
    const Se_subsys& ss = se_subsys;
    const std::int32_t m = ss.subsys_orb_start(2) - ss.subsys_orb_start(1);
    std::int32_t ierror = 0;
    se_mosub(1, 2, 0, ierror);
    return std::vector<double>(se_work.fs.begin(),
                               se_work.fs.begin() + static_cast<std::ptrdiff_t>(m) * m);
}

// The dense n x n Fock matrix of villin's converged whole-system SCF into f; false (the
// benchmark skipped) when the set-up refuses it.
bool converged_whole_fock(benchmark::State& state, std::vector<double>& f, int& n) {
    if (!prepare(true)) {
        state.SkipWithError("set-up refused villin_gas");
        return false;
    }
    scf();
    f = whole_fock();
    n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(f.size()))));
    return true;
}

void BM_whole_system_fock_build(benchmark::State& state) {
    if (!prepare(true)) {
        state.SkipWithError("set-up refused villin_gas");
        return;
    }
    scf();
    double ecore = 0;
    se_fock(1, ecore);
    for (auto _ : state) {
        se_fock(2, ecore);
        benchmark::DoNotOptimize(se_glbmat1.fdiag.data());
    }
}
BENCHMARK(BM_whole_system_fock_build)->Unit(benchmark::kMillisecond);

void BM_whole_system_diagonalisation(benchmark::State& state) {
    std::vector<double> f;
    int n = 0;
    if (!converged_whole_fock(state, f, n))
        return;
    std::vector<double> v(f.size()), eig(static_cast<std::size_t>(n)), scratch;
    std::vector<int> iscratch;
    for (auto _ : state)
        benchmark::DoNotOptimize(se_syevd(n, f.data(), eig.data(), v.data(), scratch, iscratch));
}
BENCHMARK(BM_whole_system_diagonalisation)->Unit(benchmark::kMillisecond);

// The full diagonalisation as the SCF runs it: eigenvalues and only the eigenvector columns the
// density is formed from (villin's 650 empty orbitals of 1449); then the other columns, formed
// when a pseudo-diagonalisation needs them.
struct Density_columns {
    std::vector<double> f, v, eig, scratch;
    std::vector<int> iscratch;
    Se_pending_vectors pending;
    int n = 0, c0 = 0, c1 = 0;

    bool prepare(benchmark::State& state) {
        if (!converged_whole_fock(state, f, n))
            return false;
        const int nocc = se_electr1.nelec / 2;
        c0 = nocc <= n / 2 ? 0 : nocc;
        c1 = nocc <= n / 2 ? nocc : n;
        v.resize(f.size());
        eig.resize(static_cast<std::size_t>(n));
        return true;
    }
    int solve() {
        return se_syevd_columns(n, f.data(), eig.data(), v.data(), c0, c1, pending, scratch,
                                iscratch);
    }
};

void BM_whole_system_density_columns(benchmark::State& state) {
    Density_columns d;
    if (!d.prepare(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.solve());
    state.counters["columns"] = d.c1 - d.c0;
}
BENCHMARK(BM_whole_system_density_columns)->Unit(benchmark::kMillisecond);

void BM_whole_system_held_back_columns(benchmark::State& state) {
    Density_columns d;
    if (!d.prepare(state))
        return;
    d.solve();
    const Se_pending_vectors held = d.pending;
    const std::vector<double> v0 = d.v;
    for (auto _ : state) {
        state.PauseTiming();
        d.pending = held;
        d.v = v0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(se_finish_vectors(d.pending, d.v.data(), d.scratch));
    }
    state.counters["columns"] = d.n - (d.c1 - d.c0);
}
BENCHMARK(BM_whole_system_held_back_columns)->Unit(benchmark::kMillisecond);

// The dense Fock matrix of the whole system cut from the global blocks (every listed pair of
// villin's 582 atoms), as each diagonalisation step starts.
void BM_whole_system_fock_matrix(benchmark::State& state) {
    std::vector<double> f;
    int n = 0;
    if (!converged_whole_fock(state, f, n))
        return;
    for (auto _ : state) {
        se_subsystem_fock(1, n, f.data());
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_whole_system_fock_matrix)->Unit(benchmark::kMillisecond);

void BM_whole_system_pseudo_diagonalisation(benchmark::State& state) {
    std::vector<double> f;
    int n = 0;
    if (!converged_whole_fock(state, f, n))
        return;
    std::vector<double> v0(f.size()), eig(static_cast<std::size_t>(n)), scratch;
    std::vector<int> iscratch;
    se_syevd(n, f.data(), eig.data(), v0.data(), scratch, iscratch);
    // A slightly different matrix, so that the rotations have work to do.
    std::vector<double> f1 = f;
    for (int k = 0; k < n; ++k)
        f1[static_cast<std::size_t>(k) * n + k] += 1e-3 * std::sin(k);
    std::vector<double> fc, v, w1(f.size()), w2(f.size());
    for (auto _ : state) {
        state.PauseTiming();
        fc = f1;
        v = v0;
        state.ResumeTiming();
        se_diagp(n, se_electr1.nelec / 2, fc.data(), eig.data(), w1.data(), w2.data(), v.data());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_whole_system_pseudo_diagonalisation)->Unit(benchmark::kMillisecond);

// The analytic gradient and pair virial of villin at its converged density: milliseconds per
// gradient (every atom pair's derivative integrals, contracted with the density).
void BM_gradient_villin(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("set-up refused villin_gas");
        return;
    }
    scf();
    std::vector<double> grad(static_cast<std::size_t>(3 * se_fulsys.natoms));
    for (auto _ : state) {
        se_gcart(grad.data());
        benchmark::DoNotOptimize(grad.data());
    }
    state.counters["atom_pairs"] =
        static_cast<double>(se_fulsys.natoms) * (se_fulsys.natoms - 1) / 2.0;
}
BENCHMARK(BM_gradient_villin)->Unit(benchmark::kMillisecond);

// The MAIS1 pair correction of 300 waters, every atom pair typed: milliseconds per energy and
// gradient.
void BM_mais_water_box(benchmark::State& state) {
    reset_records();
    const testing::Se_system s = testing::water_cluster(300, 3.1, 7);
    testing::load(s);
    se_logic.pm3 = 1;
    se_getpar();
    const std::int32_t n = se_fulsys.natoms;
    std::vector<kestro::Word4> types;
    for (const std::int32_t z : s.atnum)
        types.emplace_back(z == 8 ? "OW" : "HW");
    kestro::sebomd_arrays::cleanup_sebomd_arrays();
    kestro::sebomd_arrays::init_sebomd_arrays(n);
    std::int32_t ierror = 0;
    se_corrections_module::secorr_init(n, 3, 0, 0.0, 0, se_fulsys.atnum.data(),
                                       se_elemnt().zcore.data(), types.data(), se_param.gauss_k,
                                       se_param.gauss_l, se_param.gauss_m, 0, se_xyzcrd.xyz.data(),
                                       27.21, 0.529177249, 23.061, ierror);
    if (ierror != 0) {
        state.SkipWithError("MAIS1 typing refused the water box");
        return;
    }
    std::vector<double> grad(static_cast<std::size_t>(3 * n));
    for (auto _ : state) {
        double epair = 0, epep = 0, vir[3];
        se_corrections_module::apply_se_corrections(se_xyzcrd.xyz.data(), epair, epep, grad.data(),
                                                    vir);
        benchmark::DoNotOptimize(epair);
    }
    state.counters["atom_pairs"] = static_cast<double>(n) * (n - 1) / 2.0;
}
BENCHMARK(BM_mais_water_box)->Unit(benchmark::kMillisecond);

// The post-SCF Ewald sums of 64 waters' fixed charges in a 12.4 Å box: the set-up, the mesh
// reciprocal sum with its gradient and the all-pairs real-space sum.
void BM_pme_water_box(benchmark::State& state) {
    const testing::Se_system w = testing::water_cluster(64, 3.1, 5);
    testing::load(w);
    se_logic.pbc = 1;
    se_pbcbox.boxl = {12.4, 12.4, 12.4};
    se_pbcbox.boxh = {6.2, 6.2, 6.2};
    se_pbcbox.volume = 12.4 * 12.4 * 12.4;
    const std::int32_t n = se_fulsys.natoms;
    for (std::int32_t a = 0; a < n; ++a)
        se_esave.chgs[static_cast<std::size_t>(a)] = a % 3 == 0 ? -0.834 : 0.417;
    se_setbox();
    std::vector<double> grad(static_cast<std::size_t>(3 * n));
    for (auto _ : state) {
        se_pme_setup();
        se_pme_calcb();
        se_pme_calctheta();
        double edir = 0, eself = 0, ecoul = 0, erec = 0;
        se_pme_direct2(edir, eself, ecoul, grad.data());
        se_pme_recip(erec, grad.data());
        benchmark::DoNotOptimize(erec + edir);
    }
}
BENCHMARK(BM_pme_water_box)->Unit(benchmark::kMillisecond);

// The pair potentials of the Ewald term inside the SCF for the same box: real-space part and
// explicit k-vector sum of every atom pair.
void BM_pme_pair_matrices(benchmark::State& state) {
    reset_records();
    testing::load(testing::water_cluster(64, 3.1, 5));
    se_logic.pbc = 1;
    se_pbcbox.boxl = {12.4, 12.4, 12.4};
    se_pbcbox.boxh = {6.2, 6.2, 6.2};
    se_pbcbox.volume = 12.4 * 12.4 * 12.4;
    se_setbox();
    for (auto _ : state) {
        se_pme_pair_matrices();
        benchmark::DoNotOptimize(se_pmeqm.m.data());
    }
}
BENCHMARK(BM_pme_pair_matrices)->Unit(benchmark::kMillisecond);

} // namespace
