// The cluster-particle treecode against the direct sum over every (charge, point) pair on a
// 128^3 grid with 500 charges (per_point_charge: seconds per grid point and charge), for the
// three kernels at the default settings and at theta 0 (the exact sum); the grid potential's
// vectorised direct Coulomb sum; and the particle-mesh Ewald potential of a periodic
// cell (per_point: seconds per grid point).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "rism/rism3d_fft.h"
#include "rism/rism3d_grid.h"
#include "rism/rism3d_potential.h"
#include "rism/rism3d_potential_kernels.h"
#include "rism/rism3d_tree_cp.h"

namespace tc = kestro::treecode_procedures;
namespace pc = kestro::rism3d_potential_c;

namespace {

constexpr std::int32_t n = 128;
constexpr double h = 0.5;

struct Charges {
    std::vector<double> r, q;
    explicit Charges(std::size_t count) {
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> pos(0.3 * n * h, 0.7 * n * h), charge(-0.8, 0.8);
        for (std::size_t j = 0; j < count; ++j) {
            for (int d = 0; d < 3; ++d)
                r.push_back(pos(rng));
            q.push_back(charge(rng));
        }
    }
};

tc::Grid_block block() {
    tc::Grid_block g;
    g.dims = {n, n, n};
    g.bounds = {0.0, (n - 1) * h, 0.0, (n - 1) * h, 0.0, (n - 1) * h};
    return g;
}

void per_point_charge(benchmark::State& state, std::size_t charges) {
    state.counters["per_point_charge"] = benchmark::Counter(
        static_cast<double>(n) * n * n * static_cast<double>(charges),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: the kernel, and 1 for the default settings or 0 for theta 0, where every charge is
// summed exactly at every point (the direct sum of the smeared kernels).
void treecode(benchmark::State& state) {
    const Charges c(500);
    const tc::Kernel_params kp{static_cast<std::int32_t>(state.range(0)), 0.1, 1.0, 78.4};
    tc::Tree_settings settings;
    if (state.range(1) == 0)
        settings.theta = 0.0;
    std::vector<double> values(static_cast<std::size_t>(n) * n * n);
    for (auto _ : state) {
        tc::treecode(c.r, c.q, block(), values, settings, kp);
        benchmark::DoNotOptimize(values.data());
    }
    per_point_charge(state, c.q.size());
}

// The direct Coulomb sum of the grid potential: the treecode's alternative.
void direct_sum(benchmark::State& state) {
    const Charges c(500);
    pc::Grid_frame f;
    f.nLocal = f.nGlobal = {n, n, n};
    f.spacing = {h, h, h};
    std::vector<double> values(static_cast<std::size_t>(f.points()));
    for (auto _ : state) {
        pc::coulomb_direct(f, c.q, c.r, values);
        benchmark::DoNotOptimize(values.data());
    }
    per_point_charge(state, c.q.size());
}

void particle_mesh_ewald(benchmark::State& state) {
    namespace sm = kestro::safemem;
    kestro::rism3d_grid_c::Rism3d_grid grid;
    kestro::rism3d_solvent_c::Rism3d_solvent solvent;
    kestro::rism3d_solute_c::Rism3d_solute solute;
    kestro::rism3d_grid_c::rism3d_grid_new(grid);
    kestro::rism3d_grid_c::rism3d_grid_setunitcelldimensions(
        grid, {n * h, n * h, n * h, 90.0, 90.0, 90.0}, true);
    kestro::rism3d_fft_c::rism3d_fft_setgrid(grid, {n, n, n}, {h, h, h});
    solvent.natom = 2;
    for (auto* a : {&solvent.qv, &solvent.rmin2v, &solvent.epsv})
        *a = sm::safemem_realloc_1d_real(*a, 2, false);
    solvent.qv(1) = -0.8;
    solvent.qv(2) = 0.4;
    for (int v = 1; v <= 2; ++v) {
        solvent.rmin2v(v) = 1.0;
        solvent.epsv(v) = 0.1;
    }
    const Charges c(500);
    kestro::rism3d_solute_c::Rism3d_solute source;
    source.natom = 500;
    const std::vector<double> mass(500, 1.0), rmin(500, 1.5), eps(500, 0.1);
    kestro::rism3d_solute_c::rism3d_solute_new_internal(solute, source, mass, c.q, c.r, rmin, eps);
    pc::Rism3d_potential pot;
    pc::rism3d_potential_new(pot, grid, solvent, solute, 0.0, nullptr, "pme", 0.0, {});
    pot.Uuv = sm::safemem_realloc_4d_real(pot.Uuv, n, n, n, 2, false);
    for (auto _ : state) {
        pc::uvparticlemeshewaldpotential(pot);
        benchmark::DoNotOptimize(pot.Uuv.data());
    }
    state.counters["per_point"] = benchmark::Counter(static_cast<double>(n) * n * n,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    pc::rism3d_potential_destroy(pot);
}

} // namespace

BENCHMARK(treecode)
    ->ArgsProduct({{tc::coulomb, tc::dcf, tc::tcf}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(direct_sum)->Unit(benchmark::kMillisecond);
BENCHMARK(particle_mesh_ewald)->Unit(benchmark::kMillisecond);
