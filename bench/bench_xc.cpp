// The exchange-correlation build of one closed-shell operator (get_xc: basis values, density,
// functional and the potential's matrix elements at every point of the SG-1 grid) and the
// exchange-correlation gradient, for water and a water octamer in 6-31G*, with the built-in
// B3LYP and with libxc's BLYP. The density is half the overlap matrix.
#include <benchmark/benchmark.h>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/libxc_setup.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/xc_gradient.h"
#include "zarku/src/subs/xc_batch.h"
#include "zarku/src/subs/xc_quadrature.h"

namespace {

namespace gp = zarku::zarku_gridpoints_module;
namespace calc = zarku::zarku_calculated_module;

// The water cube of `nside` per edge; `library` picks libxc's BLYP instead of the built-in B3LYP.
void set_up(int nside, bool library) {
    qm_bench::water_cube_in_molecule_record(nside);
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.dft = true;
    job.grad = true;
    if (library) {
        job.libxc = true;
        job.libxccount = 2;
        job.libxcids[0] = zarku::libxc::functional_number("GGA_X_B88");
        job.libxcids[1] = zarku::libxc::functional_number("GGA_C_LYP");
    } else {
        job.b3lyp = true;
    }
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
}

void BM_get_xc(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        zarku::zarku_scf_operator_module::get_xc();
    state.counters["points"] = gp::zarku_dft_grid.npt;
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(gp::zarku_dft_grid.npt) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_get_xc)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({2, 1})->Unit(
    benchmark::kMillisecond);

// The same with the bins' basis values made afresh at each call, as in the SCF's first cycle
// (the later cycles take them kept, as BM_get_xc after its first iteration).
void BM_get_xc_first_cycle(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        zarku::xc_batch::forget_values();
        zarku::zarku_scf_operator_module::get_xc();
    }
    state.counters["points"] = gp::zarku_dft_grid.npt;
}
BENCHMARK(BM_get_xc_first_cycle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_xc_gradient(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)), state.range(1) != 0);
    auto& q = calc::zarku_qm_struct;
    for (auto _ : state) {
        q.gradient.zero();
        zarku::xc_gradient(false);
    }
    state.counters["points"] = gp::zarku_dft_grid.npt;
    state.counters["ns_per_point"] = benchmark::Counter(
        static_cast<double>(gp::zarku_dft_grid.npt) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_xc_gradient)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
