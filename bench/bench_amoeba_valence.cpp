// The AMOEBA angle and dihedral kernels (regular bend, stretch-bend, torsion, pi-torsion,
// torsion-torsion) through their evaluate calls, over the entries of a long zigzag chain: each
// term's tables filled here as its topology sections would fill them.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestro/amoeba/amoeba_angles.h"
#include "kestro/amoeba/amoeba_stretch_bend.h"
#include "kestro/amoeba/amoeba_torsion_torsion.h"
#include "kestro/amoeba/amoeba_torsions.h"

namespace {

using namespace kestro;

// A jittered helix of n atoms, 1.5 A apart along the chain.
std::vector<double> chain(int n) {
    // The fixed seed gives the same coordinates on every call, so repeated runs time the same
    // geometry.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::vector<double> x;
    for (int i = 0; i < n; ++i) {
        // Each step turns 1.75 rad (about 100 degrees) around z while z climbs 0.9, so
        // neighbouring atoms stay well off a straight line and their angles and dihedrals remain
        // defined despite the jitter.
        const double t = 1.75 * i;
        x.insert(x.end(), {1.2 * std::cos(t) + jitter(gen), 1.2 * std::sin(t) + jitter(gen),
                           0.9 * i + jitter(gen)});
    }
    return x;
}

// Leaves a holding exactly n copies of v. The release comes first because the terms are global and
// a benchmark function can be entered more than once.
void fill(Allocatable<double>& a, std::int64_t n, double v) {
    a.release();
    a.allocate(n);
    for (double& x : a)
        x = v;
}

// Entries over consecutive atoms: entry s covers atoms s+1 .. s+atoms.
void fill_list(Allocatable<std::int32_t>& list, std::int32_t entries, int atoms) {
    list.release();
    // One slot per atom plus one for the parameter index; the count is widened to 64 bits before
    // the multiplication.
    list.allocate(std::int64_t{entries} * (atoms + 1));
    for (std::int32_t s = 0; s < entries; ++s) {
        // With atoms = 3 the stride is 4, so entry s = 1 puts atoms 2, 3, 4 in elements 5, 6, 7
        // and its parameter index in element 8.
        for (int k = 0; k < atoms; ++k)
            list(std::int64_t{s} * (atoms + 1) + k + 1) = s + k + 1;
        // The closing slot selects parameter set 1, the only one the benchmarks fill.
        list(std::int64_t{s} * (atoms + 1) + atoms + 1) = 1;
    }
}

// Times eval on a term that is already set up. The energy restarts at zero in each iteration,
// while f and vir are zeroed once and then carried through the whole loop.
template <class T> void run(benchmark::State& state, T& term, const std::vector<double>& x) {
    std::vector<double> f(x.size());
    double vir[9] = {};
    for (auto _ : state) {
        double e = 0;
        term.eval(x.data(), f.data(), e, vir);
        benchmark::DoNotOptimize(e);
        benchmark::DoNotOptimize(f.data());
    }
    // Reports throughput in list entries, not in eval calls.
    state.SetItemsProcessed(state.iterations() * term.num_list);
}

void BM_regular_angle(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    // The last entry, s = n - 1, reaches atom n + 2, so n angles need two extra atoms.
    const std::vector<double> x = chain(n + 2);
    Angle_term& t = amoeba_reg_angles::term;
    // The term is a shared global: clearing it drops tables from an earlier run, which the bare
    // allocate of ftable_coeff below relies on.
    t.deallocate();
    t.num_list = t.endlist = n;
    t.startlist = 1;
    t.num_params = 1;
    fill_list(t.list, n, 3);
    fill(t.force_constant, 1, 40.0);
    fill(t.equil_value, 1, 110.0);
    t.ftable_coeff.allocate(7);
    const double table[] = {0, 0, 1, -0.014, 5.6e-5, -7e-7, 2.2e-8};
    for (int k = 0; k < 7; ++k)
        t.ftable_coeff(k + 1) = table[k];
    for (auto* a : {&t.arg, &t.fn, &t.dfn_darg})
        fill(*a, n, 0.0);
    // Nine derivatives per entry: three atoms times three coordinates.
    fill(t.darg_dcrd, 9 * std::int64_t{n}, 0.0);
    t.do_flag = 3;
    run(state, t, x);
    t.deallocate();
}
BENCHMARK(BM_regular_angle)->Arg(10000);

void BM_stretch_bend(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> x = chain(n + 2);
    Stretch_bend_term& t = amoeba_stretch_bend::term;
    t.deallocate();
    t.num_list = t.endlist = n;
    t.startlist = 1;
    t.num_params = 1;
    fill_list(t.list, n, 3);
    fill(t.force_constant, 1, 7.6);
    fill(t.angle_equil_value, 1, 110.0);
    fill(t.bond1_equil_value, 1, 1.5);
    fill(t.bond2_equil_value, 1, 1.5);
    // The term has two arguments per entry, each with its own value array and its own block of
    // nine derivatives.
    fill(t.arg1, n, 0.0);
    fill(t.arg2, n, 0.0);
    fill(t.darg1_dcrd, 9 * std::int64_t{n}, 0.0);
    fill(t.darg2_dcrd, 9 * std::int64_t{n}, 0.0);
    t.do_flag = 3;
    run(state, t, x);
    t.deallocate();
}
BENCHMARK(BM_stretch_bend)->Arg(10000);

// Common setup of the three torsion-like terms. The atoms argument fixes both the list stride and
// the derivative size, so it must match the kernel: 4 atoms give 12 derivatives per entry, 6 give
// 18.
void setup_torsion(Torsion_term& t, std::int32_t n, int atoms, double periodicity) {
    t.deallocate();
    t.num_list = t.endlist = n;
    t.startlist = 1;
    t.num_params = 1;
    fill_list(t.list, n, atoms);
    fill(t.force_constant, 1, 1.3);
    fill(t.periodicity, 1, periodicity);
    // The phase enters as its cosine and sine, which must come from the same angle, here 0.3 rad.
    fill(t.cosphase, 1, std::cos(0.3));
    fill(t.sinphase, 1, std::sin(0.3));
    fill(t.bond_equil_value, 1, 1.5);
    for (auto* a : {&t.cosarg, &t.sinarg, &t.fn, &t.dfn_darg, &t.arg2})
        fill(*a, n, 0.0);
    fill(t.darg_dcrd, 3 * atoms * std::int64_t{n}, 0.0);
    fill(t.darg2_dcrd, 6 * std::int64_t{n}, 0.0);
    t.do_flag = 3;
}

void BM_torsion(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> x = chain(n + 3);
    setup_torsion(amoeba_torsions::term, n, 4, 3);
    run(state, amoeba_torsions::term, x);
    amoeba_torsions::term.deallocate();
}
BENCHMARK(BM_torsion)->Arg(10000);

void BM_stretch_torsion(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> x = chain(n + 3);
    setup_torsion(amoeba_stretch_torsions::term, n, 4, 3);
    run(state, amoeba_stretch_torsions::term, x);
    amoeba_stretch_torsions::term.deallocate();
}
BENCHMARK(BM_stretch_torsion)->Arg(10000);

void BM_pi_torsion(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> x = chain(n + 5);
    // Six atoms per entry, hence the n + 5 atoms in the chain above.
    setup_torsion(amoeba_pitorsions::term, n, 6, 2);
    run(state, amoeba_pitorsions::term, x);
    amoeba_pitorsions::term.deallocate();
}
BENCHMARK(BM_pi_torsion)->Arg(10000);

void BM_torsion_torsion(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::vector<double> x = chain(n + 4);
    Torsion_torsion_term& t = amoeba_torsion_torsion::term;
    // Must precede the table allocation below, which does not release an earlier table itself.
    t.deallocate();
    t.num_list = t.endlist = n;
    t.startlist = 1;
    t.num_params = 1;
    fill_list(t.list, n, 5);
    t.torsion_torsion_table.allocate(1);
    auto& table = t.torsion_torsion_table(1);
    table.dims = {25, 25};
    fill(table.angle1, 25, 0.0);
    fill(table.angle2, 25, 0.0);
    // Both ends of the circle are grid nodes: k = 1 gives -180 and k = 25 gives -180 + 15 * 24 =
    // 180, hence 25 nodes for 24 intervals.
    for (int k = 1; k <= 25; ++k)
        table.angle1(k) = table.angle2(k) = -180.0 + 15.0 * (k - 1);
    // The surface and its derivatives hold one value per node, 25 * 25 = 625; a change of dims
    // must change these sizes too.
    fill(table.func, 625, 0.5);
    fill(table.dfunc_dangle1, 625, 0.01);
    fill(table.dfunc_dangle2, 625, -0.01);
    fill(table.d2func_dangle1_dangle2, 625, 1e-4);
    for (auto* a : {&t.arg1, &t.arg2, &t.func, &t.dfunc_darg1, &t.dfunc_darg2})
        fill(*a, n, 0.0);
    // Twelve derivatives per entry for each of the two angles: four atoms times three coordinates.
    fill(t.darg1_dcrd, 12 * std::int64_t{n}, 0.0);
    fill(t.darg2_dcrd, 12 * std::int64_t{n}, 0.0);
    t.do_flag = 3;
    run(state, t, x);
    t.deallocate();
}
BENCHMARK(BM_torsion_torsion)->Arg(10000);

} // namespace
