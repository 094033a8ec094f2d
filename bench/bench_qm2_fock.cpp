// The two-electron Fock build of one SCF cycle (one-centre and two-centre terms) for a QM region
// of 30 atoms (ten waters on a 3 A grid, AM1), per cycle and per QM pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "xjq/qm2_fock.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace {

using namespace kestro;

void BM_fock_build(benchmark::State& state) {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    qmmm_test::water_grid(10, z, xyz);
    qmmm_test::set_region(z, xyz, "AM1");
    qm2_load_params_and_allocate(1);
    auto& q = qmmm_module::qm2_struct;
    const auto& prm = qmmm_module::qm2_params;
    std::vector<double> h(static_cast<std::size_t>(q.packed_size));
    std::vector<double> wi(static_cast<std::size_t>(q.two_electron_count));
    double e = 0;
    qm2_hcore_qmqm(xyz, h, wi, e);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<double> p(h.size()), f(h.size());
    for (double& x : p)
        x = u(gen);
    const std::span<const std::int32_t> ranges{prm.atom_orb_range.data(), 2 * z.size()};
    for (auto _ : state) {
        f = h;
        qm2_fock1(f, p);
        qm2_fock2(f, p, wi, ranges);
        benchmark::DoNotOptimize(f.data());
    }
    const double npairs = 30.0 * 29.0 / 2.0;
    state.counters["per_pair"] = benchmark::Counter(
        npairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_fock_build)->Unit(benchmark::kMicrosecond);

} // namespace
