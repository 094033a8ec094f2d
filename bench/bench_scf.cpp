// The SCF's own kernels: one DIIS step with a full subspace (commutator error, orthonormal
// transformation, inner products, solve, extrapolation) on random matrices of the octamer's
// size, and one open-shell two-electron build for water in 6-31G* with spin densities of half
// the overlap matrix each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/subs/diis.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/fock_open.h"

namespace {

namespace scf = zarku::zarku_scf_module;

std::vector<double> random_symmetric(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
            a[i + n * j] = a[j + n * i] = u(rng);
    return a;
}

void BM_diis_step(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int m = 10;
    std::mt19937 rng(1);
    const auto F = random_symmetric(n, rng), D = random_symmetric(n, rng),
               S = random_symmetric(n, rng), X = random_symmetric(n, rng);
    std::vector<double> o(F.size()), err(F.size()), w1(F.size()), w2(F.size());
    scf::Diis_arrays a;
    int ierr = 0;
    scf::allocate_diis(a, n, m, ierr);
    double thresh = 1e-10;
    int step = 0;
    // Fill the subspace so that every timed step shifts the histories.
    for (; step < m; ++step) {
        scf::commutator_error(n, F.data(), D.data(), S.data(), err.data(), w1.data(), w2.data());
        scf::diis_extrapolate(a, step + 1, F.data(), err.data(), thresh, o.data());
    }
    for (auto _ : state) {
        ++step;
        benchmark::DoNotOptimize(scf::commutator_error(n, F.data(), D.data(), S.data(), err.data(),
                                                       w1.data(), w2.data()));
        scf::to_orthonormal(n, X.data(), err.data(), w1.data());
        scf::diis_extrapolate(a, step, F.data(), err.data(), thresh, o.data());
        benchmark::DoNotOptimize(o.data());
    }
    scf::deallocate_diis(a, ierr);
}
// 19: water in 6-31G*, 152: the water octamer.
BENCHMARK(BM_diis_step)->Arg(19)->Arg(152)->Unit(benchmark::kMicrosecond);

void BM_oshell_two_electron(benchmark::State& state) {
    namespace mol = zarku::zarku_molspec_module;
    namespace bas = zarku::zarku_basis_module;
    namespace calc = zarku::zarku_calculated_module;
    qm_bench::water_in_molecule_record();
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.unrst = true;
    qm_bench::read_basis_and_record();
    auto& q = calc::zarku_qm_struct;
    qm_bench::half_overlap_density_and_bounds();
    std::copy(q.dense.begin(), q.dense.end(), q.denseb.begin());
    zarku::zarku_cutoff_module::oshell_density_cutoff();
    for (auto _ : state) {
        std::fill(q.o.begin(), q.o.end(), 0.0);
        std::fill(q.ob.begin(), q.ob.end(), 0.0);
        for (int II = 1; II <= bas::jshell; ++II)
            zarku::zarku_oshell_eri_module::get_oshell_eri(II);
        benchmark::DoNotOptimize(q.ob.data());
    }
    state.counters["nbasis"] = bas::nbasis;
}
BENCHMARK(BM_oshell_two_electron)->Unit(benchmark::kMillisecond);

} // namespace
