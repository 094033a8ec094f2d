// The solvation force of a free box (per_atom_point: seconds per solute atom and grid point), and
// the excess chemical potential and the solvation energy of the KH closure and the GF functional
// (per_point_site: seconds per grid point and solvent site), on a 96^3 grid with two solvent sites
// around 20 atoms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "rism/rism3d_closure_thermo.h"
#include "rism/tests/potential_fixture.h"

namespace cc = kestro::rism3d_closure_c;
namespace pc = kestro::rism3d_potential_c;
namespace sm = kestro::safemem;

namespace {

// 96 points at 0.5 A make a box edge of 48 A.
constexpr std::int32_t n = 96;
constexpr std::int32_t atoms = 20;

// Builds the whole input once per benchmark: the solute and solvent, the potential on the grid,
// the KH closure made from that potential, and synthetic g, h and c columns. The benchmarks then
// time just the closure calls, with no solver run behind them.
struct System {
    kestro::testing::Potential_system s;
    cc::Rism3d_closure closure;
    std::vector<double> g, h, c;
    static std::vector<kestro::testing::Atom> solute() {
        std::mt19937_64 rng(3);
        // Keeps the solute within 6 A of the box centre at 24 A on each axis, well away from the
        // edges.
        std::uniform_real_distribution<double> pos(18.0, 30.0), q(-0.5, 0.5);
        std::vector<kestro::testing::Atom> a;
        for (int i = 0; i < atoms; ++i)
            a.push_back({{pos(rng), pos(rng), pos(rng)}, q(rng), 1.6, 0.1});
        return a;
    }
    System() : s(solute(), {{-0.8, 1.7, 0.15}, {0.4, 0.6, 0.05}}, {n, n, n}, {0.5, 0.5, 0.5}) {
        s.solvent.rhov = sm::safemem_realloc_1d_real(s.solvent.rhov, 2, false);
        s.solvent.rhov(1) = 0.033;
        // Twice the first site's density, which balances the site charges: 0.033 * -0.8 + 0.066 *
        // 0.4 = 0.
        s.solvent.rhov(2) = 0.066;
        // Temperature-derivative data in the solvent (its values are not read here).
        s.solvent.xvv_dT = sm::safemem_realloc_3d_real(s.solvent.xvv_dT, 1, 2, 2, false);
        // The tolerance is set before the potential is calculated, and the closure is created only
        // once that potential is there.
        pc::rism3d_potential_setcut_ljtolerance(s.pot, 0.0);
        pc::rism3d_potential_calc(s.pot);
        cc::rism3d_closure_new(closure, "KH", s.pot);
        // One value per grid point and solvent site: 96^3 * 2 = 1769472.
        const std::size_t m = static_cast<std::size_t>(n) * n * n * 2;
        g.resize(m);
        h.resize(m);
        c.resize(m);
        for (std::size_t p = 0; p < m; ++p) {
            g[p] = 1.0 + 0.3 * std::sin(0.01 * static_cast<double>(p));
            // Keeps h = g - 1 at every point, so the two arrays describe the same distribution; g
            // stays between 0.7 and 1.3.
            h[p] = g[p] - 1.0;
            c[p] = -0.2 * std::cos(0.013 * static_cast<double>(p));
        }
    }
    // The destructor body runs before the members are destroyed, so the potential in s still
    // exists while the closure is taken down.
    ~System() { cc::rism3d_closure_destroy(closure); }
    cc::In_array view(const std::vector<double>& a) const {
        // The shape, 884736 points by 2 sites, must multiply out to the vector length set in the
        // constructor.
        return cc::In_array(a.data(), static_cast<std::int64_t>(n) * n * n, 2);
    }
};

void free_box_force(benchmark::State& state) {
    System sys;
    // Three force components for each solute atom, 60 values.
    std::vector<double> ff(3 * atoms);
    for (auto _ : state) {
        cc::rism3d_closure_force(sys.closure, ff, sys.view(sys.g), "");
        benchmark::DoNotOptimize(ff.data());
    }
    // The two flags turn the count into time per item: the work of one iteration is scaled by the
    // iterations, divided by the time and inverted. With 884736 * 20 = 17694720 items, a call of
    // 17.7 ms reads as about 1 ns.
    state.counters["per_atom_point"] = benchmark::Counter(
        static_cast<double>(n) * n * n * atoms,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void excess_chemical_potential(benchmark::State& state) {
    System sys;
    for (auto _ : state) {
        const auto mu = cc::rism3d_closure_excesschemicalpotential(sys.closure, sys.view(sys.h),
                                                                   sys.view(sys.c));
        benchmark::DoNotOptimize(mu.data());
    }
    state.counters["per_point_site"] = benchmark::Counter(
        static_cast<double>(n) * n * n * 2,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// h and c stand in for their T d/dT arrays.
template <auto member> void solvation_energy(benchmark::State& state) {
    // The function under test is a template argument, so both functionals share this loop; any
    // other one must accept the closure and four arrays in this order.
    System sys;
    for (auto _ : state) {
        const auto e =
            member(sys.closure, sys.view(sys.h), sys.view(sys.c), sys.view(sys.h), sys.view(sys.c));
        benchmark::DoNotOptimize(e.data());
    }
    state.counters["per_point_site"] = benchmark::Counter(
        static_cast<double>(n) * n * n * 2,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(free_box_force)->Unit(benchmark::kMillisecond);
BENCHMARK(solvation_energy<cc::rism3d_closure_solvationenergy>)->Unit(benchmark::kMillisecond);
BENCHMARK(solvation_energy<cc::rism3d_closure_solvationenergygf>)->Unit(benchmark::kMillisecond);
BENCHMARK(excess_chemical_potential)->Unit(benchmark::kMillisecond);

} // namespace
