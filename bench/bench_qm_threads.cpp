// The threaded kernels of the QM engine on a water octamer in 6-31G* (152 functions), one
// benchmark argument per thread count (0: every core): the closed-shell two-electron Fock
// build over all shells, its gradient, the one-electron gradient (kinetic, overlap and nuclear
// attraction terms), the exchange-correlation operator and gradient on the SG-1 grid with the
// built-in B3LYP, and the MP2 energy of one water. The density is half the overlap matrix, which
// decays with distance as a converged one does, so the screens drop what they would drop in an
// SCF. The CPU column is the whole process's: on a shared machine compare it with the wall time.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/qm_bench_setup.h"
#include "lib/threads.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/eri_grad.h"
#include "zarku/src/modules/fock_closed.h"
#include "zarku/src/modules/grad_closed.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"
#include "zarku/src/modules/xc_gradient.h"
#include "zarku/src/subs/eri_screen.h"
#include "zarku/src/subs/mp2.h"
#include "zarku/src/subs/xc_quadrature.h"

namespace {

namespace mol = zarku::zarku_molspec_module;
namespace bas = zarku::zarku_basis_module;
namespace calc = zarku::zarku_calculated_module;
namespace gp = zarku::zarku_gridpoints_module;

int threads_of(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : kestro::threads::available();
}

// The octamer with its basis, record, stand-in density and bounds; `dft` adds the SG-1 grid
// and the built-in B3LYP. The job card's thread count is the benchmark's.
void set_up_octamer(const benchmark::State& state, bool dft) {
    qm_bench::water_cube_in_molecule_record(2);
    mol::zarku_molspec.nelec = 80;
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.grad = true;
    if (dft) {
        job.dft = true;
        job.b3lyp = true;
    } else {
        job.hf = true;
    }
    job.threads = threads_of(state);
    qm_bench::read_basis_and_record();
    zarku::zarku_scratch_module::allocate_zarku_scratch(zarku::zarku_scratch_module::zarku_scratch,
                                                        bas::nbasis);
    qm_bench::half_overlap_density_and_bounds();
    zarku::zarku_cutoff_module::cshell_density_cutoff();
    if (dft)
        gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
}

void report(benchmark::State& state) {
    state.counters["threads"] = threads_of(state);
    state.counters["nbasis"] = bas::nbasis;
}

void BM_fock_build(benchmark::State& state) {
    set_up_octamer(state, false);
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        std::fill(q.o.begin(), q.o.end(), 0.0);
        zarku::zarku_cshell_eri_module::get_cshell_eri_all();
        benchmark::DoNotOptimize(q.o.data());
    }
    report(state);
}

void BM_two_electron_gradient(benchmark::State& state) {
    set_up_octamer(state, false);
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        q.gradient.zero();
        zarku::scf_eri_gradient(false);
        benchmark::DoNotOptimize(q.gradient.data());
    }
    report(state);
}

void BM_one_electron_gradient(benchmark::State& state) {
    set_up_octamer(state, false);
    auto& q = calc::zarku_qm_struct;
    zarku::zarku_cshell_gradient_module::start_gradient();
    for (auto _ : state) {
        q.gradient.zero();
        zarku::zarku_cshell_gradient_module::get_cshell_oneen_grad();
        benchmark::DoNotOptimize(q.gradient.data());
    }
    report(state);
}

void BM_xc_operator(benchmark::State& state) {
    set_up_octamer(state, true);
    for (auto _ : state)
        zarku::zarku_scf_operator_module::get_xc();
    report(state);
}

void BM_xc_gradient(benchmark::State& state) {
    set_up_octamer(state, true);
    auto& q = calc::zarku_qm_struct;
    zarku::zarku_cshell_gradient_module::start_gradient();
    for (auto _ : state) {
        q.gradient.zero();
        zarku::xc_gradient(false);
    }
    report(state);
}

// Water's MP2 energy (qm_bench::water_mp2_stand_in) in one batch.
void BM_mp2_energy(benchmark::State& state) {
    qm_bench::water_mp2_stand_in(threads_of(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(zarku::mp2_correlation(1.5));
    report(state);
}

// Argument: threads (0: every core of the machine).
#define KERNEL_THREADS                                                                             \
    Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->UseRealTime()->MeasureProcessCPUTime()
BENCHMARK(BM_fock_build)->KERNEL_THREADS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_two_electron_gradient)->KERNEL_THREADS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_one_electron_gradient)->KERNEL_THREADS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xc_operator)->KERNEL_THREADS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_xc_gradient)->KERNEL_THREADS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mp2_energy)->KERNEL_THREADS->Unit(benchmark::kMillisecond);

} // namespace
