// The nonlinear PB solvers on a charged low-dielectric sphere in water with 150 mM salt:
// Newton-ICCG per grid point and inner iteration and per Newton step, multigrid per grid point
// and V-cycle, conjugate gradients and SOR per grid point and iteration.
#include <benchmark/benchmark.h>

#include <vector>

#include "solvix/pb_grid_maps.h"
#include "solvix/pb_nlsolver.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;

// Declared in this namespace, so it is found ahead of the constant of the same name that the using
// directive makes visible.
constexpr double eps0 = 5.727708488333222e-7;

// An n^3 grid of 0.5 A holding a sphere of radius n/6 grid units (permittivity 2, water 80
// around it), +10 e spread over its central points and ions kept 2 A outside it.
struct Charged_sphere {
    // Comes first because the sizes of all the arrays are computed from it. xs has two xy planes
    // more than the interior grid, unlike salt and bv.
    Grid_dims g;
    std::vector<double> epsx, epsy, epsz, salt, bv, xs;
    explicit Charged_sphere(std::int32_t n)
        : g{n, n, n}, epsx(static_cast<std::size_t>(g.x_edge_count())),
          epsy(static_cast<std::size_t>(g.y_edge_count())),
          epsz(static_cast<std::size_t>(g.z_edge_count())),
          salt(static_cast<std::size_t>(g.interior_count()), 1.0),
          bv(static_cast<std::size_t>(g.interior_count()), 0.0),
          xs(static_cast<std::size_t>(g.interior_count() + 2 * g.xm * g.ym), 0.0) {
        // Centre and radius in grid units. For n = 127 they are 64 and 21.17, a sphere of about
        // 10.6 A.
        const double c = (n + 1) / 2.0, r = n / 6.0;
        auto d2 = [&](double i, double j, double k) {
            return (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c);
        };
        auto eps = [&](double i, double j, double k) {
            return (d2(i, j, k) < r * r ? 2.0 : 80.0) * eps0;
        };
        for (std::int64_t k = 1; k <= n; ++k)
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 0; i <= n; ++i) {
                    // Edge i joins nodes i and i + 1, so the permittivity is taken at its
                    // midpoint, and i runs from 0 to n to include both outer edges. The indices
                    // are rotated so that one loop fills all three directions. For n = 127 the x
                    // edge 84 on the central axis is 20.5 from the centre and gets 2; edge 85, at
                    // 21.5, gets 80.
                    epsx[static_cast<std::size_t>(g.x_edge(i, j, k))] = eps(i + 0.5, j, k);
                    epsy[static_cast<std::size_t>(g.y_edge(j, i, k))] = eps(j, i + 0.5, k);
                    epsz[static_cast<std::size_t>(g.z_edge(j, k, i))] = eps(j, k, i + 0.5);
                }
        std::vector<std::size_t> centre;
        for (std::int64_t k = 1; k <= n; ++k)
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 1; i <= n; ++i) {
                    const std::size_t p = static_cast<std::size_t>(g.interior(i, j, k));
                    const double q = d2(double(i), double(j), double(k));
                    // Four grid units are the 2 A that ions keep from the sphere. Salt stays 1
                    // beyond that.
                    if (q < (r + 4) * (r + 4))
                        salt[p] = 0.0;
                    // The nodes within half the radius share the charge. They are collected first
                    // because the share depends on their number.
                    if (q < (r / 2) * (r / 2))
                        centre.push_back(p);
                }
        // Equal parts of 10 e, each divided by the spacing of 0.5, so the entries of bv add up to
        // 20.
        for (std::size_t p : centre)
            bv[p] = 10.0 / static_cast<double>(centre.size()) / 0.5;
    }
    // Sets up the solver's shared state in a fixed order: sizes and constants, then storage, then
    // contents. The storage depends on solvopt, so deallocate_array must be called with the same
    // value before the next assemble.
    void assemble(std::int32_t solvopt = 1, std::int32_t maxitn = 1000) {
        const auto n = static_cast<std::int32_t>(g.xm);
        // The factor 6.022e-7 turns mM into ions per A^3: 150 mM is about 9.03e-5.
        pb_nlsolver::init_param(n, n, n, n * n, n * n * n, maxitn, 1, 1, 1.0, 0.5,
                                0.8314464651330843, 300, 150 * 6.022e-7, 1.9, 1.95);
        pb_nlsolver::allocate_array(solvopt);
        pb_nlsolver::init_array(xs, epsx, epsy, epsz, salt, bv, solvopt, 80 * eps0);
    }
};

