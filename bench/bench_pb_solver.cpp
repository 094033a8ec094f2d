// The finite-difference PB kernels of one level: assembly of the seven-point system, the linear
// solvers (ICCG, multigrid, conjugate gradients, SOR, periodic ICCG) on a low-dielectric sphere
// in water, and the Debye-Hueckel face sum over grid charges.
#include <benchmark/benchmark.h>

#include <random>
#include <span>
#include <vector>

#include "solvix/blk_green.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;

// An n^3 grid of spacing 0.5 A holding a sphere of radius n/6 grid units (permittivity 2,
// water 80 around it) with charges on a few hundred points inside.
struct Sphere {
    Grid_dims g;
    std::vector<double> epsx, epsy, epsz, chgrd, salt, bv, phi, xs;
    explicit Sphere(std::int32_t n)
        : g{n, n, n}, epsx(static_cast<std::size_t>(g.x_edge_count())),
          epsy(static_cast<std::size_t>(g.y_edge_count())),
          epsz(static_cast<std::size_t>(g.z_edge_count())),
          chgrd(static_cast<std::size_t>(g.interior_count()), 0.0),
          salt(static_cast<std::size_t>(g.interior_count()), 1.0),
          bv(static_cast<std::size_t>(g.interior_count()), 0.0),
          phi(static_cast<std::size_t>(g.interior_count()), 0.0),
          xs(static_cast<std::size_t>(g.interior_count() + 2 * g.xm * g.ym), 0.0) {
        const double c = (n + 1) / 2.0, r2 = (n / 6.0) * (n / 6.0);
        auto eps = [&](double i, double j, double k) {
            return (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c) < r2 ? 2.0 : 80.0;
        };
        for (std::int64_t k = 1; k <= n; ++k)
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 0; i <= n; ++i) {
                    epsx[static_cast<std::size_t>(g.x_edge(i, j, k))] = eps(i + 0.5, j, k);
                    epsy[static_cast<std::size_t>(g.y_edge(j, i, k))] = eps(j, i + 0.5, k);
                    epsz[static_cast<std::size_t>(g.z_edge(j, k, i))] = eps(j, k, i + 0.5);
                }
        std::mt19937 rng(3);
        std::uniform_int_distribution<std::int64_t> at(static_cast<std::int64_t>(c - n / 8.0),
                                                       static_cast<std::int64_t>(c + n / 8.0));
        std::uniform_real_distribution<double> q(-0.5, 0.5);
        for (int s = 0; s < 300; ++s)
            chgrd[static_cast<std::size_t>(g.interior(at(rng), at(rng), at(rng)))] += q(rng);
        for (std::size_t p = 0; p < bv.size(); ++p)
            bv[p] = chgrd[p] / 0.5;
    }
    void assemble(double kappa, std::int32_t solvopt = 1, std::int32_t bcopt = 5,
                  std::int32_t maxitn = 10000) {
        const auto xm = static_cast<std::int32_t>(g.xm);
        pb_lsolver::init_param(xm, xm, xm, xm * xm, xm * xm * xm, maxitn, bcopt, 0.9, 0.8, 1e-6,
                               kappa, 80.0, 0.5, 1.9);
        pb_lsolver::allocate_array(solvopt);
        pb_lsolver::init_array(solvopt, epsx, epsy, epsz, bv, salt, xs);
    }
};

// Time per grid point and iteration of the ICCG solve to a relative residual of 1e-6.
void BM_pb_iccg(benchmark::State& state) {
    Sphere s(static_cast<std::int32_t>(state.range(0)));
    double work = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        s.assemble(0.1);
        state.ResumeTiming();
        pb_lsolver::pb_iccg(s.phi, s.xs);
        state.PauseTiming();
        work += static_cast<double>(s.g.interior_count()) * pb_lsolver::l_itn;
        state.counters["iterations"] = pb_lsolver::l_itn;
        pb_lsolver::deallocate_array(1);
        state.ResumeTiming();
    }
    state.counters["time_per_point_iteration"] =
        benchmark::Counter(work, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_iccg)->Arg(65)->Arg(127)->Arg(129)->Unit(benchmark::kMillisecond);

