// The pGM direct sums on the large water box (21480 atoms, a 61 A cube): the pair list with
// every bonded partner listed, ee_dsum_cut 9 A, scf_local_cut 4 A, Lennard-Jones cut 8 A, the
// Ewald splitting of the default tolerance. The permanent-field sweep (kernel and tensors), one
// dipole-dipole product over the recorded tensors, and the energy sweep with its potential arrays
// and virials.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/water_box.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ew_mask.h"
#include "kestro/ewald/nblist.h"
#include "kestro/ewald/nblist_build.h"
#include "kestro/ewald/nblist_grid.h"
#include "kestro/ewald/unitcell.h"
#include "kestro/pgm/pol_gauss_direct.h"

namespace {

namespace nb = kestro::nblist;
namespace ew = kestro::ewald;
namespace pd = kestro::pol_gauss_direct;

// The four values fix the whole setup: dsum_cut and skin go to the pair list, dsum_cut and density
// size the erfc table, and ew_coeff times the cutoff gives a largest table argument of 0.3122 * 9
// = 2.81.
constexpr double dsum_cut = 9.0, skin = 2.0, ew_coeff = 0.3122, density = 5000.0;

// Owns the arrays behind the sweeps. params.table holds a raw pointer into table, so table must
// not be resized or the struct copied once water() has set it.
struct Pgm_water {
    bool ok = false;
    int natom = 0;
    std::vector<double> global, r_gauss, dipoles, relative, table;
    // Two atom types give three pair classes: 1 for O-O, 2 for O-H and 3 for H-H. Only class 1 has
    // nonzero coefficients in cn1 and cn2, so Lennard-Jones acts between oxygens alone.
    std::vector<std::int32_t> iac, ico{1, 2, 2, 3};
    std::vector<double> cn1{582000.0, 0.0, 0.0}, cn2{595.0, 0.0, 0.0};
    pd::Direct_params params;
};

Pgm_water& water() {
    // The lambda runs on the first call only, so setup cost stays out of the timed loops. If the
    // box is missing, the result keeps ok false and its arrays empty, which is why each benchmark
    // tests ok before using them.
    static Pgm_water w = [] {
        Pgm_water s;
        const auto& box = kestro_bench::water_box();
        if (!box.ok)
            return s;
        s.natom = box.natom();
        for (int a = 0; a < s.natom; ++a) {
            // Atoms come as O, H, H, so every third index is an oxygen. One water sums to -0.834 +
            // 2 * 0.417 = 0.
            const bool oxygen = a % 3 == 0;
            s.global.insert(s.global.end(), {oxygen ? -0.834 : 0.417, 0.01, -0.02, 0.015});
            s.global.insert(s.global.end(), 6, 0.0);
            s.r_gauss.push_back(oxygen ? 2 * 0.72 * 0.72 : 2 * 0.45 * 0.45);
            s.dipoles.insert(s.dipoles.end(), {0.02, 0.01, -0.03});
            s.iac.push_back(oxygen ? 1 : 2);
        }
        s.relative.assign(box.crd.size(), 0.0);
        // The final 4.0 has to agree with scf_local_cut below, as the list is built for that short
        // range.
        kestro_bench::build_water_list(box, dsum_cut, skin, s.iac, s.ico, true, 4.0);
        // This gives 2 * 5000 * 9 * 1.5 = 135000 knots, and with four doubles per knot the table
        // holds 540000 values.
        const int m = static_cast<int>(2.0 * density * dsum_cut * 1.5);
        s.table.assign(4 * static_cast<std::size_t>(m), 0.0);
        std::vector<double> scratch(static_cast<std::size_t>(m));
        ew::fill_eed_table(density, m, s.table, scratch, {}, 1, 1, true);
        pd::Direct_params& p = s.params;
        p.eedmeth = 1;
        p.ew_coeff = p.erfc_scale = ew_coeff;
        // The pointer survives the return of s, because moving a vector hands over its buffer
        // without relocating the elements.
        p.table = {s.table.data(), density};
        p.ee_dsum_cut = dsum_cut;
        p.scf_local_cut = 4.0;
        p.vdw_cut = 8.0;
        p.ntb = 1;
        s.ok = true;
        return s;
    }();
    return w;
}

void BM_pgm_perm_field(benchmark::State& state) {
    Pgm_water& w = water();
    if (!w.ok) {
        state.SkipWithError("water box missing");
        return;
    }
    std::vector<double> field(3 * static_cast<std::size_t>(w.natom));
    for (auto _ : state) {
        pd::perm_field_sweep(w.params, {w.global, w.r_gauss}, nb::ipairs, field);
        benchmark::DoNotOptimize(field.data());
    }
    // Both counts are globals left by the last sweep, so they are read after the loop.
    state.counters["pairs"] = pd::num_tensor;
    state.counters["short pairs"] = pd::num_tensor_short;
}
BENCHMARK(BM_pgm_perm_field)->Unit(benchmark::kMillisecond);

void BM_pgm_dip_dip_field(benchmark::State& state) {
    Pgm_water& w = water();
    if (!w.ok) {
        state.SkipWithError("water box missing");
        return;
    }
    std::vector<double> field(3 * static_cast<std::size_t>(w.natom));
    // This untimed sweep records the tensors that the dipole product reads; the product itself is
    // given neither the parameters nor the pair list.
    pd::perm_field_sweep(w.params, {w.global, w.r_gauss}, nb::ipairs, field);
    for (auto _ : state) {
        pd::pgm_direct_dip_dip_field(w.dipoles, field);
        benchmark::DoNotOptimize(field.data());
    }
}
BENCHMARK(BM_pgm_dip_dip_field)->Unit(benchmark::kMillisecond);

void BM_pgm_ene_frc(benchmark::State& state) {
    Pgm_water& w = water();
    if (!w.ok) {
        state.SkipWithError("water box missing");
        return;
    }
    const auto n = static_cast<std::size_t>(w.natom);
    // Three force components per atom, nine elements for each virial, and ten potential terms per
    // atom to match the ten multipole values in global.
    std::vector<double> frc(3 * n), ve(9), vv(9), phi(10 * n);
    const pd::Lj_tables lj{2, w.iac, w.ico, w.cn1, w.cn2};
    for (auto _ : state) {
        const double e = pd::ene_frc_sweep(w.params, {w.global, w.r_gauss}, nb::ipairs, lj,
                                           w.dipoles, w.relative, {frc, ve, vv, phi});
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_pgm_ene_frc)->Unit(benchmark::kMillisecond);

} // namespace
