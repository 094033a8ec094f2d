// Direct-space sum (energy and forces) on the large water box: 21480 TIP3P atoms, cut-off 8 A
// with a 2 A list skin, the Ewald coefficient of the default tolerance. The point-charge kernel
// with the cubic erfc table and the analytic switch, the induced-dipole kernel, and the charge
// derivative reports of charge relocation; the time is also reported per pair inside the cut-off.
// The LES build's pair weights (two LES types, one per molecule in turn, factors 1 and 0.5)
// through the same list, beside the standard kernel.
// The cubic table also with the list's entries near the cut-off kept apart, as the energy call
// reads them between passes, on the best vector target and on each in turn, and on 2, 4 and 8
// threads; and without the virial, as an MD step at constant volume takes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/vector_targets.h"
#include "bench/water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/core/stack.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/ips.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/short_ene.h"
#include "kestro/ewald/unitcell.h"
#include "lib/threads.h"

namespace {

namespace nb = kestro::nblist;
namespace ew = kestro::ewald;

constexpr double cut = 8.0, skin = 2.0, ew_coeff = 0.348639, density = 5000.0;

struct Water_direct {
    bool ok = false;
    int natom = 0;
    std::vector<double> crd, charge;
    std::vector<std::int32_t> iac, ico{1, 2, 2, 3};
    std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{595.0, 0.0, 0.0}, zero{0.0, 0.0, 0.0};
    std::vector<double> table_store, scratch;
    const double* cubic = nullptr;     // 64-byte aligned: one cache line per knot
    std::vector<double> shifted_store; // the same table one real past a 64-byte boundary, as
    const double* shifted = nullptr;   // the work array may place it
    long pairs = 0;                    // pairs inside the cut-off
};

// The list of the whole box (each water excludes its own pairs), the erfc table, the stacks.
Water_direct& water_direct() {
    static Water_direct w = [] {
        Water_direct s;
        const auto& box = kestro_bench::water_box();
        if (!box.ok)
            return s;
        s.crd = box.crd;
        s.natom = box.natom();
        for (int a = 0; a < s.natom; ++a) {
            const bool oxygen = a % 3 == 0;
            s.charge.push_back(oxygen ? -15.1973982 : 7.5986991);
            s.iac.push_back(oxygen ? 1 : 2);
        }
        kestro_bench::build_water_list(box, cut, skin, s.iac, s.ico);

        const int m = static_cast<int>(ew_coeff * density * cut * 1.5);
        s.table_store.assign(4 * m + 8, 0.0);
        auto at = reinterpret_cast<std::uintptr_t>(s.table_store.data());
        double* cubic = s.table_store.data() + ((64 - at % 64) % 64) / sizeof(double);
        s.scratch.assign(m, 0.0);
        ew::fill_eed_table(density, m, {cubic, static_cast<std::size_t>(4 * m)}, s.scratch, {}, 1,
                           1);
        s.cubic = cubic;
        s.shifted_store.assign(4 * m + 16, 0.0);
        at = reinterpret_cast<std::uintptr_t>(s.shifted_store.data());
        double* shifted = s.shifted_store.data() + ((64 - at % 64) % 64) / sizeof(double) + 1;
        std::copy_n(cubic, 4 * m, shifted);
        s.shifted = shifted;

        const ew::Pair_list_view v = ew::module_pair_list();
        long p = 0;
        for (int c = v.myindexlo; c <= v.myindexhi; ++c)
            for (int k = v.nlogrid[c - 1]; v.numimg[c - 1] > 0 && k <= v.nhigrid[c - 1]; ++k) {
                const int i = v.bckptr[k - 1];
                for (int e = 0; e < v.numvdw[i - 1] + v.numhbnd[i - 1]; ++e, ++p) {
                    const std::uint32_t w = v.ipairs[p];
                    const double* x = v.imagcrds + 3 * ((w & nb::image_mask) - 1);
                    const double* t = v.tranvec + 3 * ((w >> nb::code_shift) - 1);
                    double r2 = 0.0;
                    for (int q = 0; q < 3; ++q) {
                        const double d = x[q] + t[q] - v.imagcrds[3 * (k - 1) + q];
                        r2 += d * d;
                    }
                    s.pairs += r2 < cut * cut;
                }
            }
        kestro::stack::lastrst = 4096;
        kestro::stack::lastist = 4096;
        kestro::stack::stack_setup();
        s.ok = true;
        return s;
    }();
    return w;
}

ew::Direct_inputs direct_inputs(const Water_direct& w, std::int32_t eedmeth) {
    ew::Direct_inputs in;
    in.eedmeth = eedmeth;
    in.elec.scale = ew_coeff;
    in.elec.eedtbdns = density;
    in.elec.del = 1.0 / density;
    in.elec.cubic = w.cubic;
    in.elec.ee_type = 1;
    in.elec.cutoffnb = cut;
    in.ew_coeff = ew_coeff;
    in.filter_cut = cut;
    in.charge = w.charge.data();
    ew::Vdw_tables& t = in.vdw.tables;
    t.ntypes = 2;
    t.iac = w.iac.data();
    t.ico = w.ico.data();
    t.cn1 = w.cn1.data();
    t.cn2 = w.cn2.data();
    t.cn3 = t.cn4 = t.cn5 = t.cn6 = w.zero.data();
    return in;
}

// Charge relocation's sink: dE/dq summed per atom.
std::vector<double> charge_derivatives;
void add_charge_derivative(int atom, double dedq) {
    charge_derivatives[static_cast<std::size_t>(atom - 1)] += dedq;
}

// Reports of dE/dq: 0 none, 1 every atom through the per-pair hook of the kernels, 2 every 100th
// atom flagged, from the walk after the kernels.
void direct_sum(benchmark::State& state, std::int32_t eedmeth, bool dipoles,
                bool shifted_table = false, int charge_reports = 0, bool les = false,
                bool pruned = false, bool virial = true) {
    Water_direct& w = water_direct();
    if (!w.ok) {
        state.SkipWithError("water_box_large/system.crd not found in the test data");
        return;
    }
    ew::Direct_inputs in = direct_inputs(w, eedmeth);
    if (shifted_table)
        in.elec.cubic = w.shifted;
    if (pruned)
        in.prune_margin = ew::prune_margin_for(skin);
    in.virial = virial;
    if (eedmeth == 6) {
        // Isotropic periodic sums for both terms, radius = cut-off.
        namespace ips = kestro::nbips;
        ips::set_ips_coefficients();
        ips::rips2 = cut * cut;
        ips::rips = cut;
        ips::ripsr = 1.0 / cut;
        ips::rips2r = 1.0 / ips::rips2;
        ips::rips6r = ips::rips2r * ips::rips2r * ips::rips2r;
        ips::rips12r = ips::rips6r * ips::rips6r;
        in.elec.ips = ips::elec_constants();
        in.vdw.ips = ips::vdw_constants();
        in.vdw.form = ew::Vdw_form::ips;
        in.teips = in.tvips = 1;
        in.nnbips = &ips::nnbips;
    }
    const ew::Pair_list_view list = ew::module_pair_list();
    std::vector<double> frc(3 * w.natom), mu(3 * w.natom, 0.0), field(3 * w.natom);
    std::vector<double> alpha(w.natom, 0.0), damp(w.natom, 1.0);
    ew::Dipole_inputs dip;
    dip.dipole = mu.data();
    dip.field = field.data();
    dip.polarizability = alpha.data();
    dip.damping = damp.data();
    std::vector<std::int32_t> flags(w.natom, 0);
    for (int a = 0; a < w.natom; a += 100)
        flags[a] = 1;
    charge_derivatives.assign(w.natom, 0.0);
    if (charge_reports > 0)
        in.hooks.cr_add_dcdr_factor = &add_charge_derivative;
    if (charge_reports == 2)
        in.hooks.cr_flags = flags.data();
    ew::Direct_sums sums;
    if (les) {
        namespace l = kestro::les;
        l::lesi.les_ntyp = 2;
        l::lesi.les_type.assign(static_cast<std::size_t>(w.natom), 1);
        for (int a = 0; a < w.natom; ++a)
            l::lesi.les_type[static_cast<std::size_t>(a)] = 1 + (a / 3) % 2;
        l::lesi.les_cnum.assign(static_cast<std::size_t>(w.natom), 0);
        l::lesr.les_fac = {};
        l::lesr.les_fac[0] = l::lesr.les_fac[3] = 1.0;
        l::lesr.les_fac[1] = l::lesr.les_fac[2] = 0.5;
        ew::ewcntrl.use_pme = 1;
    }
    for (auto _ : state) {
        std::fill(frc.begin(), frc.end(), 0.0);
        if (les)
            ew::get_nb_energy<ew::Les_direct_policy>(list, in, nullptr, true, frc.data(), sums);
        else
            ew::get_nb_energy(list, in, dipoles ? &dip : nullptr, true, frc.data(), sums);
        benchmark::DoNotOptimize(frc.data());
    }
    state.counters["e_direct"] = sums.e_direct;
    state.counters["e_vdw"] = sums.e_vdw;
    state.counters["pairs"] = static_cast<double>(w.pairs);
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(w.pairs) * state.iterations(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("target " + kestro::simd::target_name());
}

void BM_short_ene_cubic_table(benchmark::State& state) {
    direct_sum(state, 1, false);
}
// With the entries near the cut-off kept apart: the atoms stand still, so every call after the
// first reads the kept entries only.
void BM_short_ene_cubic_table_pruned(benchmark::State& state) {
    direct_sum(state, 1, false, false, 0, false, true);
}
// The kept entries as an MD step at constant volume reads them: no virial.
void BM_short_ene_cubic_table_pruned_no_virial(benchmark::State& state) {
    direct_sum(state, 1, false, false, 0, false, true, false);
}
// The kept entries on range(0) threads: the cluster kernel's chunks taken by the threads as they
// come free.
void BM_short_ene_cubic_table_pruned_threads(benchmark::State& state) {
    const int before = kestro::threads::count();
    kestro::threads::set_count(static_cast<int>(state.range(0)));
    direct_sum(state, 1, false, false, 0, false, true);
    state.counters["threads"] = kestro::threads::count();
    kestro::threads::set_count(before);
}
// The table off a cache-line boundary, as the work array may put it.
void BM_short_ene_cubic_table_shifted(benchmark::State& state) {
    direct_sum(state, 1, false, true);
}
// The cubic table on the vector target of index range(0) (bench/vector_targets.h).
void BM_short_ene_cubic_table_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(0));
    if (target.ok())
        direct_sum(state, 1, false);
}
// The kept entries on the vector target of index range(0).
void BM_short_ene_cubic_table_pruned_target(benchmark::State& state) {
    const kestro_bench::Forced_target target(state, state.range(0));
    if (target.ok())
        direct_sum(state, 1, false, false, 0, false, true);
}
// The LES pair weights with PME on: Lennard-Jones weighted, electrostatics as they are.
void BM_short_ene_cubic_table_les(benchmark::State& state) {
    direct_sum(state, 1, false, false, 0, true);
}
void BM_short_ene_analytic_erfc(benchmark::State& state) {
    direct_sum(state, 3, false);
}
// Isotropic periodic sums for electrostatics and Lennard-Jones.
void BM_short_ene_ips(benchmark::State& state) {
    direct_sum(state, 6, false);
}
void BM_short_ene_dip_cubic_table(benchmark::State& state) {
    direct_sum(state, 1, true);
}
// Relocated charges: every atom reporting from the kernels, or a few flagged atoms from the walk.
void BM_short_ene_charge_reports_every_atom(benchmark::State& state) {
    direct_sum(state, 1, false, false, 1);
}
void BM_short_ene_charge_reports_flagged(benchmark::State& state) {
    direct_sum(state, 1, false, false, 2);
}

} // namespace

BENCHMARK(BM_short_ene_cubic_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_pruned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_pruned_no_virial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_pruned_threads)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_short_ene_cubic_table_shifted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_target)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_pruned_target)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_cubic_table_les)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_analytic_erfc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_ips)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_dip_cubic_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_charge_reports_every_atom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_short_ene_charge_reports_flagged)->Unit(benchmark::kMillisecond);
