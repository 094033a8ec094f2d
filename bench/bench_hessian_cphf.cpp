// The coupled-perturbed pieces of the analytic Hessian for water in 6-31G* with orthonormal
// stand-in orbitals (d = 140 pairs): the A matrix over every quartet class, the right-hand sides
// of all nine coordinates, one series solve, and one density derivative.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/qm_bench_setup.h"
#include "zarku/src/hessian_cphf.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/molecule.h"

namespace {

namespace calc = zarku::zarku_calculated_module;

// The stand-in job with its coupled-perturbed storage.
zarku::Cphf_spaces water_stand_in() {
    qm_bench::water_mp2_stand_in(1);
    const zarku::Cphf_spaces s = zarku::cphf_spaces();
    auto& q = calc::zarku_qm_struct;
    q.cphfa.release();
    q.cphfa.allocate(s.d, s.d);
    q.cphfb.release();
    q.cphfb.allocate(s.d, 3 * zarku::zarku_molspec_module::natom);
    return s;
}

void BM_cphf_matrix_water(benchmark::State& state) {
    water_stand_in();
    zarku::Closed_shell_beta beta;
    for (auto _ : state)
        zarku::build_cphfa();
}
BENCHMARK(BM_cphf_matrix_water)->Iterations(1)->Unit(benchmark::kSecond);

void BM_cphf_right_hand_sides_water(benchmark::State& state) {
    water_stand_in();
    zarku::Closed_shell_beta beta;
    for (auto _ : state) {
        calc::zarku_qm_struct.cphfb.zero();
        zarku::formcphfb();
    }
}
BENCHMARK(BM_cphf_right_hand_sides_water)->Iterations(1)->Unit(benchmark::kSecond);

// A' of spectral radius about 0.5: the series takes some 35 terms.
void BM_cphf_series(benchmark::State& state) {
    const auto d = static_cast<std::size_t>(state.range(0));
    std::vector<double> a(d * d), x(d), u(d), power(d * d);
    for (std::size_t j = 0; j < d; ++j) {
        x[j] = std::cos(double(j));
        for (std::size_t i = 0; i < d; ++i)
            a[i + d * j] = (i == j ? 0.5 : 0.0) +
                           0.01 * std::sin(double(3 * i + 7 * j)) / std::sqrt(double(d));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(zarku::cphf_series(static_cast<std::int64_t>(d), a, x, u, power));
}
BENCHMARK(BM_cphf_series)->Arg(140)->Arg(416)->Unit(benchmark::kMillisecond);

void BM_cphf_density_derivative_water(benchmark::State& state) {
    const zarku::Cphf_spaces s = water_stand_in();
    zarku::Closed_shell_beta beta;
    std::vector<double> u(static_cast<std::size_t>(s.d), 0.01);
    for (auto _ : state)
        zarku::dmxderiv(4, u);
}
BENCHMARK(BM_cphf_density_derivative_water)->Unit(benchmark::kMillisecond);

} // namespace
