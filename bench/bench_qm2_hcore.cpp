// The core Hamiltonian of a QM region of waters as one energy evaluation builds it: the QM-QM part
// (per QM pair: resonance block, rotated two-electron block, core attraction, core-core energy)
// and the QM-MM part for a shell of point charges (per QM-MM pair), with the pair store and
// computing its terms on the fly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "xjq/qm2_calc_rij_and_eqns.h"
#include "xjq/qm2_hcore_qmmm.h"
#include "xjq/qm2_hcore_qmqm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace {

using namespace kestro;

// n waters on a cubic grid of 3 A spacing, set up under AM1.
void water_region(int nside) {
    std::vector<std::int32_t> z;
    std::vector<double> xyz;
    const double w[3][3] = {{0, 0, 0}, {0.9572, 0, 0}, {-0.24, 0.9266, 0}};
    for (int a = 0; a < nside; ++a)
        for (int b = 0; b < nside; ++b)
            for (int c = 0; c < nside; ++c)
                for (int k = 0; k < 3; ++k) {
                    z.push_back(k == 0 ? 8 : 1);
                    xyz.insert(xyz.end(),
                               {w[k][0] + 3.0 * a, w[k][1] + 3.0 * b, w[k][2] + 3.0 * c});
                }
    qmmm_test::set_region(z, xyz, "AM1");
    qm2_load_params_and_allocate(1);
}

void BM_hcore_qmqm(benchmark::State& state) {
    water_region(static_cast<int>(state.range(0)));
    auto& q = qmmm_module::qm2_struct;
    const auto& rs = qmmm_module::qmmm_struct;
    const std::int64_t n = rs.nquant_plus_nlink;
    std::vector<double> h(static_cast<std::size_t>(q.packed_size));
    std::vector<double> w(static_cast<std::size_t>(q.two_electron_count));
    double e = 0;
    for (auto _ : state) {
        std::fill(h.begin(), h.end(), 0.0);
        qm2_hcore_qmqm({rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)}, h, w, e);
        benchmark::DoNotOptimize(e);
    }
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(n * (n - 1) / 2),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_hcore_qmqm)->Arg(2)->Arg(3);

void BM_hcore_qmmm(benchmark::State& state) {
    water_region(2);
    auto& rs = qmmm_module::qmmm_struct;
    auto& nml = qmmm_module::qmmm_nml;
    nml.qmmmrij_incore = static_cast<std::int32_t>(state.range(0));
    // 1000 charges on a sphere of 15 A around the region.
    const int npairs = 1000;
    std::vector<double> xyzq;
    for (int j = 0; j < npairs; ++j) {
        const double t = std::acos(1.0 - 2.0 * (j + 0.5) / npairs), f = 2.399963229728653 * j;
        xyzq.insert(xyzq.end(),
                    {1.5 + 15 * std::sin(t) * std::cos(f), 1.5 + 15 * std::sin(t) * std::sin(f),
                     1.5 + 15 * std::cos(t), j % 2 == 0 ? 0.4 : -0.4});
    }
    rs.qm_mm_pair_count = npairs;
    const std::int32_t n = rs.nquant_plus_nlink;
    qm2_calc_rij_and_eqns({rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)}, n, xyzq,
                          n + npairs, npairs);
    std::vector<double> h(static_cast<std::size_t>(qmmm_module::qm2_struct.packed_size));
    double e = 0;
    for (auto _ : state) {
        std::fill(h.begin(), h.end(), 0.0);
        e = 0;
        qm2_hcore_qmmm(h, e, xyzq);
        benchmark::DoNotOptimize(e);
    }
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(std::int64_t{n} * npairs),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_hcore_qmmm)->Arg(1)->Arg(0);

// Filling the pair store of the same system, per pair.
void BM_rij_eqns(benchmark::State& state) {
    water_region(2);
    const auto& p = qmmm_module::qm2_params;
    const auto& rs = qmmm_module::qmmm_struct;
    const int n = rs.nquant_plus_nlink, npairs = 1000;
    std::vector<double> xyzq(4 * npairs);
    for (int j = 0; j < npairs; ++j)
        for (int k = 0; k < 3; ++k)
            xyzq[static_cast<std::size_t>(4 * j + k)] = 12.0 + 0.01 * j + k;
    std::vector<double> store(static_cast<std::size_t>(11) * n * npairs);
    for (auto _ : state) {
        fill_rij_eqns(p, 1, n, {rs.qm_positions.data(), 3 * static_cast<std::size_t>(n)}, xyzq,
                      npairs, store);
        benchmark::DoNotOptimize(store.data());
    }
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(std::int64_t{n} * npairs),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    qmmm_test::release_region();
}
BENCHMARK(BM_rij_eqns);

} // namespace
