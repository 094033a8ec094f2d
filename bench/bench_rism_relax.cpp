// Relaxation steps of the 3D-RISM solver (two transforms per site, the Ornstein-Zernike
// product, the KH closure and an MDIIS advance with five vectors) for 2 and 3 solvent sites on
// 64^3 and 128^3 grids. Ten steps a benchmark iteration; reported as ns per grid point per step
// (ns_per_point_step).
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/units.h"
#include "rism/rism3d.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
namespace units = kestro::units;

namespace {

// Measures the relaxation loop of a 3D-RISM solver on a made-up uncharged solvent and a three-atom
// solute without charges. Solvent, solute, box and potential are prepared in that order before
// timing starts, so the loop holds only the solve3drism calls. This step count is both the limit
// given to the solver and the divisor in the reported time, so the two must stay equal.
constexpr std::int32_t steps = 10;

// Fills an uncharged solvent with smooth analytic site-site functions instead of reading a solvent
// file, so any site count from 1 up works.
void make_solvent(kestro::rism3d_solvent_c::Rism3d_solvent& sv, std::int32_t sites) {
    const std::int32_t nr = 2048;
    const double dk = 0.02;
    const auto n = static_cast<std::size_t>(sites);
    kestro::testing::Uncharged_solvent u;
    // Ties the radial spacing to the k spacing through dr * dk = pi / nr; here dr is about 0.0767.
    u.dr = M_PI / (nr * dk);
    u.nr = nr;
    u.xvv.resize(static_cast<std::size_t>(nr) * n * n);
    for (std::int32_t j = 1; j <= nr; ++j) {
        // j counts from 1, so the first k is 0. There the diagonal is 0.5 and the off-diagonal 0,
        // and the k + 1 divisor avoids dividing by zero.
        const double k = (j - 1) * dk;
        for (std::int32_t a = 1; a <= sites; ++a)
            for (std::int32_t b = 1; b <= sites; ++b)
                u.xvv[static_cast<std::size_t>(j - 1 + nr * (a - 1 + sites * (b - 1)))] =
                    a == b ? 1.0 - 0.5 * std::exp(-k * k) : 0.3 * std::sin(k) / (k + 1);
    }
    u.natomspecies = {sites};
    u.mult.assign(n, 1);
    // Four blank characters for each site.
    u.names.assign(4 * n, ' ');
    u.rhov.assign(n, 0.0334);
    u.rhosp = {0.0334};
    u.rmin2v.assign(n, 0.8);
    // Site 1 gets a larger radius and a deeper well than the rest; this must follow the assign,
    // which would overwrite it.
    u.rmin2v[0] = 1.77;
    u.epsv.assign(n, 0.05);
    u.epsv[0] = 0.26;
    kestro::testing::make_uncharged_solvent(sv, u);
}

void relaxation_steps(benchmark::State& state) {
    const auto sites = static_cast<std::int32_t>(state.range(0));
    const auto n = static_cast<std::int32_t>(state.range(1));
    // Sends output written to unit 6 to /dev/null, keeping it out of the benchmark's report.
    units::open(6, "/dev/null", units::Status::replace, units::Form::formatted,
                units::Position::rewind);
    kestro::rism3d_solvent_c::Rism3d_solvent solvent;
    make_solvent(solvent, sites);
    kestro::rism3d_solute_c::Rism3d_solute source, solute;
    source.natom = 3;
    const std::vector<double> mass{12, 1, 16}, q{0, 0, 0}, r{0, 0, 0, 1.1, 0, 0, -0.4, 1.2, 0},
        sig{1.9, 0.6, 1.7}, eps{0.15, 0.03, 0.3};
    kestro::rism3d_solute_c::rism3d_solute_new_internal(solute, source, mass, q, r, sig, eps);
    rc::Rism3d_options o;
    o.closurelist = {"KH"};
    // An edge of 0.5 * n over n points keeps the spacing at 0.5 for both grid sizes.
    o.boxlen = std::array<double, 3>{0.5 * n, 0.5 * n, 0.5 * n};
    o.ng3 = std::array<std::int32_t, 3>{n, n, n};
    o.mdiis_restart = 1e300; // every step runs the full MDIIS update
    rc::Rism3d solver;
    rc::rism3d_new(solver, solute, solvent, o);
    // FFTW_MEASURE runs trial transforms while planning, which costs more set-up time than an
    // estimate but usually gives faster plans.
    solver.fftw_planner = FFTW_MEASURE;
    rc::size_box(solver);
    rc::centersolute(solver);
    kestro::rism3d_potential_c::rism3d_potential_setcut_ljtolerance(solver.potential, 1e-6);
    kestro::rism3d_potential_c::rism3d_potential_calc(solver.potential);
    for (auto _ : state) {
        // Tolerance 0: every step runs, and the step limit ends the relaxation.
        rc::solve3drism(solver, 0, 0, steps, false, 0.0);
        benchmark::DoNotOptimize(solver.cuv.data());
    }
    const double points = static_cast<double>(n) * n * n;
    // The 1e-9 turns the inverted rate from seconds into nanoseconds. For n = 64 the value is
    // 262144 * 10 * 1e-9 = 0.00262, so an iteration of 0.1 s reports about 38 ns.
    state.counters["ns_per_point_step"] =
        benchmark::Counter(points * steps * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
    rc::rism3d_destroy(solver);
}

} // namespace

// Each pair is the site count, then the grid points per edge.
BENCHMARK(relaxation_steps)
    ->Args({2, 64})
    ->Args({3, 64})
    ->Args({2, 128})
    ->Args({3, 128})
    ->Unit(benchmark::kMillisecond);
