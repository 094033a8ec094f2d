// The analytic NDDO gradient of one step at a fixed density: the QM-QM pair derivatives of 30
// atoms (ten AM1 waters on a 3 A grid, the integrals from the step's store), and of 200 waters
// on 1 and 3 threads, per QM pair; and
// the QM-MM pair derivatives of those atoms among 1000 point charges (with the pair store), per
// QM-MM pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/threads.h"
#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/qm2_get_qmmm_forces.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace {

using namespace kestro;

// `count` waters in the records, set up, with a random symmetric density.
std::vector<double> waters(int count = 10) {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(count, z, xyz);
    qmmm_test::set_region(z, xyz, "AM1");
    qm2_load_params_and_allocate(1);
    auto& q = qmmm_module::qm2_struct;
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    q.density_matrix.release();
    q.density_matrix.allocate(q.packed_size);
    for (double& x : q.density_matrix)
        x = u(gen);
    return xyz;
}

void BM_qmqm_gradient(benchmark::State& state) {
    const std::vector<double> xyz = waters(static_cast<int>(state.range(0)));
    const int before = threads::count();
    threads::set_count(static_cast<int>(state.range(1)));
    auto& q = qmmm_module::qm2_struct;
    std::vector<double> h(static_cast<std::size_t>(q.packed_size));
    std::vector<double> wi(static_cast<std::size_t>(q.two_electron_count));
    double e = 0;
    qm2_hcore_qmqm(xyz, h, wi, e);
    std::vector<double> g(xyz.size());
    for (auto _ : state) {
        qm2_get_qm_forces(g);
        benchmark::DoNotOptimize(g.data());
    }
    threads::set_count(before);
    const double natoms = static_cast<double>(xyz.size() / 3);
    const double npairs = natoms * (natoms - 1) / 2;
    state.counters["per_pair"] = benchmark::Counter(
        npairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_qmqm_gradient)
    ->Args({10, 1})
    ->Args({200, 1})
    ->Args({200, 3})
    ->Unit(benchmark::kMicrosecond);

void BM_qmmm_gradient(benchmark::State& state) {
    const std::vector<double> xyz = waters();
    auto& rs = qmmm_module::qmmm_struct;
    constexpr int npairs = 1000;
    std::mt19937 gen(2);
    std::uniform_real_distribution<double> u(-12.0, 18.0), c(-0.8, 0.8);
    std::vector<double> xyzq;
    while (static_cast<int>(xyzq.size()) < 4 * npairs) {
        const double p[3] = {u(gen), u(gen), u(gen)};
        bool clear = true; // no charge within 2 A of a QM atom
        for (std::size_t a = 0; a < xyz.size(); a += 3) {
            const double d = std::hypot(p[0] - xyz[a], p[1] - xyz[a + 1], p[2] - xyz[a + 2]);
            clear = clear && d > 2.0;
        }
        if (clear)
            xyzq.insert(xyzq.end(), {p[0], p[1], p[2], c(gen)});
    }
    rs.qm_mm_pair_count = npairs;
    const int n = rs.nquant_plus_nlink;
    qm2_calc_rij_and_eqns({rs.qm_positions.data(), xyz.size()}, n, xyzq, n + npairs, npairs);
    std::vector<double> qm_grad(xyz.size()), mm_grad(3 * npairs);
    for (auto _ : state) {
        qm2_get_qmmm_forces(qm_grad, xyzq, mm_grad, {});
        benchmark::DoNotOptimize(mm_grad.data());
    }
    state.counters["per_pair"] = benchmark::Counter(
        30.0 * npairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_qmmm_gradient)->Unit(benchmark::kMicrosecond);

} // namespace
