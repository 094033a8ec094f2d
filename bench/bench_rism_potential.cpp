// The grid sums of the solute-solvent potential: the direct Coulomb sum (per atom and grid point,
// per_atom_point) and the Lennard-Jones term over each pair's cut-off sphere (per atom).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "rism/rism3d_potential_kernels.h"

namespace pc = kestro::rism3d_potential_c;

namespace {

// Times two kernels that build a solute-solvent potential on a cubic grid, using a synthetic
// solute. Each benchmark reads the grid size and atom count from its arguments, builds the frame
// and the solute outside the timed loop, then calls the kernel into one preallocated column. The
// fixed seed gives the same atoms on every run with a given library, and positions stay in the
// middle half of the box along each axis.
struct Solute {
    std::vector<double> q, r, a, b;
    Solute(std::size_t natom, double box) {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> pos(0.25 * box, 0.75 * box), charge(-0.8, 0.8);
        for (std::size_t u = 0; u < natom; ++u) {
            q.push_back(charge(rng));
            for (int d = 0; d < 3; ++d)
                r.push_back(pos(rng));
            // With the usual a/r^12 - b/r^6 form, these give a well of depth b*b/(4a) = 0.15 at r
            // = 3.5.
            a.push_back(0.15 * std::pow(3.5, 12));
            b.push_back(0.3 * std::pow(3.5, 6));
        }
    }
};

pc::Grid_frame frame_of(std::int32_t n) {
    pc::Grid_frame f;
    f.nLocal = f.nGlobal = {n, n, n};
    f.spacing = {0.5, 0.5, 0.5};
    return f;
}

void coulomb_direct(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto natom = static_cast<std::size_t>(state.range(1));
    const pc::Grid_frame f = frame_of(n);
    // The box edge must follow the 0.5 spacing in frame_of: n = 64 gives 32, so atoms lie between
    // 8 and 24.
    const Solute s(natom, 0.5 * n);
    std::vector<double> column(static_cast<std::size_t>(f.points()));
    for (auto _ : state) {
        pc::coulomb_direct(f, s.q, s.r, column);
        benchmark::DoNotOptimize(column.data());
    }
    // An inverted rate gives seconds per atom and point: elapsed time over iterations times, for
    // {64, 32}, 262144 * 32 = 8388608.
    state.counters["per_atom_point"] = benchmark::Counter(
        static_cast<double>(f.points()) * static_cast<double>(natom),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void lennard_jones_spheres(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto natom = static_cast<std::size_t>(state.range(1));
    const pc::Grid_frame f = frame_of(n);
    const Solute s(natom, 0.5 * n);
    std::vector<double> column(static_cast<std::size_t>(f.points()));
    // The cut-off is passed squared. At n = 64 an atom at coordinate 8 has a sphere reaching to
    // -1, past the grid's edge.
    const double rc2 = 9.0 * 9.0;
    for (auto _ : state) {
        for (std::size_t u = 0; u < natom; ++u)
            pc::lennard_jones_sphere(f, {s.r[3 * u], s.r[3 * u + 1], s.r[3 * u + 2]}, rc2, s.a[u],
                                     s.b[u], column);
        benchmark::DoNotOptimize(column.data());
    }
    state.counters["per_atom"] = benchmark::Counter(static_cast<double>(natom),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(coulomb_direct)->Args({64, 32})->Args({96, 32})->Unit(benchmark::kMillisecond);
BENCHMARK(lennard_jones_spheres)->Args({64, 32})->Unit(benchmark::kMillisecond);
