// The periodic terms of the LES build against brute-force sums with the pair factors: the
// direct-space kernels over their switches (PME on or off, path integrals, 12-6-4, IPS van der
// Waals) and their bead shares, the excluded-pair correction's extra branches, the adjust-list
// correction and the self term under path integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/erfc.h"
#include "kestro/core/ewlescomm.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/ewald/ew_recip.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/tests/short_ene_test_system.h"
#include "kestro/methods/placeholders.h"
#include "kestro_les/les_copies.h"

namespace kestro {
namespace {

using namespace direct_testing;
using Vec = std::vector<double>;

// LES records and path-integral state set per test, put back afterwards.
class Les_state : public Direct_test {
protected:
    void SetUp() override {
        Direct_test::SetUp();
        saved_i = les::lesi;
        saved_fac = les::lesr.les_fac;
        saved_pme = ewcntrl.use_pme;
    }
    void TearDown() override {
        les::lesi = saved_i;
        les::lesr.les_fac = saved_fac;
        ewcntrl.use_pme = saved_pme;
        pimd_vars::ipimd = 0;
        pimd_vars::nbead = 1;
        pimd_vars::nbead_inv = 1.0;
        pimd_vars::nrg_all.clear();
        Direct_test::TearDown();
    }
    // Two LES types (row = first atom's type): f(1,1), f(1,2), f(2,1), f(2,2).
    static void factors(double f11, double f12, double f21, double f22) {
        les::lesi.les_ntyp = 2;
        les::lesr.les_fac = {};
        les::lesr.les_fac[0] = f11;
        les::lesr.les_fac[1] = f12;
        les::lesr.les_fac[2] = f21;
        les::lesr.les_fac[3] = f22;
    }
    static void beads(int n) {
        pimd_vars::ipimd = n > 0 ? 1 : 0;
        pimd_vars::nbead = std::max(n, 1);
        pimd_vars::nbead_inv = 1.0 / pimd_vars::nbead;
        pimd_vars::nrg_all.assign(static_cast<std::size_t>(pimd_vars::nbead), 0.0);
    }
    static double fac(int i, int j) { // 0-based atoms
        const auto& t = les::lesi.les_type;
        return les::lesr.les_fac[static_cast<std::size_t>((t[i] - 1) * 2 + t[j] - 1)];
    }
    les::Lesi_rec saved_i;
    decltype(les::lesr.les_fac) saved_fac;
    std::int32_t saved_pme = 0;
};

Result les_list_sum(const System& s, const Vec& crd, const Direct_inputs& in) {
    build(s, crd);
    Result r;
    r.frc.assign(3 * s.natom, 0.0);
    get_nb_energy<Les_direct_policy>(module_pair_list(), in, nullptr, true, r.frc.data(), r.sums);
    return r;
}

constexpr double two_over_sqrt_pi = 1.1283791670955126;

// Which terms take the pair factor in the direct sum, by the run's switches.
TEST_F(Les_state, DirectKernelScalesByTheSwitches) {
    System s = random_system(90, 23);
    prepare_list(s);
    les::lesi.les_type.assign(s.natom, 1);
    les::lesi.les_cnum.assign(s.natom, 0);
    for (int i = 0; i < s.natom; ++i) {
        les::lesi.les_type[i] = 1 + (i / 3) % 2;
        les::lesi.les_cnum[i] = (i * 7) % 4; // copies 0..3
    }
    factors(1.0, 0.35, 0.35, 0.0); // symmetric: the list may hold a pair either way round
    struct Case {
        const char* name;
        std::int32_t use_pme, nbead;
        bool c4, ips;
        bool elec_scaled;
    };
    const Case cases[] = {
        {"PME, no beads", 1, 0, false, false, false},
        {"no PME", 0, 0, false, false, true},
        {"PME, 3 beads", 1, 3, false, false, true},
        {"no PME, 3 beads, 12-6-4", 0, 3, true, false, true},
        {"PME, 12-6-4", 1, 0, true, false, false},
        {"IPS van der Waals, no PME", 0, 0, false, true, true},
        {"IPS van der Waals, PME, 3 beads", 1, 3, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ewcntrl.use_pme = c.use_pme;
        beads(c.nbead);
        Direct_inputs in = inputs(s, 3);
        in.vdw.c4_type = c.c4;
        Ips_vdw_constants ips;
        if (c.ips) {
            ips.rips2 = cut * cut;
            ips.rips6r = std::pow(cut, -6);
            ips.rips12r = ips.rips6r * ips.rips6r;
            in.vdw.form = Vdw_form::ips;
            in.vdw.ips = ips;
        }
        const Result got = les_list_sum(s, s.crd, in);
        Result want;
        want.frc.assign(3 * s.natom, 0.0);
        double bead_total = 0.0;
        for (int i = 0; i < s.natom; ++i)
            for (int j = i + 1; j < s.natom; ++j) {
                const auto d = min_image(s.crd, i, j);
                const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (r2 >= cut * cut)
                    continue;
                const double r = std::sqrt(r2);
                const double w = fac(i, j);
                const double qq = s.charge[i] * s.charge[j] * (c.elec_scaled ? w : 1.0);
                const double phi = std::erfc(beta * r) / r;
                const double e_el = qq * phi;
                double f = qq * (phi + beta * two_over_sqrt_pi * std::exp(-beta * beta * r2)) / r2;
                want.sums.e_direct += e_el;
                want.sums.ee_dir_vir_trace -= f * r2;
                bead_total += e_el;
                const std::int32_t ic = s.ico[s.ntypes * (s.iac[i] - 1) + s.iac[j] - 1];
                if (ic > 0) {
                    const double ri2 = 1.0 / r2;
                    Pair_term v;
                    if (c.ips) {
                        v = vdw_ips(s.cn1[ic - 1], s.cn2[ic - 1], ri2, ips);
                    } else {
                        const Pair_term lj = vdw_lj(s.cn1[ic - 1], s.cn2[ic - 1], ri2);
                        v = {w * lj.energy, w * lj.force};
                        bead_total += v.energy;
                        if (c.c4) {
                            const double e4 = s.cn6[ic - 1] * ri2 * ri2;
                            v.energy -= e4;
                            v.force -= 4.0 * e4 * ri2;
                        }
                    }
                    want.sums.e_vdw += v.energy;
                    f += v.force;
                }
                for (int a = 0; a < 3; ++a) {
                    want.frc[3 * j + a] += f * d[a];
                    want.frc[3 * i + a] -= f * d[a];
                    for (int b = 0; b < 3; ++b)
                        want.sums.vir_direct[a + 3 * b] -= d[b] * f * d[a];
                }
            }
        EXPECT_NEAR(got.sums.e_direct, want.sums.e_direct, 1e-10 * std::abs(want.sums.e_direct));
        EXPECT_NEAR(got.sums.e_vdw, want.sums.e_vdw, 1e-10 * std::abs(want.sums.e_vdw));
        EXPECT_NEAR(got.sums.ee_dir_vir_trace, want.sums.ee_dir_vir_trace,
                    1e-10 * std::abs(want.sums.ee_dir_vir_trace));
        const double fs = max_abs(want.frc);
        for (std::size_t k = 0; k < want.frc.size(); ++k)
            ASSERT_NEAR(got.frc[k], want.frc[k], 1e-10 * fs) << "force " << k;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(got.sums.vir_direct[k], want.sums.vir_direct[k],
                        1e-10 * std::abs(want.sums.vir_direct[0]))
                << "virial " << k;
        double beads_sum = 0.0;
        for (double e : pimd_vars::nrg_all)
            beads_sum += e;
        if (c.nbead > 0) {
            // Electrostatic and 12-6 shares only: the r^-4 and IPS terms enter no bead.
            EXPECT_NEAR(beads_sum, bead_total, 1e-10 * std::abs(bead_total));
        } else {
            EXPECT_EQ(beads_sum, 0.0);
        }
    }
}

// One home atom and one partner: the bead that gets the pair, the factor's row, and the r^-4
// term outside the beads.
TEST_F(Les_state, BeadRuleOfAPairAndTheFirstAtomsRow) {
    Hand_list l;
    l.add(2.7, 0.4, -0.3);
    Vec q{4.0, -3.0}, cn1{2.0e5}, cn2{300.0}, cn6{40.0};
    std::vector<std::int32_t> iac{1, 1}, ico{1};
    Direct_inputs in;
    in.eedmeth = 4;
    in.filter_cut = 9.0;
    in.charge = q.data();
    in.vdw.tables.ntypes = 1;
    in.vdw.tables.iac = iac.data();
    in.vdw.tables.ico = ico.data();
    in.vdw.tables.cn1 = cn1.data();
    in.vdw.tables.cn2 = cn2.data();
    in.vdw.tables.cn6 = cn6.data();
    const double r2 = 2.7 * 2.7 + 0.4 * 0.4 + 0.3 * 0.3, r = std::sqrt(r2);
    const double e_el = 4.0 * -3.0 / r;
    const double e_lj = 2.0e5 / std::pow(r2, 6) - 300.0 / std::pow(r2, 3);
    const double e4 = 40.0 / (r2 * r2);
    factors(1.0, 0.5, 2.0, 1.0);
    les::lesi.les_type = {1, 2};
    ewcntrl.use_pme = 0;
    struct Case {
        const char* name;
        std::vector<std::int32_t> cnum;
        int nbead;
        Vec share;
    };
    const Case cases[] = {
        {"copy 2 home, plain partner", {2, 0}, 3, {0, 1, 0}},
        {"plain home, copy-3 partner", {0, 3}, 3, {0, 0, 1}},
        {"copy 1 home, copy-2 partner", {1, 2}, 3, {1, 0, 0}},
        {"both plain, 4 beads", {0, 0}, 4, {0.25, 0.25, 0.25, 0.25}},
    };
    for (const bool c4 : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c4 ? ", 12-6-4" : ""));
            les::lesi.les_cnum = c.cnum;
            beads(c.nbead);
            in.vdw.c4_type = c4;
            Vec frc(6, 0.0), f(1), dx(1), dy(1), dz(1), rad(1);
            std::vector<std::int32_t> nb(1);
            Direct_sums sums;
            const double xi[3] = {0, 0, 0};
            short_ene<Les_direct_policy>(
                1, xi, l.entries.data(), 1, 0, l.view(), in, frc.data(), sums,
                {f.data(), dx.data(), dy.data(), dz.data(), rad.data(), nb.data()});
            // Home type 1, partner type 2: row 1, factor 0.5 (the reverse would be 2).
            EXPECT_NEAR(sums.e_direct, 0.5 * e_el, 1e-12);
            EXPECT_NEAR(sums.e_vdw, 0.5 * e_lj - (c4 ? e4 : 0.0), 1e-12);
            for (int b = 0; b < c.nbead; ++b)
                EXPECT_NEAR(pimd_vars::nrg_all[b], c.share[b] * 0.5 * (e_el + e_lj), 1e-12)
                    << "bead " << b + 1;
        }
}

// A factor-0 pair without PME: no electrostatic or 12-6 energy or force; the r^-4 term stays.
TEST_F(Les_state, FactorZeroPairKeepsOnlyItsInverseFourthPowerTerm) {
    Hand_list l;
    l.add(3.1, 0.0, 0.0);
    Vec q{4.0, -3.0}, cn1{2.0e5}, cn2{300.0}, cn6{40.0};
    std::vector<std::int32_t> iac{1, 1}, ico{1};
    Direct_inputs in;
    in.eedmeth = 4;
    in.filter_cut = 9.0;
    in.charge = q.data();
    in.vdw.tables = {};
    in.vdw.tables.ntypes = 1;
    in.vdw.tables.iac = iac.data();
    in.vdw.tables.ico = ico.data();
    in.vdw.tables.cn1 = cn1.data();
    in.vdw.tables.cn2 = cn2.data();
    in.vdw.tables.cn6 = cn6.data();
    factors(0.0, 0.0, 0.0, 0.0);
    les::lesi.les_type = {1, 1};
    les::lesi.les_cnum = {0, 0};
    ewcntrl.use_pme = 0;
    for (const bool c4 : {false, true}) {
        in.vdw.c4_type = c4;
        Vec frc(6, 0.0), f(1), dx(1), dy(1), dz(1), rad(1);
        std::vector<std::int32_t> nb(1);
        Direct_sums sums;
        const double xi[3] = {0, 0, 0};
        short_ene<Les_direct_policy>(
            1, xi, l.entries.data(), 1, 0, l.view(), in, frc.data(), sums,
            {f.data(), dx.data(), dy.data(), dz.data(), rad.data(), nb.data()});
        const double e4 = c4 ? 40.0 / std::pow(3.1, 4) : 0.0;
        EXPECT_EQ(sums.e_direct, 0.0);
        EXPECT_NEAR(sums.e_vdw, -e4, 1e-14);
        // Force factor -4 e4 / r^2 along +x on the partner: -4 e4 / r.
        EXPECT_NEAR(frc[3], -4.0 * e4 / 3.1, 1e-13);
    }
}

// The excluded-pair correction of the LES build: the bare Coulomb term beyond the cut-off (also
// under path integrals, with no bead share), the small-distance blend at beta r <= 0.01 joining
// the erfc evaluation, and the pair factor with bead shares in between.
TEST_F(Les_state, ExcludedPairBranches) {
    const double b = beta;
    unitcell.cutoffnb = cut;
    const Adjust_tables t{3, 1, 0.0, nullptr, nullptr};
    Vec q{3.0, -2.0};
    les::lesi.les_type = {1, 2};
    les::lesi.les_cnum = {0, 2};
    factors(1.0, 0.25, 4.0, 1.0);
    const std::int32_t li[1] = {1}, lj[1] = {2};
    const auto run = [&](double r, Vec& frc) {
        const Vec x{0, 0, 0, r, 0, 0};
        frc.assign(6, 0.0);
        double e = 0, vir[9];
        nb_adjust<Les_direct_policy>(q.data(), e, x.data(), li, lj, 1, b, t, frc.data(), vir);
        return e;
    };
    Vec frc;
    // Beyond the cut-off: -q q / r whatever the beads.
    for (const int nbead : {0, 3}) {
        beads(nbead);
        EXPECT_NEAR(run(cut + 0.5, frc), 6.0 / (cut + 0.5), 1e-14);
        for (double e : pimd_vars::nrg_all)
            EXPECT_EQ(e, 0.0);
    }
    // Between: (erfc(x) - 1)/r, times the factor 0.25 of row 1 under path integrals, to bead 2.
    beads(0);
    const double r = 2.0;
    const double plain = -6.0 * (std::erfc(b * r) - 1.0) / r;
    EXPECT_NEAR(run(r, frc), plain, 1e-12);
    beads(3);
    EXPECT_NEAR(run(r, frc), 0.25 * plain, 1e-12);
    EXPECT_NEAR(pimd_vars::nrg_all[1], 0.25 * plain, 1e-12);
    EXPECT_EQ(pimd_vars::nrg_all[0], 0.0);
    // x = 0.01 takes the blend (X = w0); the two sides meet.
    beads(0);
    const double r0 = 0.01 / b;
    const double w0 = (std::erfc(0.01) - 1.0) / r0;
    EXPECT_NEAR(run(r0, frc), -6.0 * w0, 1e-9 * 6.0 * std::abs(w0));
    const double above = run(r0 * (1 + 1e-9), frc);
    EXPECT_NEAR(above, -6.0 * w0, 1e-6 * 6.0 * std::abs(w0));
    // r -> 0: the limit -2 beta / sqrt(pi), no force.
    EXPECT_NEAR(run(0.0, frc), 6.0 * two_over_sqrt_pi * b, 1e-12);
    EXPECT_EQ(frc[3], 0.0);
}

// The adjust list: (factor - 1) q q / r at the stored positions, with its forces; the virial's
// trace is minus the energy (degree -1); factor 1 adds nothing, factor 0 removes the whole term.
TEST_F(Les_state, AdjustListCorrection) {
    factors(1.0, 0.0, 3.0, 1.0);
    les::lesi.les_type = {1, 2, 2};
    // Atoms 1 and 3 far apart along x: the term is taken at these positions, not at an image.
    const Vec x{0, 0, 0, 1.2, 0.8, -0.5, 19.0, 0.3, 0.2};
    const Vec q{2.0, -1.5, 0.7};
    les::lesi.les_adj_i = {1, 1, 2};
    les::lesi.les_adj_j = {2, 3, 3};
    les::lesi.les_nadj = 3;
    Vec frc(9, 0.0);
    double e = 0, vir[9];
    nb_adjust_les_body(q.data(), e, x.data(), frc.data(), vir);
    const auto dist = [&](int i, int j) {
        return std::hypot(x[3 * j] - x[3 * i], x[3 * j + 1] - x[3 * i + 1],
                          x[3 * j + 2] - x[3 * i + 2]);
    };
    const double want = -1.0 * 2.0 * -1.5 / dist(0, 1) - 2.0 * 0.7 / dist(0, 2) + 0.0;
    EXPECT_NEAR(e, want, 1e-13);
    EXPECT_NEAR(vir[0] + vir[4] + vir[8], -e, 1e-12);
    EXPECT_EQ(vir[1], vir[3]);
    // Forces: central differences of the same energy.
    for (int k = 0; k < 9; ++k) {
        Vec xp = x, xm = x, fp(9), fm(9);
        xp[k] += 1e-6;
        xm[k] -= 1e-6;
        double ep, em, v[9];
        nb_adjust_les_body(q.data(), ep, xp.data(), fp.data(), v);
        nb_adjust_les_body(q.data(), em, xm.data(), fm.data(), v);
        EXPECT_NEAR(frc[k], -(ep - em) / 2e-6, 1e-7) << k;
    }
    // The entry does nothing with PME off; an empty list writes zeros.
    double e2 = 7.0, v2[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    nb_adjust_les(q.data(), e2, x.data(), frc.data(), 3, v2, 0);
    EXPECT_EQ(e2, 7.0);
    les::lesi.les_nadj = 0;
    nb_adjust_les(q.data(), e2, x.data(), frc.data(), 3, v2, 1);
    EXPECT_EQ(e2, 0.0);
    for (double v : v2)
        EXPECT_EQ(v, 0.0);
}

// The self term under path integrals: squared charges weighted by each atom's own factor, that
// part shared over the beads (a copy's to its bead, a plain atom's equally); the neutralising
// term in the total only.
TEST_F(Les_state, SelfTermUnderPathIntegrals) {
    factors(1.0, 1.0, 1.0, 3.0);
    les::lesi.les_type = {1, 2, 2};
    les::lesi.les_cnum = {0, 1, 2};
    const Vec q{1.0, 0.6, -0.3}; // net charge 1.3
    const double b = beta, volume = 9000.0;
    const double es = -b / std::sqrt(M_PI);
    const double net = M_PI * 1.3 * 1.3 / (2.0 * b * b * volume);
    for (const int nbead : {0, 2}) {
        SCOPED_TRACE(nbead);
        beads(nbead);
        ewald_self_reset();
        double e = 0, vir[9];
        self(q.data(), 3, e, b, volume, vir);
        const double w = nbead > 0 ? 3.0 : 1.0;
        EXPECT_NEAR(e, es * (1.0 + w * 0.36 + w * 0.09) - net, 1e-13);
        EXPECT_NEAR(vir[0], net, 1e-15);
        if (nbead > 0) {
            EXPECT_NEAR(pimd_vars::nrg_all[0], es * (0.5 + 3.0 * 0.36), 1e-13);
            EXPECT_NEAR(pimd_vars::nrg_all[1], es * (0.5 + 3.0 * 0.09), 1e-13);
        }
    }
    ewald_self_reset();
}

// The reciprocal sum under path integrals over copies, on the 3-copy solvated dipeptide set up
// through the library: one pass per copy with its charges, the means over the passes.
class Les_copy_recip : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string system = "les/ala2_water_les3";
        x = testing::restart_coordinates(system);
        const auto box = testing::restart_box(system);
        kestro_api::Kestro_input in;
        ext_pme_kestro_input_(&in);
        const testing::Setup_result r = testing::setup_captured(
            testing::name_field(testing::topology_of(system)), x, in, box.data());
        ASSERT_EQ(r.ierr, 0) << r.out;
        natom = static_cast<int>(x.size() / 3);
        testing::energy(natom); // the first call lays out the transforms
        ncopy = memory_module::memory.ncopy;
        ASSERT_EQ(ncopy, 3);
        q.assign(memory_module::charge.data(), memory_module::charge.data() + natom);
        namespace pp = part_pimd_vars;
        pp::ftmp.assign(3 * x.size(), 0.0);
        pp::pimd_mmchg.assign(x.size(), 0.0);
        pp::frcx_copy.assign(3 * ncopy, 0.0);
        saved_cnum = les::lesi.les_cnum;
    }
    void TearDown() override {
        les::lesi.les_cnum = saved_cnum;
        pimd_vars::ipimd = 0;
        pimd_vars::nbead = 1;
        pimd_vars::nbead_inv = 1.0;
        pimd_vars::nrg_all.clear();
        ext_kestro_cleanup_();
    }
    struct Pass {
        double e = 0;
        std::array<double, 9> vir{};
        std::array<double, 3> net{};
        Vec f;
    };
    // One call of the reciprocal step with charges c; ipimd as set.
    Pass recip(const Vec& c) {
        const auto& g = ewald::pme_size;
        double* xx = memory_module::x.data();
        Pass p;
        p.f.assign(x.size(), 0.0);
        ew_recip::frcx = {};
        ewald::do_pme_recip(0, natom, x.data(), c.data(), p.f.data(), nullptr, nullptr,
                            xx + g.prefac1_off - 1, xx + g.prefac2_off - 1, xx + g.prefac3_off - 1,
                            xx + g.fft_table_off - 1, false);
        p.e = ewald::ew_comm3.e_recip;
        p.vir = ewald::ew_comm3.vir_recip;
        p.net = ew_recip::frcx;
        return p;
    }
    void path_integral() {
        pimd_vars::ipimd = 1;
        pimd_vars::nbead = ncopy;
        pimd_vars::nbead_inv = 1.0 / ncopy;
        pimd_vars::nrg_all.assign(static_cast<std::size_t>(ncopy), 0.0);
        part_pimd_vars::frcx_copy.assign(3 * ncopy, 0.0);
    }
    Vec x, q;
    int natom = 0, ncopy = 0;
    std::vector<std::int32_t> saved_cnum;
};