void BM_pb_nticcg(benchmark::State& state) {
    Charged_sphere s(static_cast<std::int32_t>(state.range(0)));
    double inner = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the next solve would start from the finished solution and need hardly any
        // work. Clearing and assembling happen while the clock is stopped.
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        s.assemble();
        state.ResumeTiming();
        pb_nlsolver::pb_nticcg(s.xs, s.bv, 1e-6);
        state.PauseTiming();
        // The counts are read before the solver's arrays are released, and are summed over all
        // iterations of the benchmark.
        inner += static_cast<double>(pb_nlsolver::nt_itn);
        steps += pb_nlsolver::itn;
        // Overwritten each time, so the report shows the counts of the last solve.
        state.counters["newton_steps"] = pb_nlsolver::itn;
        state.counters["inner_iterations"] = static_cast<double>(pb_nlsolver::nt_itn);
        // 1 is the solvopt that assemble used by default.
        pb_nlsolver::deallocate_array(1);
        state.ResumeTiming();
    }
    const double points = static_cast<double>(s.g.interior_count());
    // inner is already a total, so state.iterations() is not multiplied in again. Both rates
    // divide the same whole time, once by inner iterations and once by Newton steps; they are two
    // views of one cost and must not be added.
    state.counters["ns_per_point_inner_iteration"] = benchmark::Counter(
        points * inner * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_point_newton_step"] = benchmark::Counter(
        points * steps * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_nticcg)->Arg(127)->Unit(benchmark::kMillisecond);

// A full multigrid solve from zero to 1e-6: time per grid point and V-cycle.
void BM_pb_nmg(benchmark::State& state) {
    Charged_sphere s(static_cast<std::int32_t>(state.range(0)));
    std::vector<double> phi(s.bv.size());
    double cycles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        // Option 2 prepares the multigrid storage and is repeated in deallocate_array below.
        s.assemble(2);
        state.ResumeTiming();
        pb_nlsolver::pb_nmg(phi, s.xs, s.bv, 80 * eps0, 1e-6, 1, 0, {});
        state.PauseTiming();
        // The divisor is the number of V-cycles actually done, so the result stays comparable when
        // a solve needs more or fewer of them.
        cycles += static_cast<double>(pb_nlsolver::mg_cycles);
        state.counters["newton_steps"] = pb_nlsolver::itn;
        state.counters["v_cycles"] = static_cast<double>(pb_nlsolver::mg_cycles);
        pb_nlsolver::deallocate_array(2);
        state.ResumeTiming();
    }
    state.counters["ns_per_point_v_cycle"] =
        benchmark::Counter(static_cast<double>(s.g.interior_count()) * cycles * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_pb_nmg)->Arg(127)->Unit(benchmark::kMillisecond);

// 100 nonlinear iterations of conjugate gradients (3) or plain SOR (4) from zero: time per grid
// point and iteration.
void BM_pb_nonlinear_iterations(benchmark::State& state) {
    const auto solvopt = static_cast<std::int32_t>(state.range(1));
    Charged_sphere s(static_cast<std::int32_t>(state.range(0)));
    std::vector<double> phi(s.bv.size());
    double iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        // The limit of 100 goes with the zero tolerance passed to the solvers, so that a run is
        // ended by the count and not by convergence.
        s.assemble(solvopt, 100);
        // Read after assemble and copied anew in each iteration, so every SOR run starts with the
        // same relaxation factor.
        double w = pb_nlsolver::wsor;
        state.ResumeTiming();
        if (solvopt == 3)
            pb_nlsolver::pb_ncg(phi, s.xs, 0.0, 1);
        else
            pb_nlsolver::pb_nsor(phi, s.xs, w, 0.0, 1);
        state.PauseTiming();
        // Uses the count reported by the solver instead of assuming 100.
        iterations += pb_nlsolver::itn;
        pb_nlsolver::deallocate_array(solvopt);
        state.ResumeTiming();
    }
    state.counters["ns_per_point_iteration"] =
        benchmark::Counter(static_cast<double>(s.g.interior_count()) * iterations * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The second argument picks the solver and its storage: 3 for conjugate gradients, 4 for SOR. Both
// run on the same 127^3 grid of 2,048,383 points.
BENCHMARK(BM_pb_nonlinear_iterations)
    ->ArgNames({"n", "solvopt"})
    ->Args({127, 3})
    ->Args({127, 4})
    ->Unit(benchmark::kMillisecond);

} // namespace
