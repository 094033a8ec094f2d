// The restraint energy loop: n restraints of one kind (or a mix) on a random 2000-atom cloud.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kestro/core/extra_logical.h"
#include "kestro/restraints/nmrnrg.h"
#include "kestro/restraints/restraint_tables.h"

namespace {

using namespace kestro::nmr;

constexpr int natom = 2000;

// The restraint tables t are built over real and ints, so both vectors must have their final size
// before table_views runs, and everything written through t lands in them.
struct Setup {
    std::vector<double> x, massinv, real;
    std::vector<std::int32_t> ints;
    Nmcloci_rec c;
    Nmclocr_rec r;
    Restraint_tables t;
};

// Restraints of `kind` (0: kinds 1 to 6 in turn), each on random atoms; group slots of three
// atoms when `groups` is set.
Setup make(int n, int kind, bool groups) {
    Setup s;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> pos(0.0, 30.0);
    // Stops at natom - 3 = 1997 so that a group's last atom, a + 2, is at most 1999 and stays
    // within the 2000 atoms.
    std::uniform_int_distribution<int> pick(1, natom - 3);
    s.x.resize(3 * natom);
    for (double& v : s.x)
        v = pos(gen);
    s.massinv.assign(natom, 1.0 / 12.0);
    // Up to eight slots per restraint, each with a range of its own, plus one spare: 10000
    // restraints get room for 80001 ranges.
    const int mxgrp = groups ? 8 * n + 1 : 1;
    s.c.mxrst = n + 1;
    s.c.mxwt = 1;
    s.c.mxgrp = mxgrp;
    s.c.starts = field_starts(s.c.mxrst, 1, mxgrp, 0);
    s.real.assign(real_table_length(s.c.mxrst, 1, 0), 0.0);
    s.ints.assign(int_table_length(s.c.mxrst, 1, mxgrp), 0);
    s.t = table_views(s.real, s.ints, s.c);
    s.c.nmrnum = n;
    int ranges = 0;
    for (int i = 1; i <= n; ++i) {
        // Kind 0 cycles by restraint number: 1 gives kind 1, 6 gives kind 6 and 7 starts again at
        // kind 1.
        const int k = kind > 0 ? kind : 1 + (i - 1) % 6;
        // Number of atom slots the kind uses: 2, 3, 4 and 5 for kinds 1 to 4, and 8 for kinds 5
        // and 6.
        const int used = k == 1 ? 2 : k == 2 ? 3 : k == 3 ? 4 : k == 4 ? 5 : 8;
        auto row = s.t.rst_atoms(i);
        for (int j = 0; j < n_slots; ++j) {
            // An unused slot gets -3, the value 3 * (a - 1) would take for atom 0, so it matches
            // no atom's offset. Group range 3 also stores -3 here, but then the second half of the
            // row holds -3 instead of 0.
            row[j] = -3;
            row[n_slots + j] = 0;
            if (j >= used)
                continue;
            const int a = pick(gen);
            if (groups) {
                ++ranges;
                s.t.grp_ranges(1, ranges) = a;
                s.t.grp_ranges(2, ranges) = a + 2;
                // Negative entries mark a group. Both halves name the same range, so the group is
                // that one run of three atoms.
                row[j] = -ranges;
                row[n_slots + j] = -ranges;
            } else {
                // A single atom is stored as the zero-based offset of its x coordinate: atom 5
                // gives 12.
                row[j] = 3 * (a - 1);
            }
        }
        s.t.rst_kind(1, i) = k;
        s.t.rst_steps(3, i) = 1;
        s.t.fxyz(1, i) = s.t.fxyz(2, i) = s.t.fxyz(3, i) = 1;
        // Sets the scale of the four bounds, which must rise from r1 to r4: 10 gives 5, 9, 11 and
        // 20, and 1.5 gives 0.75, 1.35, 1.65 and 3.
        const double mid = k == 1 || k == 6 ? 10.0 : 1.5;
        s.t.r1_sched(2, i) = 0.5 * mid;
        s.t.r2_sched(2, i) = 0.9 * mid;
        s.t.r3_sched(2, i) = 1.1 * mid;
        s.t.r4_sched(2, i) = 2.0 * mid;
        s.t.rk2_sched(2, i) = s.t.rk3_sched(2, i) = 10.0;
        if (k == 6)
            for (int j = 1; j <= 4; ++j)
                s.t.rstwt(j, i) = 1.0;
    }
    return s;
}

void run(benchmark::State& state, int kind, bool groups) {
    kestro::extra_logical.master = 0;
    Setup s = make(static_cast<int>(state.range(0)), kind, groups);
    std::vector<double> f(3 * natom);
    Nmrnrg_out out;
    for (auto _ : state) {
        nmrnrg(s.x, f, s.massinv, s.t, s.c, s.r, 6, out);
        benchmark::DoNotOptimize(out.energy.data());
        benchmark::DoNotOptimize(f.data());
    }
    // An item is one restraint, whatever its kind or group size.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    nmrnrg_reset();
}

void BM_distance(benchmark::State& st) {
    run(st, 1, false);
}
void BM_torsion(benchmark::State& st) {
    run(st, 3, false);
}
void BM_mixed_kinds(benchmark::State& st) {
    run(st, 0, false);
}
void BM_mixed_kinds_groups(benchmark::State& st) {
    run(st, 0, true);
}

BENCHMARK(BM_distance)->Arg(100)->Arg(10000);
BENCHMARK(BM_torsion)->Arg(100)->Arg(10000);
BENCHMARK(BM_mixed_kinds)->Arg(10000);
BENCHMARK(BM_mixed_kinds_groups)->Arg(10000);

} // namespace
