// The QM/MM Ewald library's hot kernels: the grid potential of all charges (deposit, two FFTs
// and the kernel), and the per-point potential/gradient query and density deposit that the QM
// engine calls once per quadrature point.
#include "lyd/ewald.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double cell_bohr = 56.0; // a 30 angstrom cube

struct Setup {
    std::unique_ptr<lyd::Ewald> e;
    std::vector<double> pos, q, pts;
};

// natom random charges in the cube, grid of `nfft` points a side, spline order `order`.
Setup make(int natom, int nfft, int order, int npts) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> u(0, cell_bohr), uq(-0.8, 0.8);
    Setup s;
    for (int i = 0; i < 3 * natom; ++i)
        s.pos.push_back(u(rng));
    for (int i = 0; i < natom; ++i)
        s.q.push_back(uq(rng));
    for (int i = 0; i < 3 * npts; ++i)
        s.pts.push_back(u(rng) * 0.2 + 0.4 * cell_bohr); // a QM-region-sized patch
    std::vector<int> qm = {0};
    std::vector<double> mq = {0.0}, z = {8.0};
    s.e = std::make_unique<lyd::Ewald>(natom, 1, 1, qm.data(), s.q.data(), mq.data(), z.data(),
                                       nfft, nfft, nfft, order, 0.17, 15.0);
    const double a = cell_bohr / lyd::bohr_per_angstrom;
    const double cell[9] = {a, 0, 0, 0, a, 0, 0, 0, a};
    std::vector<double> crd(s.pos);
    for (double& x : crd)
        x /= lyd::bohr_per_angstrom;
    s.e->SetCrd(crd.data(), cell);
    s.e->CptPlaneWavePotControlPts(natom, s.pos.data(), s.q.data());
    return s;
}

void BM_lyd_grid_potential(benchmark::State& state) {
    const int natom = 3000, nfft = static_cast<int>(state.range(0));
    Setup s = make(natom, nfft, static_cast<int>(state.range(1)), 0);
    for (auto _ : state) {
        s.e->CptPlaneWavePotControlPts(natom, s.pos.data(), s.q.data());
        benchmark::DoNotOptimize(s.e->real_grid[0]);
    }
    state.SetItemsProcessed(state.iterations() * natom);
}
BENCHMARK(BM_lyd_grid_potential)->Args({32, 6})->Args({64, 6})->Args({64, 8});

void BM_lyd_point_pot_and_grd(benchmark::State& state) {
    const int npts = 10000;
    Setup s = make(3000, 64, static_cast<int>(state.range(0)), npts);
    for (auto _ : state) {
        double sum = 0, g[3];
        for (int i = 0; i < npts; ++i)
            sum += s.e->CptPlaneWavePotAndGrd(&s.pts[3 * i], g) + g[0];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * npts);
}
BENCHMARK(BM_lyd_point_pot_and_grd)->Arg(4)->Arg(6)->Arg(8);

void BM_lyd_density_deposit(benchmark::State& state) {
    const int npts = 10000;
    Setup s = make(3000, 64, static_cast<int>(state.range(0)), npts);
    for (auto _ : state) {
        double g[3], sum = 0;
        for (int i = 0; i < npts; ++i) {
            s.e->AccTmpDensityControlPts(&s.pts[3 * i], -0.01, g);
            sum += g[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * npts);
}
BENCHMARK(BM_lyd_density_deposit)->Arg(4)->Arg(6)->Arg(8);

} // namespace
