// Self-guided steps on a chain of atoms: per-atom averages, bonded groups and the guiding map.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/core/state.h"
#include "kestro/md/sgld.h"
#include "lib/random.h"
#include "lib/units.h"

namespace {

namespace sg = kestro::sgld;

struct System {
    explicit System(int n, int sgtype) : natom(n) {
        kestro::run_options::mdr.dt = 0.002;
        kestro::run_options::mdr.temp0 = 300;
        kestro::run_options::mdr.gamma_ln = 5;
        sg::isgld = 1;
        sg::isgsta = 1;
        sg::isgend = 0;
        sg::sgtype = sgtype;
        sg::sgmask = ":*";
        sg::sgldr = {};
        sg::sgldr.sgsize = 3;
        sg::sgldr.tsgavg = 0.2;
        sg::sgldr.tsgavp = 2.0;
        sg::sgldr.sgft = 0.5;
        names.assign(n, kestro::Word4("C"));
        // One residue covers the whole chain: its first atom is 1 and the closing entry is one
        // past the last atom.
        ipres = {1, n + 1};
        labels = {kestro::Word4("RES")};
        // Atoms are numbered from 1. Atom i lists up to three later atoms in natex and their
        // number in numex: with n = 1000, atom 1 lists 2, 3 and 4, while atom 998 lists just 999
        // and 1000, count 2.
        for (int i = 1; i <= n; ++i) {
            int count = 0;
            for (int j = i + 1; j <= std::min(n, i + 3); ++j, ++count)
                natex.push_back(j);
            // The last atom has no later partner, so it gets a single 0 entry counted as one. Each
            // atom thus owns at least one natex entry, and the counts in numex still add up to the
            // length of natex.
            if (count == 0) {
                natex.push_back(0);
                count = 1;
            }
            numex.push_back(count);
            mass.push_back(12.0);
            winv.push_back(1 / 12.0);
            // a compact random-walk chain
            crd.insert(crd.end(), {std::fmod(1.3 * i, 40.0), std::fmod(0.7 * i, 35.0),
                                   std::fmod(0.37 * i, 30.0)});
            vel.insert(vel.end(), {0.01, -0.02, 0.005});
        }
        frc.assign(3 * n, 0.1);
        sg::Sgld_topology t;
        t.nres = 1;
        t.atom_names = names;
        t.atom_types = names;
        t.residue_pointer = ipres;
        t.residue_labels = labels;
        t.numex = numex;
        t.natex = natex;
        // Unit 6 goes to /dev/null before psgld runs, so text written to it does not mix with the
        // benchmark report.
        kestro::units::open(6, "/dev/null", kestro::units::Status::unknown,
                            kestro::units::Form::formatted, kestro::units::Position::rewind,
                            nullptr);
        sg::psgld(n, t, mass, crd, vel, 0);
        kestro::random::vxrset(1);
    }
    int natom;
    std::vector<kestro::Word4> names, labels;
    std::vector<std::int32_t> ipres, numex, natex;
    std::vector<double> mass, winv, crd, vel, frc;
};

void BM_sgldw(benchmark::State& state) {
    System s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    kestro::state::State_rec ener;
    // The same 0.002 step that System puts in mdr.dt, scaled to 0.04091; change both together.
    const double dt_int = 20.455 * 0.002;
    // The system is built once, outside the timing, and is not reset: whatever a call changes in
    // the arrays or the sg globals is the input of the next call.
    for (auto _ : state) {
        sg::sgldw(s.natom, 1, s.natom, dt_int, 300, ener, s.mass, s.winv, s.crd, s.frc, s.vel);
        benchmark::DoNotOptimize(s.vel.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// First list is the atom count, second the sgtype handed to System, giving six runs.
BENCHMARK(BM_sgldw)->ArgsProduct({{1000, 20000}, {1, 3, 4}});

void BM_sgmdw(benchmark::State& state) {
    System s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    kestro::state::State_rec ener;
    const double dt_int = 20.455 * 0.002;
    for (auto _ : state) {
        sg::sgmdw(s.natom, 1, s.natom, dt_int, ener, s.mass, s.winv, s.crd, s.frc, s.vel);
        benchmark::DoNotOptimize(s.frc.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_sgmdw)->ArgsProduct({{1000, 20000}, {1, 3, 4}});

} // namespace
