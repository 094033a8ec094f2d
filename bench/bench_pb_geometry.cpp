// The PB geometry kernels of one call: the three-shell pair list of a solute-sized cloud, the
// ion-accessibility map of a 65^3 grid, and the solvent-accessible surface of the cloud.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_list.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace {

using namespace kestro::poisson_boltzmann;

struct Cloud {
    int n;
    // A single atom type, so the parameter table and both coefficient lists need one entry.
    std::vector<std::int32_t> type, parm{1}, nshrt, excl, outflag;
    std::vector<double> cn1{1e5}, cn2{10}, charge, x;
    explicit Cloud(int atoms) : n(atoms) {
        std::mt19937 rng(1);
        // Protein-like density: about 0.1 atoms per A^3.
        const double side = std::cbrt(atoms / 0.1);
        std::uniform_real_distribution<double> pos(0.0, side);
        // Running totals: the exclusions of atom i lie in excl from nshrt[i - 1] up to nshrt[i].
        nshrt.push_back(0);
        for (int i = 1; i <= n; ++i) {
            type.push_back(1);
            charge.push_back(0.3);
            for (int k = 0; k < 3; ++k)
                x.push_back(pos(rng));
            outflag.push_back(0);
            int listed = 0;
            // Excludes the next four atoms, cut off at the end of the cloud. With 500 atoms, atom
            // 1 lists 2 to 5 and atom 498 lists 499 and 500.
            for (int j = i + 1; j <= std::min(n, i + 4); ++j, ++listed)
                excl.push_back(j);
            // The last atom has no successor and gets a single 0 as a placeholder, so each atom
            // owns at least one entry.
            if (listed == 0) {
                excl.push_back(0);
                listed = 1;
            }
            nshrt.push_back(nshrt.back() + listed);
        }
    }
};