TEST_F(Les_copy_recip, NothingMultipliedGivesOneStandardPass) {
    les::lesi.les_cnum.assign(saved_cnum.size(), 0);
    const Pass one = recip(q);
    path_integral();
    const Pass all = recip(q);
    EXPECT_NEAR(all.e, one.e, 1e-12 * std::abs(one.e));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(all.vir[k], one.vir[k], 1e-12 * std::abs(one.vir[0])) << k;
    const double fs = max_abs(one.f);
    for (std::size_t k = 0; k < one.f.size(); ++k)
        ASSERT_NEAR(all.f[k], one.f[k], 1e-12 * fs) << k;
    for (int b = 0; b < ncopy; ++b)
        EXPECT_NEAR(pimd_vars::nrg_all[b], one.e / ncopy, 1e-12 * std::abs(one.e)) << b;
    for (int a = 0; a < 3; ++a) {
        double sum = 0;
        for (int k = 0; k < ncopy; ++k)
            sum += part_pimd_vars::frcx_copy[3 * k + a];
        EXPECT_NEAR(sum, one.net[a], 1e-12 * fs) << a;
    }
}

// Pass k sees copy k's atoms with ncopy times their charge and no other copy: its energy, in
// bead k, is a standard pass over those charges, a third of it.
TEST_F(Les_copy_recip, EachPassSeesItsCopyAlone) {
    std::vector<Pass> single;
    Vec c(q.size());
    for (int k = 1; k <= ncopy; ++k) {
        les::assign_copy_charge(natom, q.data(), c.data(), k);
        single.push_back(recip(c));
    }
    // A copy-2 atom: 3 q in pass 2, nothing in pass 1; a plain atom its charge.
    const std::size_t copy2 = static_cast<std::size_t>(
        std::find(saved_cnum.begin(), saved_cnum.end(), 2) - saved_cnum.begin());
    les::assign_copy_charge(natom, q.data(), c.data(), 2);
    EXPECT_EQ(c[copy2], 3.0 * q[copy2]);
    les::assign_copy_charge(natom, q.data(), c.data(), 1);
    EXPECT_EQ(c[copy2], 0.0);
    EXPECT_EQ(c[0], q[0]);
    path_integral();
    const Pass all = recip(q);
    double mean = 0;
    for (int k = 0; k < ncopy; ++k) {
        EXPECT_NEAR(pimd_vars::nrg_all[k], single[k].e / ncopy, 1e-12 * std::abs(single[k].e));
        mean += single[k].e / ncopy;
    }
    EXPECT_NEAR(all.e, mean, 1e-12 * std::abs(mean));
    ASSERT_NE(single[0].e, single[1].e);
}

} // namespace
} // namespace kestro
