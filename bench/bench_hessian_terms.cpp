// The explicit Hessian terms for water in 6-31G* with the half-overlap stand-in density: the
// two-electron phase (hess2elec over every quartet of the unique-quartet walk, counter: time per
// quartet), and the one-electron and attraction phases.
#include <benchmark/benchmark.h>

#include <utility>

#include "bench/qm_bench_setup.h"
#include "zarku/src/hessian_cphf_detail.h"
#include "zarku/src/hessian_terms.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"

namespace {

namespace calc = zarku::zarku_calculated_module;

// Puts the global records into the state each benchmark below starts from, so no benchmark depends
// on what an earlier one left behind. The molecule comes first because the Hessian's size is taken
// from natom: water's 3 atoms give n = 9 and a 9 x 9 matrix.
void water_stand_in() {
    qm_bench::water_in_molecule_record();
    zarku::zarku_molspec_module::zarku_molspec.nelec = 10;
    zarku::zarku_method_module::zarku_method = {};
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
    auto& q = calc::zarku_qm_struct;
    const int n = 3 * zarku::zarku_molspec_module::natom;
    // The Hessian belongs to a global record and outlives a single benchmark, so the old storage
    // is released before it is allocated again.
    q.hessian.release();
    q.hessian.allocate(n, n);
}

void BM_hessian_two_electron_water(benchmark::State& state) {
    water_stand_in();
    const auto D = std::as_const(calc::zarku_qm_struct.dense).view();
    const int n = zarku::zarku_basis_module::nbasis;
    double quartets = 0.0;
    // An untimed walk with the same n and density as the timed one. It only counts callbacks, so
    // quartets equals the number of hess2elec calls in one iteration.
    zarku::hessian_detail::for_each_weighted_quartet(
        n, D, [&](int, int, int, int, double) { quartets += 1.0; });
    for (auto _ : state)
        zarku::hessian_detail::for_each_weighted_quartet(
            n, D, [](int i, int j, int k, int l, double w) { zarku::hess2elec(i, j, k, l, w); });
    state.counters["quartets"] = quartets;
    // The library multiplies the value by the iterations, divides by the time and inverts the
    // result. 1000 quartets in a single pass of 2 s would show as 2 ms per quartet.
    state.counters["per_quartet"] = benchmark::Counter(
        quartets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_hessian_two_electron_water)->Iterations(1)->Unit(benchmark::kSecond);

void BM_hessian_one_electron_water(benchmark::State& state) {
    water_stand_in();
    for (auto _ : state)
        zarku::hess1elec();
}
BENCHMARK(BM_hessian_one_electron_water)->Unit(benchmark::kMillisecond);

void BM_hessian_attraction_water(benchmark::State& state) {
    water_stand_in();
    for (auto _ : state)
        zarku::hessnucattr();
}
BENCHMARK(BM_hessian_attraction_water)->Unit(benchmark::kMillisecond);

} // namespace