void BM_pb_atmlist(benchmark::State& state) {
    const Cloud c(static_cast<int>(state.range(0)));
    // Room for 243 pairs per atom. At 0.1 atoms per A^3 a sphere of 9 A holds about 305
    // neighbours, and half of them, about 153, are listed when each pair is stored once.
    const std::int64_t maxnba = static_cast<std::int64_t>(729.0 * c.n / 3.0);
    // iex has 64 slots per atom. iar1pb has four offsets per atom and one block more than there
    // are atoms.
    std::vector<std::int32_t> nex(c.n), iex(64 * c.n), iar1pb(4 * (c.n + 1)), iprshrt(maxnba);
    std::vector<double> cn1pb(maxnba), cn2pb(maxnba), cn3pb(maxnba);
    const Pair_list_input in{c.n,   1,        false, c.type,    c.parm, c.excl, c.nshrt, c.cn1,
                             c.cn2, c.charge, c.x,   c.outflag, 0.0,    81.0,   25.0};
    const Pair_list out{maxnba, nex, iex, iar1pb, iprshrt, cn1pb, cn2pb, cn3pb};
    for (auto _ : state) {
        pb_atmlist(false, false, in, out);
        benchmark::DoNotOptimize(iprshrt.data());
    }
    // Gives Complexity() the size that it fits the times of the three runs against.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_pb_atmlist)->Arg(500)->Arg(2000)->Arg(5000)->Complexity();

void BM_pb_ionmap(benchmark::State& state) {
    const int g = 65;
    const Cloud c(static_cast<int>(state.range(0)));
    std::vector<double> gcrd(c.x), radi(c.n, 1.7);
    const double side = std::cbrt(c.n / 0.1);
    // Maps 0 to side onto 8 to 57. An atom radius of 1.7 A plus the ion's 2.0 A is 7.4 grid units,
    // so even a sphere at the edge of the cloud stays between 0.6 and 64.4.
    for (double& v : gcrd)
        v = 8.0 + v * (g - 16.0) / side; // the cloud inside the grid
    const Grid_dims d{g, g, g};
    // The two work maps include the outer layer of the grid; the result covers the interior nodes
    // alone.
    std::vector<std::int32_t> atmsas(d.extended_count()), insas(d.extended_count());
    std::vector<double> saltgrd(d.interior_count());
    Ion_map_input in;
    in.natom = c.n;
    in.iprob = 2.0;
    in.h = 0.5;
    in.xm = in.ym = in.zm = g;
    in.gcrd = gcrd;
    in.radi = radi;
    in.outflag = c.outflag;
    for (auto _ : state) {
        pb_ionmap(in, atmsas, insas, saltgrd);
        benchmark::DoNotOptimize(saltgrd.data());
    }
}
BENCHMARK(BM_pb_ionmap)->Arg(2000);

void BM_sa_driver(benchmark::State& state) {
    namespace sa = kestro::solvent_accessibility;
    const Cloud c(static_cast<int>(state.range(0)));
    const int n = c.n;
    // These settings are globals, so they are given here before the arrays that depend on them are
    // sized.
    sa::maxsph = 400;
    sa::maxarc = 512;
    sa::maxarcdot = 3000;
    sa::maxtri = 10;
    sa::triopt = 1;
    sa::arcres = 0.25;
    // The function is entered repeatedly and with two cloud sizes, so the arrays of the previous
    // entry are released before new ones are allocated for n atoms.
    for (auto* a : {&sa::radi, &sa::radip, &sa::radip2, &sa::radip3, &sa::nmax, &sa::nexp,
                    &sa::avnmax, &sa::avnexp, &sa::scrd}) {
        a->release();
        a->allocate(n);
    }
    // The loop above gave scrd n values, but it needs three coordinates for each point of the
    // sphere, a number that depends on maxsph and not on the atoms.
    sa::scrd.release();
    nex.release();
    iex.release();
    // The radii must be in place before sa_init reads them.
    std::fill(sa::radi.begin(), sa::radi.end(), 1.7);
    sa::scrd.allocate(3 * sa::sa_sphere_count(sa::maxsph));
    sa::sa_sphere(sa::maxsph, std::span<double>(sa::scrd.data(), sa::scrd.size()));
    nex.allocate(n);
    iex.allocate(64 * n);
    const std::int64_t maxnba = static_cast<std::int64_t>(729.0 * n / 3.0);
    std::vector<std::int32_t> iar1pb(4 * (n + 1)), iprshrt(maxnba);
    std::vector<double> cn1pb(maxnba), cn2pb(maxnba), cn3pb(maxnba);
    // The list is made once, outside the timing; sa_driver gets its offsets and partners through
    // the input below. The exclusions go into the global nex and iex.
    pb_atmlist(false, false,
               {n, 1, false, c.type, c.parm, c.excl, c.nshrt, c.cn1, c.cn2, c.charge, c.x,
                c.outflag, 0.0, 81.0, 25.0},
               {maxnba, std::span<std::int32_t>(nex.data(), n),
                std::span<std::int32_t>(iex.data(), 64 * n), iar1pb, iprshrt, cn1pb, cn2pb, cn3pb});
    sa::Sa_driver_input in;
    in.natom = in.natom_processed = n;
    in.acrd = c.x;
    in.iar1pb = iar1pb;
    in.iprshrt = iprshrt;
    kestro::pbtimer_module::pbtimer_init();
    for (auto _ : state) {
        // sa_free undoes each build, so every iteration has to begin with sa_init again. The time
        // covers all three calls.
        sa::sa_init(false, false, n, n, 0, 1.4, std::span<const double>(sa::radi.data(), n),
                    std::span<double>(sa::radip.data(), n), std::span<double>(sa::radip2.data(), n),
                    c.outflag);
        // A new counter per iteration makes each call a first build.
        std::int32_t counter = 1;
        sa::sa_driver(in, counter);
        benchmark::DoNotOptimize(sa::prtsas);
        sa::sa_free();
    }
}
BENCHMARK(BM_sa_driver)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
