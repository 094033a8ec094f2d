// SCC-DFTB kernels run at every SCC geometry: the Hamiltonian and overlap blocks of one atom pair
// (table interpolation and direction-cosine rules) for s-s, s-p, p-p and d-d pairs, and the
// kernel matrix of a QM region of water-like atoms for the second- and third-order methods.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "xjq/qm2_dftb_gamma.h"
#include "xjq/qm2_dftb_slater_koster.h"
#include "xjq/tests/dftb_test_tables.h"

namespace {

using namespace kestro;
namespace m = qm2_dftb_module;

// Four types (H, C, O, S-like: 1, 2, 2 and 3 shells) with smooth tables of 500 rows.
struct Tables {
    Tables() {
        dftb_test::size_records(4, 2, false);
        const int shells[] = {1, 2, 2, 3};
        for (int t = 1; t <= 4; ++t)
            m::lmax(t) = shells[t - 1];
        for (std::int64_t p = 0; p < 16; ++p) {
            m::sktab.skdr.data()[p] = 0.02;
            m::sktab.skngrid.data()[p] = 500;
            for (int row = 0; row < 500; ++row)
                for (int k = 0; k < 10; ++k) {
                    const double r = 0.02 * row;
                    const std::int64_t at = k + 10 * (row + 1500 * p);
                    m::sktab.skhtab.data()[at] = -0.1 * (k + 1) * std::exp(-0.5 * r);
                    m::sktab.skstab.data()[at] = 0.2 * std::exp(-0.4 * r);
                }
        }
    }
};

void blocks(benchmark::State& state) {
    static Tables tables;
    const int ti = static_cast<int>(state.range(0)), tj = static_cast<int>(state.range(1));
    m::izp_str.izp(1) = ti;
    m::izp_str.izp(2) = tj;
    const std::vector<double> xyz = {0.1, 0.2, -0.3, 0.9, -0.4, 0.6};
    std::vector<double> h(81), s(81);
    for (auto _ : state) {
        qm2_dftb_slater_koster::slkmatrices(1, 2, xyz, h, s, 9);
        benchmark::DoNotOptimize(h.data());
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(blocks)->ArgNames({"ti", "tj"})->Args({1, 1})->Args({2, 1})->Args({2, 3})->Args({4, 4});

void gamma_matrix(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool dftb3 = state.range(1) != 0;
    std::vector<double> xyz(3 * static_cast<std::size_t>(n));
    std::vector<std::int32_t> izp(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int w = i / 3;
        xyz[3 * i] = 3.1 * (w % 5) + (i % 3 == 1 ? 0.96 : 0.0);
        xyz[3 * i + 1] = 3.1 * ((w / 5) % 5) + (i % 3 == 2 ? 0.93 : 0.0);
        xyz[3 * i + 2] = 3.1 * (w / 25);
        izp[i] = i % 3 == 0 ? 1 : 2;
    }
    const std::vector<std::int32_t> hydrogen = {0, 1};
    const std::vector<double> uhub = {0.4954, 0.4195007}, uhder = {-0.1575, -0.1857};
    std::vector<double> g(static_cast<std::size_t>(n) * n), g3(g.size());
    for (auto _ : state) {
        qm2_dftb_gamma::gammamatrix(dftb3, n, xyz, izp, hydrogen, uhub, uhder, 4.0, g, g3);
        benchmark::DoNotOptimize(g.data());
        benchmark::DoNotOptimize(g3.data());
    }
    state.SetItemsProcessed(state.iterations() * (dftb3 ? n * n : n * (n + 1) / 2));
}
BENCHMARK(gamma_matrix)
    ->ArgNames({"atoms", "dftb3"})
    ->Args({96, 0})
    ->Args({96, 1})
    ->Args({384, 0})
    ->Args({384, 1});

} // namespace
