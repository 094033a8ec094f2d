// Local two-centre integrals of a C-O pair and their rotation into the molecular frame, as the
// QM-QM core Hamiltonian evaluates them once per pair and geometry; the rotation of a whole
// two-electron block of two s/p atoms (10 x 10) and of two d atoms (45 x 45).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "xjq/element_orbital_index.h"
#include "xjq/qm2_atom_params.h"
#include "xjq/qm2_repp.h"
#include "xjq/rotation.h"

namespace {

using namespace kestro;

struct Pair {
    qm2_params_module::Qm2_params_type p;
    Pair() {
        qmmm_qmtheorymodule::Qmtheorytype q{};
        q.PM3 = 1;
        qm2_parameters::initializeparameter(q);
        const std::int32_t atoms[] = {6, 8};
        qm2_params_module::allocate_qm2_params_type(p, 2, 2, q, 0, 0);
        qm2_load_params::per_atom_parameters(p,
                                             qm2_load_params::method_set(qm2_parameters::tables, q),
                                             qm2_parameters::tables, atoms, 1);
        p.atom_norbs(1) = p.atom_norbs(2) = 4;
        p.atom_core_chg(1) = 4;
        p.atom_core_chg(2) = 6;
    }
};

void BM_local_integrals(benchmark::State& state) {
    static const Pair pair;
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    const double r = 2.3;
    for (auto _ : state) {
        qm2_repp(pair.p, false, {1, 2, 1, 2}, r, r * r, 0.2, ri, core);
        benchmark::DoNotOptimize(ri.data());
    }
}

void BM_integrals_and_rotation(benchmark::State& state) {
    static const Pair pair;
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::array<double, 100> w{};
    int kr = 0;
    const double xa[3] = {0.7, -0.6, 0.5}, xb[3] = {0, 0, 0};
    for (auto _ : state) {
        qm2_rotate_qmqm(pair.p, false, {1, 2, 1, 2}, xa, xb, w, kr, ri, core, nullptr);
        benchmark::DoNotOptimize(w.data());
    }
}

// Arg: orbital pairs per atom (10 or 45). The block is refilled from the local copy each time,
// as the pair's integral routine fills it before every rotation.
void BM_rotate_two_electron_block(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto mask = elementorbitalindex::is2centerintegralzero();
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> local(static_cast<std::size_t>(n * n), 0.0);
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
            if (elementorbitalindex::mask_entry(mask, a, b))
                local[static_cast<std::size_t>((a - 1) * n + b - 1)] = u(rng);
    std::vector<double> w(local.size());
    rotation::Rotation_table t{};
    const double v[3] = {0.7, -0.6, 0.5};
    for (auto _ : state) {
        rotation::getrotationmatrix(v, t, n == 45 ? 1 : 0);
        std::copy(local.begin(), local.end(), w.begin());
        rotation::rotate2center2electron(w, n, n, t);
        benchmark::DoNotOptimize(w.data());
    }
}

BENCHMARK(BM_local_integrals);
BENCHMARK(BM_integrals_and_rotation);
BENCHMARK(BM_rotate_two_electron_block)->Arg(10)->Arg(45);

} // namespace
