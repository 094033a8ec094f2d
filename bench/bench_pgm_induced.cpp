// The pGM induced-dipole solve on the large water box (21480 atoms, a 61 A cube): one call of the
// driver per iteration with each of the five solvers (CG, PCG, PKCG, SOR, ESOR), the guess from the
// permanent field every call, the maximum-form measure at 1e-6. The electrostatics are the
// cut-off Gaussian sums (eedmeth 4, ee_dsum_cut 9 A, scf_local_cut 4 A), so the figure is the
// solver loop over the direct dip-dip products, the preconditioner and the vector updates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/water_box.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/nblist.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "kestro/pgm/pol_gauss_multipoles.h"

namespace {

namespace ew = kestro::ewald;
namespace pgi = kestro::pol_gauss_induced;
namespace mp = kestro::pol_gauss_multipoles;
using kestro::pgm_ctrl_dbl;
using kestro::pgm_ctrl_int;

constexpr double dsum_cut = 9.0, skin = 2.0, density = 5000.0;

struct Pgm_water {
    bool ok = false;
    int natom = 0;
    std::vector<double> table;
};

Pgm_water& water() {
    static Pgm_water w = [] {
        Pgm_water s;
        const auto& box = kestro_bench::water_box();
        if (!box.ok)
            return s;
        s.natom = box.natom();
        mp::global_multipole.clear();
        mp::r_gauss.clear();
        pgi::polarizability.clear();
        std::vector<std::int32_t> iac;
        for (int a = 0; a < s.natom; ++a) {
            const bool oxygen = a % 3 == 0;
            mp::global_multipole.insert(mp::global_multipole.end(),
                                        {oxygen ? -0.834 : 0.417, 0.01, -0.02, 0.015});
            mp::global_multipole.insert(mp::global_multipole.end(), 6, 0.0);
            mp::r_gauss.push_back(oxygen ? 2 * 0.72 * 0.72 : 2 * 0.45 * 0.45);
            pgi::polarizability.push_back(oxygen ? 1.0 : 0.2);
            iac.push_back(oxygen ? 1 : 2);
        }
        pgi::is_polarizable.assign(static_cast<std::size_t>(s.natom), 1);
        mp::num_multipoles = mp::end_multipoles = s.natom;
        mp::start_multipoles = 1;
        kestro_bench::build_water_list(box, dsum_cut, skin, iac, {1, 2, 2, 3}, true, 4.0);
        const int m = static_cast<int>(2.0 * density * dsum_cut * 1.5);
        s.table.assign(4 * static_cast<std::size_t>(m), 0.0);
        std::vector<double> scratch(static_cast<std::size_t>(m));
        ew::fill_eed_table(density, m, s.table, scratch, {}, 1, 1, true);
        ew::eedctab.cubic_table_off = 1;
        ew::eedctab.n_knots = m;
        ew::eedctab.eedmeth = 4;
        ew::tabpars.eedtbdns = density;
        s.ok = true;
        return s;
    }();
    return w;
}

void BM_pgm_induced_solve(benchmark::State& state) {
    Pgm_water& w = water();
    if (!w.ok) {
        state.SkipWithError("water box missing");
        return;
    }
    pgm_ctrl_int = {};
    pgm_ctrl_dbl = {};
    pgm_ctrl_int.scf_solv_opt = static_cast<std::int32_t>(state.range(0));
    pgm_ctrl_int.dipole_scf_init = 1;
    pgm_ctrl_int.scf_cg_niter = 500;
    pgm_ctrl_int.scf_sor_niter = 5000;
    pgm_ctrl_dbl.dipole_scf_tol = 1e-6;
    pgi::initial = true;
    const auto& box = kestro_bench::water_box();
    double conv = 0, iters = 0;
    for (auto _ : state) {
        pgi::pgm_induced_eval(w.natom, box.crd, w.table, kestro::nblist::ipairs, conv, iters);
        benchmark::DoNotOptimize(pgi::ind_dip.data());
    }
    state.counters["iters"] = iters;
    state.counters["conv"] = conv;
    pgi::pgm_induced_deallocate();
}
BENCHMARK(BM_pgm_induced_solve)
    ->ArgName("solver")
    ->DenseRange(1, 5)
    ->Unit(benchmark::kMillisecond);

} // namespace
