// The integral kernels of pairs with d orbitals (PM6 S-Cl and S-H, S among point charges): the
// local multipole integrals, the whole rotated two-electron block, the resonance block from
// Slater overlaps and a d atom's block for one point charge, as the core Hamiltonian builds them
// once per pair and step.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/qm2_hcore_qmmm.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/qm2_repp_d.h"
#include "xjq/tests/nddo_region.h"

namespace {

using namespace kestro;

// Three coordinates per atom in the order S, Cl, H, matching the atomic numbers given in setup().
// The benchmarks index it directly: atom k, counted from 1, starts at 3 * (k - 1).
const std::vector<double> xyz = {0.1, -0.2, 0.05, 1.6, 1.2, -0.7, 0.2, 1.1, 0.9};

// Builds the region on the first call only. The benchmarks here share it and leave it in place, so
// they can run in any order or be filtered singly.
void setup() {
    static bool done = false;
    if (done)
        return;
    qmmm_test::set_region({16, 17, 1}, xyz, "PM6");
    qm2_load_params_and_allocate(1);
    done = true;
}

void BM_repp_d_local(benchmark::State& state) {
    setup();
    const auto& p = qmmm_module::qm2_params;
    const Multipole_site a = multipole_site(p, 2, 17), b = multipole_site(p, 1, 16);
    // An argument of 45 selects sulfur as the partner; other values select hydrogen, whose single
    // s orbital gives one orbital pair. An atom with nine orbitals has 9 * 10 / 2 = 45 pairs.
    const int nb = state.range(0) == 45 ? 45 : 1;
    const Multipole_site& partner = nb == 45 ? b : multipole_site(p, 3, 1);
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    // Sized for the larger case, 45 x 45; the hydrogen case passes nb = 1 and shares the same
    // buffer.
    std::vector<double> w(45 * 45);
    for (auto _ : state) {
        qm2_repp_d(a, partner, 3.9, ri, core, w, 45, nb, 1);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_repp_d_local)->Arg(45)->Arg(1);

void BM_rotated_block_d(benchmark::State& state) {
    setup();
    const auto& p = qmmm_module::qm2_params;
    // Atom i is chlorine (atom 2) and atom j is sulfur (atom 1). The indices and atomic numbers in
    // the call below follow this order, and d points from i to j.
    const double* xi = xyz.data() + 3;
    const double* xj = xyz.data();
    const double d[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    std::vector<double> w(45 * 45);
    rotation::Rotation_table t{};
    for (auto _ : state) {
        // The rotation table is rebuilt inside the loop because it depends on the pair's
        // direction, so its cost counts as part of the block. It has to be filled before the call
        // that reads t.
        rotation::getrotationmatrix(d, t, 1);
        const int n =
            qm2_rotate_qmqm_d(p, true, {2, 1, 2, 1}, 17, 16, xi, xj, t, w, ri, core, nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_rotated_block_d);

void BM_h1elec_d(benchmark::State& state) {
    setup();
    const auto& p = qmmm_module::qm2_params;
    const int j = static_cast<int>(state.range(0)); // 1: Cl-S, 3: H-S... as (i, j) = (2 or 3, 1)
    const int i = j == 1 ? 2 : 3;
    const double* xi = xyz.data() + 3 * (i - 1);
    const double* xj = xyz.data();
    double r2 = 0;
    for (int k = 0; k < 3; ++k)
        r2 += (xi[k] - xj[k]) * (xi[k] - xj[k]);
    // The squared distance is scaled once before the loop, while xi and xj are passed unscaled.
    // For Cl-S the sum is 2.25 + 1.96 + 0.5625 = 4.7725, which becomes about 17.04.
    r2 *= 3.5710643119105887;
    // Packed triangle over all orbitals of the region: 9 for S, 9 for Cl and 1 for H make 19,
    // hence 190 elements.
    std::vector<double> h(19 * 20 / 2);
    const int ni = p.atom_norbs(i), fi = p.atom_orb_range(2 * i - 1);
    for (auto _ : state) {
        qm2_h1elec_d(p, 3, r2, xi, xj, ni, 9, fi, 1, i, 1, 19, h);
        benchmark::DoNotOptimize(h.data());
    }
}
BENCHMARK(BM_h1elec_d)->Arg(1)->Arg(3);

void BM_qmmm_d_block(benchmark::State& state) {
    setup();
    const auto& p = qmmm_module::qm2_params;
    // Position first, then the charge in the fourth place.
    const double charge[4] = {3.1, -1.7, 2.2, -0.8};
    Qmmm_pair_input in{1, 1, xyz.data(), charge, 0, nullptr};
    std::array<double, 45> block{};
    double e = 0;
    for (auto _ : state) {
        qm2_qmmm_d_block(p, in, block, e);
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_qmmm_d_block);

} // namespace
