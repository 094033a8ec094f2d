// Per-step velocity kernels of the MD loop: the chain thermostats (plain and adaptive with a
// Langevin last link) on 3000 degrees of freedom, the middle-scheme Langevin step on 10^4 atoms,
// and RATTLE on the rigid waters of the large water box.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/md_scheme.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/rattle.h"
#include "lib/random.h"
#include "lib/units.h"
#include "water_box.h"

namespace {

namespace nh = kestro::nose_hoover_module;
namespace ro = kestro::run_options;

constexpr double dt = 20.455 * 0.001;

struct Chains {
    std::vector<double> mass, v, f;
    Chains(int natom, int ntt, int nchain) : mass(natom, 12.0), v(3 * natom), f(3 * natom) {
        kestro::units::open(nh::file_nhc, "/dev/null", kestro::units::Status::unknown,
                            kestro::units::Form::formatted, kestro::units::Position::rewind);
        // Seeding before the draws gives the same starting velocities in each run.
        kestro::random::vxrset(1);
        for (std::size_t k = 0; k < v.size(); ++k) {
            kestro::random::gauss(0.0, 0.2, v[k]);
            // The force opposes the velocity at a tenth of its size: v = 0.2 gives f = -0.02.
            f[k] = -0.1 * v[k];
        }
        // nose_hoover_init takes only the three arrays as arguments, so the atom count, thermostat
        // kind, temperature and chain length have to be in the globals before it is called.
        kestro::memory_module::memory.natom = natom;
        ro::mdi.ntt = ntt;
        ro::mdr.temp0 = 300;
        ro::mdr.gamma_ln = 5;
        nh::nchain = nchain;
        kestro::nose_hoover_init(mass, v, f);
    }
};

void BM_plain_chain(benchmark::State& state) {
    // The timed calls work on the nh globals that this constructor sets up; c itself just keeps
    // the arrays alive until the loop ends.
    Chains c(1000, 4, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nh::thermostat_integrate_1(nh::nchain, nh::thermo, nh::nthermo, dt, 0);
        nh::thermostat_integrate_2(nh::nchain, nh::thermo, nh::nthermo, dt, 0);
        // Handing the result to DoNotOptimize keeps the Hamiltonian from being dropped as unused,
        // so its cost is part of the iteration.
        benchmark::DoNotOptimize(nh::thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo));
    }
    state.SetItemsProcessed(state.iterations() * nh::nthermo);
}
BENCHMARK(BM_plain_chain)->Arg(1)->Arg(3);

void BM_adaptive_langevin_chain(benchmark::State& state) {
    Chains c(1000, 8, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The two calls differ only in their last argument, 1 and then 2; an iteration times both
        // plus the Hamiltonian.
        nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt, 0, 1);
        nh::adaptive_thermostat_integrate(nh::nchain, nh::thermo, nh::nthermo, dt, 0, 2);
        benchmark::DoNotOptimize(
            nh::adaptive_thermostat_hamiltonian(nh::nchain, nh::thermo, nh::nthermo));
    }
    state.SetItemsProcessed(state.iterations() * nh::nthermo);
}
BENCHMARK(BM_adaptive_langevin_chain)->Arg(0)->Arg(3);

void BM_middle_scheme_langevin(benchmark::State& state) {
    const int natom = 10000;
    std::vector<double> v(3 * natom, 0.1), winv(natom, 1.0 / 12.0);
    kestro::random::vxrset(3);
    ro::mdr.temp0 = 300;
    kestro::md_scheme::ithermostat = 1;
    kestro::md_scheme::therm_par = 5;
    // The velocities carry over from one step to the next, as nothing refills v inside the loop.
    for (auto _ : state)
        kestro::md_scheme::thermostat_step(v, winv, dt, 1, natom, 0, 0);
    state.SetItemsProcessed(state.iterations() * natom);
}
BENCHMARK(BM_middle_scheme_langevin);

void BM_rattlev_water_box(benchmark::State& state) {
    const auto& box = kestro_bench::water_box();
    if (!box.ok) {
        state.SkipWithError("water box not found");
        return;
    }
    const int natom = box.natom();
    std::vector<std::int32_t> ib, jb, igrp(natom, 1), moved(2 * natom), skip;
    std::vector<double> conp, winv(natom);
    // Atoms come in threes with the heavy one first, so index 0, 3, 6 and so on get 1/16 and the
    // other two 1/1.008.
    for (int a = 0; a < natom; ++a)
        winv[a] = a % 3 == 0 ? 1 / 16.0 : 1 / 1.008;
    // Three constraints hold each water rigid, including the one between its two light atoms: o =
    // 3 gives the pairs (3,4), (3,5) and (4,5). There are therefore as many constraints as atoms.
    for (int o = 0; o < natom; o += 3)
        for (const auto& [i, j] :
             {std::pair{o, o + 1}, std::pair{o, o + 2}, std::pair{o + 1, o + 2}}) {
            // The pair arrays hold offsets into the coordinate array, not atom numbers: atom 4 is
            // stored as 12.
            ib.push_back(3 * i);
            jb.push_back(3 * j);
            double d2 = 0;
            for (int c = 0; c < 3; ++c)
                d2 += std::pow(box.crd[3 * i + c] - box.crd[3 * j + c], 2);
            // The target is the squared distance measured in the box itself, so the positions
            // already meet the constraints and only the velocities need correcting.
            conp.push_back(d2);
        }
    skip.assign(ib.size(), 0);
    std::vector<double> v0(3 * natom);
    kestro::random::vxrset(5);
    for (double& vk : v0)
        kestro::random::gauss(0.0, 0.2, vk);
    ro::mdi.ntc = 3;
    ro::mdr.tol = 1e-5;
    ro::mdr.dt = 0.002;
    const auto nb = static_cast<std::int32_t>(ib.size());
    std::vector<double> v;
    for (auto _ : state) {
        // Restoring the unconstrained velocities gives each call the same work; without it, later
        // calls would start from velocities already corrected. The copy is included in the
        // measured time.
        v = v0;
        std::int32_t niter = 0;
        kestro::rattlev(natom, 0, nb, 0, ib, jb, igrp, winv, conp, moved, box.crd, v, niter, false,
                        skip, skip, false);
        benchmark::DoNotOptimize(niter);
    }
    // Throughput is counted in constraints, not atoms or waters.
    state.SetItemsProcessed(state.iterations() * nb);
}
BENCHMARK(BM_rattlev_water_box);

} // namespace