// The other linear solvers on the same sphere to a relative residual of 1e-6 (CG and SOR stop
// at 300 iterations, with the solver's warning): time per grid point and iteration, an
// iteration being one V-cycle for multigrid. Periodic ICCG neutralises the sphere's charge.
template <std::int32_t solvopt, std::int32_t bcopt> void BM_pb_linear(benchmark::State& state) {
    Sphere s(static_cast<std::int32_t>(state.range(0)));
    using Solver = void (*)(std::span<double>, std::span<double>);
    const Solver solver = solvopt == 1   ? pb_lsolver::pb_piccg
                          : solvopt == 2 ? pb_lsolver::pb_mg
                          : solvopt == 3 ? pb_lsolver::pb_cg
                                         : pb_lsolver::pb_sor;
    double work = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        s.assemble(0.1, solvopt, bcopt, solvopt >= 3 ? 300 : 10000);
        state.ResumeTiming();
        solver(s.phi, s.xs);
        state.PauseTiming();
        work += static_cast<double>(s.g.interior_count()) * pb_lsolver::l_itn;
        state.counters["iterations"] = pb_lsolver::l_itn;
        pb_lsolver::deallocate_array(solvopt);
        state.ResumeTiming();
    }
    state.counters["time_per_point_iteration"] =
        benchmark::Counter(work, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_linear<2, 5>)->Name("BM_pb_mg")->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pb_linear<3, 5>)->Name("BM_pb_cg")->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pb_linear<4, 5>)->Name("BM_pb_sor")->Arg(127)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pb_linear<1, 10>)->Name("BM_pb_piccg")->Arg(127)->Unit(benchmark::kMillisecond);

// Assembly of the ICCG system, per grid point.
void BM_pb_assembly(benchmark::State& state) {
    Sphere s(static_cast<std::int32_t>(state.range(0)));
    const auto xm = static_cast<std::int32_t>(s.g.xm);
    pb_lsolver::init_param(xm, xm, xm, xm * xm, xm * xm * xm, 100, 5, 0.9, 0.8, 1e-6, 0.1, 80.0,
                           0.5, 1.9);
    pb_lsolver::allocate_array(1);
    for (auto _ : state) {
        pb_lsolver::init_array(1, s.epsx, s.epsy, s.epsz, s.bv, s.salt, s.xs);
        benchmark::ClobberMemory();
    }
    pb_lsolver::deallocate_array(1);
    state.counters["time_per_point"] = benchmark::Counter(
        static_cast<double>(s.g.interior_count()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_assembly)->Arg(129)->Unit(benchmark::kMillisecond);

// The boundary step with the grid-charge Debye-Hueckel sum, per source and face point.
void BM_pb_face_sum(benchmark::State& state) {
    pb_green();
    const auto n = static_cast<std::int32_t>(state.range(0));
    Sphere s(n);
    const double kappa = state.range(1) ? 0.1 : 0.0;
    std::vector<double> cphi(s.bv.size()), ioncrg(s.bv.size());
    std::vector<std::int32_t> insas(static_cast<std::size_t>(s.g.extended_count()), -4);
    Fd_level lv;
    lv.bcopt = 5;
    lv.h = 0.5;
    lv.xm = lv.ym = lv.zm = n;
    lv.xmym = n * n;
    lv.xmymzm = n * n * n;
    Fd_physics ph;
    ph.pbkappa = kappa;
    Fd_atoms at;
    Fd_maps maps;
    maps.insas = insas;
    maps.epsx = s.epsx;
    maps.epsy = s.epsy;
    maps.epsz = s.epsz;
    maps.chgrd = s.chgrd;
    maps.saltgrd = s.salt;
    maps.ioncrg = ioncrg;
    maps.phi = s.phi;
    maps.bv = s.bv;
    maps.cphi = cphi;
    maps.xs = s.xs;
    Fd_charges crg;
    std::int64_t sources = 0;
    for (const double c : s.chgrd)
        sources += c != 0;
    const double faces = 2.0 * 3 * n * n;
    for (auto _ : state) {
        pb_bndcnd(lv, ph, at, maps, crg);
        benchmark::ClobberMemory();
    }
    state.counters["sources"] = static_cast<double>(sources);
    state.counters["time_per_source_face_point"] = benchmark::Counter(
        static_cast<double>(sources) * faces * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_face_sum)->Args({65, 0})->Args({65, 1})->Unit(benchmark::kMillisecond);

} // namespace
