// The diatomic block of one atom pair as the Fock build forms it (mode 0) and its derivative
// twin as the gradient forms it (mode 2), for a C-O and an H-H pair under AM1; and the blocks
// the all-pairs passes form for pairs no subsystem holds (the Fock build's mode 1, the
// repulsion alone of mode 4, the gradient's mode 3) for O-O, O-H and H-H pairs of water under
// PM3; time per pair.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "sebomd/se_diatomic.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"

namespace {

using namespace kestro::sebomd;

struct Work {
    std::array<double, 81> hres{}, dhres[3] = {};
    std::array<double, 100> wrep{}, dwrep[3] = {};
    std::array<double, 20> venuc{};
    Diatomic_block block{0, hres, wrep, venuc};
    Diatomic_derivatives d{{dwrep[0], dwrep[1], dwrep[2]}, {dhres[0], dhres[1], dhres[2]}, {}};
};

void pair_bench(benchmark::State& state, int za, int zb, bool gradient, int mode = -1,
                bool pm3 = false) {
    se_logic = Se_logic{};
    (pm3 ? se_logic.pm3 : se_logic.am1) = 1;
    if (mode < 0)
        mode = gradient ? 2 : 0;
    se_getpar();
    const double xa[3] = {0.1, -0.2, 0.3}, xb[3] = {0.8, 0.5, -0.6};
    const Diatomic_atom a = diatomic_atom(za, xa), b = diatomic_atom(zb, xb);
    const double R = std::hypot(xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]);
    Work w;
    for (auto _ : state) {
        if (gradient)
            se_gdiat(a, b, R, mode, w.block, w.d);
        else
            se_diat(a, b, R, mode, w.block);
        benchmark::DoNotOptimize(w.block.ecore);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_se_diat_CO(benchmark::State& s) {
    pair_bench(s, 6, 8, false);
}
void BM_se_gdiat_CO(benchmark::State& s) {
    pair_bench(s, 6, 8, true);
}
void BM_se_diat_HH(benchmark::State& s) {
    pair_bench(s, 1, 1, false);
}
void BM_se_gdiat_HH(benchmark::State& s) {
    pair_bench(s, 1, 1, true);
}
BENCHMARK(BM_se_diat_CO);
BENCHMARK(BM_se_gdiat_CO);
BENCHMARK(BM_se_diat_HH);
BENCHMARK(BM_se_gdiat_HH);

// Arguments: the second atom's atomic number (8 or 1; the first is 8, or 1 with the argument 0)
// and the mode.
void BM_se_diat_water(benchmark::State& s) {
    const int zb = static_cast<int>(s.range(0));
    pair_bench(s, zb == 0 ? 1 : 8, zb == 0 ? 1 : zb, false, static_cast<int>(s.range(1)), true);
}
void BM_se_gdiat_water(benchmark::State& s) {
    const int zb = static_cast<int>(s.range(0));
    pair_bench(s, zb == 0 ? 1 : 8, zb == 0 ? 1 : zb, true, static_cast<int>(s.range(1)), true);
}
BENCHMARK(BM_se_diat_water)->ArgsProduct({{8, 1, 0}, {1, 4}});
BENCHMARK(BM_se_gdiat_water)->ArgsProduct({{8, 1, 0}, {3}});

} // namespace
