// Pair-list build on the large water box (cut-off 8 A, skin 2 A): the whole 61 A cube and the
// half of it below z = 0 in a 61 x 61 x 30.5 A cell. The cost per atom should stay the same.
// Then the regrouping of the whole cube's list into four-atom cluster pairs (clusters and
// cluster-pair list), as the direct sum redoes it after every pass over the list. The argument
// of the threaded cases is the thread count. And the per-call image update between builds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/vector_targets.h"
#include "bench/water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/cluster_pairs.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "lib/threads.h"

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

// Loads the list arrays for the waters below z_max in a 61 x 61 x c cell; false with the
// benchmark skipped when the data is missing.
bool load_waters(benchmark::State& state, double z_max, double c, Water_system& s) {
    const auto& w = kestro_bench::water_box();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return false;
    }
    s = waters(w, z_max);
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
    return true;
}

void build_list(benchmark::State& state, double z_max, double c) {
    Water_system s;
    if (!load_waters(state, z_max, c, s))
        return;
    const int natom = static_cast<int>(s.iac.size());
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

// The whole cube's list build on 1 to 8 threads.
void BM_nblist_threads(benchmark::State& state) {
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    build_list(state, 1e30, kestro_bench::water_box_side);
    state.counters["threads"] = static_cast<double>(state.range(0));
    kestro::threads::set_count(1);
}

// Clusters and cluster pairs of the whole cube's list, every image a home with its entries.
void BM_cluster_list(benchmark::State& state) {
    Water_system s;
    if (!load_waters(state, 1e30, kestro_bench::water_box_side, s))
        return;
    const int natom = static_cast<int>(s.iac.size());
    nb::build_list(s.crd, {s.iac, s.ico, 2, {}, 0}, natom, nb::ipairs);
    std::vector<double> xq(4 * static_cast<std::size_t>(natom));
    std::vector<ew::Cluster_home> homes;
    std::int64_t at = 0;
    for (int k = 0; k < natom; ++k) {
        for (int a = 0; a < 3; ++a)
            xq[4 * k + a] = nb::imagcrds[3 * k + a];
        const int i = nb::bckptr[k] - 1;
        const int n = nb::numvdw[i] + nb::numhbnd[i];
        if (n > 0)
            homes.push_back({k, nb::ipairs.data() + at, n});
        at += n;
    }
    const int nthreads = static_cast<int>(state.range(0));
    kestro::threads::set_count(nthreads);
    ew::Cluster_slots slots;
    ew::Cluster_list list;
    for (auto _ : state) {
        ew::make_clusters(xq.data(), natom, slots);
        ew::build_cluster_list(homes, slots, nthreads, list);
        benchmark::DoNotOptimize(list.pairs.data());
    }
    kestro::threads::set_count(1);
    state.counters["threads"] = nthreads;
    state.counters["entries"] = static_cast<double>(at);
    state.counters["cluster_pairs"] = static_cast<double>(list.first[list.nclusters]);
    state.counters["ns_per_entry"] =
        benchmark::Counter(static_cast<double>(at) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    nb::nblist_deallocate();
}

// The per-call image update after a build: every atom's fractional coordinates and its image
// moved with it (map_and_adjust_imagcrds), the atoms a little off their build positions. First
// argument: threads; second: the vector target's index among the supported ones, best first.
void BM_image_update(benchmark::State& state) {
    Water_system s;
    if (!load_waters(state, 1e30, kestro_bench::water_box_side, s))
        return;
    const int natom = static_cast<int>(s.iac.size());
    nb::build_list(s.crd, {s.iac, s.ico, 2, {}, 0}, natom, nb::ipairs);
    std::vector<double> moved = s.crd;
    for (std::size_t k = 0; k < moved.size(); ++k)
        moved[k] += 0.05 * static_cast<double>(k % 7) - 0.15;
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    const kestro_bench::Forced_target target(state, state.range(1));
    if (target.ok())
        for (auto _ : state) {
            nb::map_and_adjust_imagcrds(moved, natom, ew::unitcell.recip);
            benchmark::DoNotOptimize(nb::imagcrds.data());
        }
    kestro::threads::set_count(1);
    state.counters["threads"] = static_cast<double>(state.range(0));
    state.counters["ns_per_atom"] =
        benchmark::Counter(static_cast<double>(natom) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    nb::nblist_deallocate();
}

BENCHMARK(BM_nblist_full_box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nblist_half_box)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nblist_threads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cluster_list)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_image_update)
    ->ArgsProduct({{1}, {0, 1, 2, 3}})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
