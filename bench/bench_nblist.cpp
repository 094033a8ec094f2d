// Pair-list build on the large water box (cut-off 8 A, skin 2 A): the whole 61 A cube and the
// half of it below z = 0 in a 61 x 61 x 30.5 A cell. The cost per atom should stay the same.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/water_box.h"
#include "kestro/core/run_options.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"

namespace {

namespace nb = kestro::nblist;
namespace ew = kestro::ewald;

struct Water_system {
    std::vector<double> crd;
    std::vector<int> iac, numex, natex;
    std::vector<int> ico{1, 2, 2, 3};
};

// Whole molecules whose oxygen lies below z_max; each molecule excludes its own pairs.
Water_system waters(const kestro_bench::Water_box& w, double z_max) {
    Water_system s;
    for (int o = 0; o + 2 < w.natom(); o += 3) {
        if (w.crd[3 * o + 2] >= z_max)
            continue;
        s.crd.insert(s.crd.end(), w.crd.begin() + 3 * o, w.crd.begin() + 3 * o + 9);
        s.iac.insert(s.iac.end(), {1, 2, 2});
        const int first = static_cast<int>(s.iac.size()) - 2; // atom number of the oxygen
        s.numex.insert(s.numex.end(), {2, 1, 1});
        s.natex.insert(s.natex.end(), {first + 1, first + 2, first + 2, 0});
    }
    return s;
}

void build_list(benchmark::State& state, double z_max, double c) {
    const auto& w = kestro_bench::water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    const Water_system s = waters(w, z_max);
    const int natom = static_cast<int>(s.iac.size());
    kestro::run_options::boxi.ifbox = 1;
    ew::ewcntrl.periodic = 1;
    ew::ew_upd.nbflag = 1;
    const double a = kestro_bench::water_box_side;
    ew::fill_ucell(a, a, c, 90, 90, 90);
    ew::unitcell.cutoffnb = 8.0;
    ew::unitcell.skinnb = 2.0;
    ew::unitcell.cutlist = 10.0;
    nb::dirpars = {};
    nb::dirpars.nghb = 25;
    nb::dirpars.mask_capacity = static_cast<int>(2 * s.natex.size());
    nb::nblist_allocate(natom, 2);
    ew::load_list_mask(s.numex, s.natex, natom, nb::dirpars.mask_capacity);
    const nb::Pair_rules rules{s.iac, s.ico, 2, {}, 0};
    for (auto _ : state) {
        nb::build_list(s.crd, rules, natom, nb::ipairs);
        benchmark::DoNotOptimize(nb::ipairs.data());
    }
    state.counters["atoms"] = natom;
    state.counters["pairs"] = nb::list_tot;
    state.counters["ns_per_atom"] =
        benchmark::Counter(static_cast<double>(natom) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * natom);
    nb::nblist_deallocate();
}

void BM_nblist_full_box(benchmark::State& state) {
    build_list(state, 1e30, kestro_bench::water_box_side);
}
void BM_nblist_half_box(benchmark::State& state) {
    build_list(state, 0.0, kestro_bench::water_box_side / 2);
}

BENCHMARK(BM_nblist_full_box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nblist_half_box)->Unit(benchmark::kMillisecond);

} // namespace
