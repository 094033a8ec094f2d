// The QM/MM Ewald coupling's terms for water and a cube of 8 waters in 6-31G* on the SG-1 grid,
// in a periodic cell of TIP3P-like charges held by liblyd: the before-SCF terms (nuclei, the
// Gaussian-charge integrals of the QM model charges and of 30 near charges, the plane-wave
// potential integrated over the grid) and the gradient terms (with the density handed to the
// library). The density is half the overlap matrix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/qm_bench_setup.h"
#include "lyd/lyd.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/zarku_lyd.h"

namespace {

namespace mol = zarku::zarku_molspec_module;
namespace gp = zarku::zarku_gridpoints_module;
namespace lm = zarku::zarku_lyd_module;

constexpr int near_charges = 30;

void set_up(int nside) {
    qm_bench::water_cube_in_molecule_record(nside);
    zarku::zarku_method_module::zarku_method = {};
    const int nqm = mol::natom;
    // The periodic system: the QM atoms first, then 300 charges of alternating sign spread
    // through a 40 bohr cell; the first `near_charges` of them are the QM job's point charges.
    const int nmm = 300;
    const int n = nqm + nmm;
    std::vector<double> crd(3 * static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n), 0.0);
    std::vector<double> qm_q(static_cast<std::size_t>(nqm)), z(static_cast<std::size_t>(nqm));
    std::vector<int> idx(static_cast<std::size_t>(nqm));
    const double to_a = 1.0 / 1.8897259885789233;
    for (int a = 0; a < nqm; ++a) {
        for (int k = 0; k < 3; ++k)
            crd[static_cast<std::size_t>(3 * a + k)] =
                mol::xyz[static_cast<std::size_t>(3 * a + k)] * to_a;
        z[static_cast<std::size_t>(a)] = mol::zarku_molspec.nuccharge[static_cast<std::size_t>(a)];
        qm_q[static_cast<std::size_t>(a)] = z[static_cast<std::size_t>(a)] > 1.5 ? -0.834 : 0.417;
        idx[static_cast<std::size_t>(a)] = a;
    }
    auto& m = mol::zarku_molspec;
    m.nextatom = near_charges;
    m.extxyz.assign(3 * near_charges, 0.0);
    m.extchg.assign(near_charges, 0.0);
    for (int j = 0; j < nmm; ++j) {
        const int a = nqm + j;
        const double t = 0.7 * j;
        const double p[3] = {6.0 + 9.0 * std::sin(t), 4.0 + 9.0 * std::cos(1.3 * t),
                             5.0 + 9.0 * std::sin(0.7 * t + 1.0)};
        for (int k = 0; k < 3; ++k)
            crd[static_cast<std::size_t>(3 * a + k)] = p[k] * to_a;
        q[static_cast<std::size_t>(a)] = j % 2 == 0 ? -0.4 : 0.4;
        if (j < near_charges) {
            for (int k = 0; k < 3; ++k)
                m.extxyz[static_cast<std::size_t>(3 * j + k)] = p[k];
            m.extchg[static_cast<std::size_t>(j)] = q[static_cast<std::size_t>(a)];
        }
    }
    const int nfft = 48, order = 6;
    const double beta = 0.3, cutoff = 10.0;
    lyd_init_(&n, &nqm, &nqm, idx.data(), q.data(), qm_q.data(), z.data(), &nfft, &nfft, &nfft,
              &order, &beta, &cutoff);
    const double cell[9] = {40 * to_a, 0, 0, 0, 40 * to_a, 0, 0, 0, 40 * to_a};
    std::vector<double> qmcrd(3 * static_cast<std::size_t>(nqm)), mmq(static_cast<std::size_t>(n)),
        mmcrd(3 * static_cast<std::size_t>(n));
    int near = 0;
    lyd_prescf_(crd.data(), cell, qmcrd.data(), &near, mmq.data(), mmcrd.data());
    lm::new_zarku_lyd(beta, nqm, qm_q);
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
    auto& rec = zarku::zarku_calculated_module::zarku_qm_struct;
    rec.gradient.release();
    rec.gradient.allocate(3 * mol::natom);
    rec.extchg_gradient.release();
    rec.extchg_gradient.allocate(3 * near_charges);
}

void BM_lyd_prescf_terms(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    auto& rec = zarku::zarku_calculated_module::zarku_qm_struct;
    for (auto _ : state) {
        lm::zarku_lyd_prescf();
        benchmark::DoNotOptimize(rec.o.data());
    }
    state.counters["points"] = gp::zarku_dft_grid.npt;
}
BENCHMARK(BM_lyd_prescf_terms)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_lyd_gradient_terms(benchmark::State& state) {
    set_up(static_cast<int>(state.range(0)));
    auto& rec = zarku::zarku_calculated_module::zarku_qm_struct;
    for (auto _ : state) {
        lm::zarku_lyd_grad();
        benchmark::DoNotOptimize(rec.gradient.data());
    }
    state.counters["points"] = gp::zarku_dft_grid.npt;
}
BENCHMARK(BM_lyd_gradient_terms)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
