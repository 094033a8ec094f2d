// The DFT grid of water and a water octamer in 6-31G*: one SG-1 grid build (points, partition
// weights, packing with the octree and the per-bin significance lists), and one sweep of the
// point kernels over the packed grid (basis values of every listed function, then the
// closed-shell density and its gradient), as the exchange-correlation build runs it per SCF
// cycle. The density is half the overlap matrix.
#include <benchmark/benchmark.h>

#include <utility>

#include "bench/qm_bench_setup.h"
#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/gridpoints_grid.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/subs/grid_point_values.h"

namespace {

namespace bas = zarku::zarku_basis_module;
namespace gp = zarku::zarku_gridpoints_module;

// The water cube of `nside` per edge.
void set_up_waters(int nside) {
    qm_bench::water_cube_in_molecule_record(nside);
    zarku::zarku_method_module::zarku_method = {};
    qm_bench::read_basis_and_record();
    qm_bench::half_overlap_density_and_bounds();
}

void BM_form_xc_quadrature(benchmark::State& state) {
    set_up_waters(static_cast<int>(state.range(0)));
    for (auto _ : state)
        gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
    state.counters["points"] = gp::zarku_dft_grid.npt;
}
BENCHMARK(BM_form_xc_quadrature)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_grid_density_sweep(benchmark::State& state) {
    set_up_waters(static_cast<int>(state.range(0)));
    gp::form_xc_quadrature(gp::zarku_dft_grid, gp::zarku_xcg_tmp);
    const auto& g = gp::zarku_dft_grid;
    const auto p = std::as_const(zarku::zarku_calculated_module::zarku_qm_struct.dense).view();
    for (auto _ : state) {
        double total = 0.0;
        for (int b = 1; b <= g.nbin; ++b)
            for (int q = g.bin_pt_start(b) + 1; q <= g.bin_pt_start(b + 1); ++q) {
                for (int e = g.bin_fn_start(b) + 1; e <= g.bin_fn_start(b + 1); ++e) {
                    const int i = g.bin_fn(e) + 1;
                    const auto k = static_cast<std::size_t>(i - 1);
                    zarku::pteval_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), bas::phiwupa[k],
                                          bas::dphidxwupa[k], bas::dphidywupa[k],
                                          bas::dphidzwupa[k], i, e);
                }
                double ra, rb, gax, gay, gaz, gbx, gby, gbz;
                zarku::denspt_new_imp(g.pt_x(q), g.pt_y(q), g.pt_z(q), ra, rb, gax, gay, gaz, gbx,
                                      gby, gbz, b, p);
                total += g.pt_wt(q) * ra;
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * g.npt);
}
BENCHMARK(BM_grid_density_sweep)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
