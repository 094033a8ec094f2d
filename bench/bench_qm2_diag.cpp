// The semi-empirical SCF's eigensolvers on the set-up's test matrix of n orbitals: the seven full
// solvers (internal, dspev, dspevd, dspevx, dsyev, dsyevd, dsyevr) and the occupied-virtual
// rotation sweep with a quarter, a half and two thirds of the orbitals occupied, and the sweep as
// the set-up times it (all orbital energies zero, every pair rotated) at villin's size.
#include <benchmark/benchmark.h>

#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "lib/lapack.h"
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

// One SCF step of routine 6 at villin's size (n orbitals, nocc doubly occupied): every column
// (0), only the virtual ones the density reads (1), those and then the held-back rest (2), or
// LAPACK's dsyevd called straight on the unpacked matrix (3, the reference).
void BM_scf_dsyevd(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), nocc = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
    std::vector<double> ramp(packed), a(packed);
    dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), ramp);
    auto& q = kestro::qmmm_module::qm2_struct;
    auto& s = kestro::qmmm_module::qmmm_scratch;
    q.norbs = n;
    q.closed_count = q.occupied_count = nocc;
    if (!q.mo_coefficients.allocated() || q.mo_coefficients.size() < std::int64_t{n} * n) {
        q.mo_coefficients.release();
        q.mo_coefficients.allocate(std::int64_t{n} * n);
    }
    if (!q.mo_energies.allocated() || q.mo_energies.size() < n) {
        q.mo_energies.release();
        q.mo_energies.allocate(n);
    }
    dm::allocate_routine_scratch(6, n, 0, false, false, false, s);
    kestro::qmmm_module::qmmm_nml.diag_routine = 6;
    for (auto _ : state) {
        state.PauseTiming();
        a = ramp;
        state.ResumeTiming();
        std::int32_t used = 0;
        if (mode == 3) {
            std::size_t k = 0;
            double* c = q.mo_coefficients.data();
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i)
                    c[static_cast<std::size_t>(j) * n + i] = a[k++];
            int lwork = s.lapack_real_size, liwork = s.lapack_int_size, info = 0;
            dsyevd_("V", "U", &n, c, &n, q.mo_energies.data(), s.lapack_real_work.data(), &lwork,
                    s.lapack_int_work.data(), &liwork, &info, 1, 1);
        } else if (mode == 0) {
            std::int32_t r = 6;
            dm::qm2_full_diagonalize(
                r, a, n, {q.mo_coefficients.data(), static_cast<std::size_t>(n) * n},
                {q.mo_energies.data(), static_cast<std::size_t>(n)}, 1e-300);
        } else {
            dm::qm2_diag(0, a, 0, 1.0, used, 1.49e-7, 1e-300);
            if (mode == 2)
                dm::qm2_finish_vectors();
        }
        benchmark::DoNotOptimize(q.mo_coefficients.data());
    }
    dm::qm2_finish_vectors();
    s.diag_workspace.release();
    s.lapack_real_work.release();
    s.lapack_int_work.release();
}

// The sweep's inputs: the test matrix of n orbitals with nocc occupied, its vectors and
// energies from `dsyevd`, and the scratch.
struct Sweep_case {
    int n, nocc;
    std::vector<double> f, c, c0, w;
    std::vector<double> fc, fmo, v1, v2, v3;
    std::vector<std::int32_t> list;
    Sweep_case(int n_, int nocc_) : n(n_), nocc(nocc_) {
        const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
        const std::size_t pairs = static_cast<std::size_t>(nocc) * (n - nocc);
        f.resize(packed);
        c.resize(static_cast<std::size_t>(n) * n);
        w.resize(static_cast<std::size_t>(n));
        dm::qm2_time_diag_routines_random(static_cast<std::int32_t>(packed), f);
        std::vector<double> a = f;
        std::int32_t r = 6;
        dm::qm2_full_diagonalize(r, a, n, c, w, 1e-300);
        c0 = c;
        fc.resize(static_cast<std::size_t>(n) * n);
        fmo.resize(static_cast<std::size_t>(nocc) * n);
        v1.resize(pairs);
        v2.resize(pairs);
        v3.resize(pairs);
        list.resize(2 * pairs);
    }
    dm::Pseudo_diag_work work() {
        return {fc, fmo, v1, v2, v3, list};
    }
    void run(benchmark::State& state, const std::vector<double>& energies) {
        const dm::Pseudo_diag_work scratch = work();
        for (auto _ : state) {
            state.PauseTiming();
            c = c0;
            state.ResumeTiming();
            dm::qm2_pseudo_diag(f, c, nocc, energies, n, 1.49e-7, scratch);
            benchmark::DoNotOptimize(c.data());
        }
    }
};

void BM_pseudo_diag(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Sweep_case s(n, static_cast<int>(n * state.range(1) / 12));
    // A slightly different Fock matrix, as in a late SCF cycle.
    for (std::size_t k = 0; k < s.f.size(); ++k)
        s.f[k] += 1e-3 * static_cast<double>(k % 7);
    s.run(state, s.w);
}

// The set-up's timing of the sweep: the test matrix with the last solver's vectors and every
// orbital energy zero, so every occupied-virtual pair is rotated.
void BM_pseudo_diag_timing_pass(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Sweep_case s(n, static_cast<int>(n * state.range(1) / 12));
    s.run(state, std::vector<double>(static_cast<std::size_t>(n), 0.0));
}

} // namespace

BENCHMARK(BM_full_diagonalize)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {50, 200, 1200, 1449}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scf_dsyevd)
    ->ArgsProduct({{1449}, {799}, {3, 0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
// Occupied twelfths: 3 (a quarter), 6 (a peptide, about half), 8 (water, two thirds).
BENCHMARK(BM_pseudo_diag)
    ->ArgsProduct({{50, 200, 1200}, {3, 6, 8}})
    ->Unit(benchmark::kMicrosecond);
// Villin's 1449 orbitals with 799 occupied (about 6.6 twelfths: 6 and 7 bracket it).
BENCHMARK(BM_pseudo_diag_timing_pass)
    ->ArgsProduct({{200, 1449}, {6, 7}})
    ->Unit(benchmark::kMicrosecond);
