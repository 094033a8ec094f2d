// The semi-empirical SCF's eigensolvers on the set-up's test matrix of n orbitals: the seven full
// solvers (internal, dspev, dspevd, dspevx, dsyev, dsyevd, dsyevr) and the occupied-virtual
// rotation sweep with a quarter, a half and two thirds of the orbitals occupied.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "xjq/qm2_diagonalizer.h"
#include "xjq/qm2_diagonalizer_setup.h"

namespace dm = kestro::qm2_diagonalizer_module;

namespace {

void BM_full_diagonalize(benchmark::State& state) {
    const int routine = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
    std::vector<double> ramp(packed), a(packed), c(static_cast<std::size_t>(n) * n), w(n);
    dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), ramp);
    auto& s = kestro::qmmm_module::qmmm_scratch;
    dm::allocate_routine_scratch(routine, n, 0, false, false, routine == 7, s);
    for (auto _ : state) {
        state.PauseTiming();
        a = ramp;
        state.ResumeTiming();
        std::int32_t r = routine;
        dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
        benchmark::DoNotOptimize(w.data());
    }
    s.diag_workspace.release();
    s.lapack_real_work.release();
    s.lapack_int_work.release();
    s.pseudo_matrix_1.release();
}

void BM_pseudo_diag(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int nocc = static_cast<int>(n * state.range(1) / 12);
    const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
    std::vector<double> f(packed), c(static_cast<std::size_t>(n) * n), w(n);
    dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), f);
    std::vector<double> a = f;
    std::int32_t r = 6;
    dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
    const std::vector<double> c0 = c;
    const std::size_t pairs = static_cast<std::size_t>(nocc) * (n - nocc);
    std::vector<double> fc(static_cast<std::size_t>(n) * n),
        fmo(static_cast<std::size_t>(nocc) * n), v1(pairs), v2(pairs), v3(pairs);
    std::vector<std::int32_t> list(2 * pairs);
    const dm::Pseudo_diag_work work{fc, fmo, v1, v2, v3, list};
    // A slightly different Fock matrix, as in a late SCF cycle.
    for (std::size_t k = 0; k < packed; ++k)
        f[k] += 1e-3 * static_cast<double>(k % 7);
    for (auto _ : state) {
        state.PauseTiming();
        c = c0;
        state.ResumeTiming();
        dm::qm2_pseudo_diag(f, c, nocc, w, n, 1.49e-7, work);
        benchmark::DoNotOptimize(c.data());
    }
}

} // namespace

BENCHMARK(BM_full_diagonalize)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {50, 200, 1200, 1449}})
    ->Unit(benchmark::kMicrosecond);
// Occupied twelfths: 3 (a quarter), 6 (a peptide, about half), 8 (water, two thirds).
BENCHMARK(BM_pseudo_diag)
    ->ArgsProduct({{50, 200, 1200}, {3, 6, 8}})
    ->Unit(benchmark::kMicrosecond);

namespace {

// The set-up's timing of the rotation sweep: the test matrix with the last solver's vectors and
// every orbital energy zero, so every occupied-virtual pair is rotated.
void BM_pseudo_diag_timing_pass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int nocc = static_cast<int>(n * state.range(1) / 12);
    const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
    std::vector<double> f(packed), c(static_cast<std::size_t>(n) * n), w(n);
    dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), f);
    std::vector<double> a = f;
    std::int32_t r = 6;
    dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
    const std::vector<double> c0 = c, zero(static_cast<std::size_t>(n), 0.0);
    const std::size_t pairs = static_cast<std::size_t>(nocc) * (n - nocc);
    std::vector<double> fc(static_cast<std::size_t>(n) * n),
        fmo(static_cast<std::size_t>(nocc) * n), v1(pairs), v2(pairs), v3(pairs);
    std::vector<std::int32_t> list(2 * pairs);
    const dm::Pseudo_diag_work work{fc, fmo, v1, v2, v3, list};
    for (auto _ : state) {
        state.PauseTiming();
        c = c0;
        state.ResumeTiming();
        dm::qm2_pseudo_diag(f, c, nocc, zero, n, 1.49e-7, work);
        benchmark::DoNotOptimize(c.data());
    }
}

} // namespace

// Villin's 1449 orbitals with 799 occupied (about 6.6 twelfths: 6 and 7 bracket it).
BENCHMARK(BM_pseudo_diag_timing_pass)->ArgsProduct({{200, 1449}, {6, 7}})->Unit(benchmark::kMicrosecond);
