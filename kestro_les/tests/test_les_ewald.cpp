// The periodic terms of the LES build against brute-force sums with the pair factors: the
// direct-space kernels over their switches (PME on or off, path integrals, 12-6-4, IPS van der
// Waals) and their bead shares, the excluded-pair correction's extra branches, the adjust-list
// correction and the self term under path integrals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/erfc.h"
#include "kestro/core/ewlescomm.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/ewald/ewald_force.h"
#include "kestro/ewald/tests/short_ene_test_system.h"
#include "kestro/methods/method_switches.h"
#include "lib/tests/unit_capture.h"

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
                // Under path integrals the list holds no pair that crosses beads.
                if (r2 >= cut * cut || (c.nbead > 0 && les::bead_crossing(i + 1, j + 1)))
                    continue;
                const double r = std::sqrt(r2);
                const double w = fac(i, j);
                // Under PME a pair of factor 0 is left to the adjust-list correction.
                const double qq = s.charge[i] * s.charge[j] * (c.elec_scaled || w == 0.0 ? w : 1.0);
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
                        const Pair_term p = vdw_ips(s.cn1[ic - 1], s.cn2[ic - 1], ri2, ips);
                        v = {w * p.energy, w * p.force};
                        bead_total += v.energy;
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
            // Electrostatic, 12-6 and IPS shares only: the r^-4 terms enter no bead.
            EXPECT_NEAR(beads_sum, bead_total, 1e-10 * std::abs(bead_total));
        } else {
            EXPECT_EQ(beads_sum, 0.0);
        }
    }
}

// One home atom at the origin and one partner: charges 4 and -3, one van der Waals type (A 2e5,
// B 300, r^-4 coefficient 40), plain Coulomb; the LES kernel's sums, forces into frc.
struct Pair_case {
    Hand_list l;
    Vec q{4.0, -3.0}, cn1{2.0e5}, cn2{300.0}, cn6{40.0};
    std::vector<std::int32_t> iac{1, 1}, ico{1};
    Direct_inputs in;
    Pair_case(double x, double y, double z) {
        l.add(x, y, z);
        in.eedmeth = 4;
        in.filter_cut = 9.0;
        in.charge = q.data();
        in.vdw.tables.ntypes = 1;
        in.vdw.tables.iac = iac.data();
        in.vdw.tables.ico = ico.data();
        in.vdw.tables.cn1 = cn1.data();
        in.vdw.tables.cn2 = cn2.data();
        in.vdw.tables.cn6 = cn6.data();
    }
    Direct_sums run(Vec& frc) const {
        frc.assign(6, 0.0);
        Vec f(1), dx(1), dy(1), dz(1), rad(1);
        std::vector<std::int32_t> nb(1);
        Direct_sums sums;
        const double xi[3] = {0, 0, 0};
        short_ene<Les_direct_policy>(
            1, xi, l.entries.data(), 1, 0, l.view(), in, frc.data(), sums,
            {f.data(), dx.data(), dy.data(), dz.data(), rad.data(), nb.data()});
        return sums;
    }
};

// One home atom and one partner: the bead that gets the pair, the factor's row, and the r^-4
// term outside the beads.
TEST_F(Les_state, BeadRuleOfAPairAndTheFirstAtomsRow) {
    Pair_case pc(2.7, 0.4, -0.3);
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
            pc.in.vdw.c4_type = c4;
            Vec frc;
            const Direct_sums sums = pc.run(frc);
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
    Pair_case pc(3.1, 0.0, 0.0);
    factors(0.0, 0.0, 0.0, 0.0);
    les::lesi.les_type = {1, 1};
    les::lesi.les_cnum = {0, 0};
    ewcntrl.use_pme = 0;
    for (const bool c4 : {false, true}) {
        pc.in.vdw.c4_type = c4;
        Vec frc;
        const Direct_sums sums = pc.run(frc);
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

// The adjust list: (factor - 1) q q / r at the stored positions, with its forces; factor 1 adds
// nothing, factor 0 (left out of the direct sum) takes away the reciprocal part -erf(beta r) q q
// / r; the virial's trace is sum r dE/dr.
TEST_F(Les_state, AdjustListCorrection) {
    factors(1.0, 0.0, 3.0, 1.0);
    les::lesi.les_type = {1, 2, 2};
    const double saved_beta = pme_pars_real.ew_coeff;
    pme_pars_real.ew_coeff = 0.35;
    const double b = 0.35;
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
    const double r01 = dist(0, 1), r02 = dist(0, 2);
    const double want = -2.0 * -1.5 * std::erf(b * r01) / r01 - 2.0 * 0.7 * std::erf(b * r02) / r02;
    EXPECT_NEAR(e, want, 1e-13);
    const auto r_dedr = [&](double qq, double r) {
        return qq * (std::erf(b * r) / r - b * two_over_sqrt_pi * std::exp(-b * b * r * r));
    };
    EXPECT_NEAR(vir[0] + vir[4] + vir[8], r_dedr(-3.0, r01) + r_dedr(1.4, r02), 1e-12);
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
    pme_pars_real.ew_coeff = saved_beta;
}

// erf(x)/x and its derivative over x, the pair form of copies near one point: against the
// library's erf where it is exact enough and against the Taylor series where the library's
// quotient loses digits, with the derivative the central difference of the value on both sides
// of x = 0.5, where the form changes.
TEST(Erf_over_x, ValueAndDerivativeAtEveryX) {
    const auto taylor = [](double x) {
        const double t = x * x;
        return two_over_sqrt_pi * (1 - t / 3 + t * t / 10 - t * t * t / 42 + t * t * t * t / 216);
    };
    for (const double x : {0.0, 1e-9, 1e-6, 1e-4, 1e-3, 0.01}) {
        double g = 0, d = 0;
        erf_over_x(x, g, d);
        // The rational form holds erf(x)/x to some 4e-15 and its slope to some 3e-12.
        EXPECT_NEAR(g, taylor(x), 1e-14) << x;
        const double t = x * x;
        EXPECT_NEAR(d, two_over_sqrt_pi * (-2.0 / 3 + 0.4 * t - t * t / 7 + t * t * t / 27), 5e-12)
            << x;
    }
    for (const double x : {0.05, 0.3, 0.4999, 0.5, 0.5001, 0.9, 2.0, 4.5, 7.0}) {
        double g = 0, d = 0;
        erf_over_x(x, g, d);
        EXPECT_NEAR(g, std::erf(x) / x, 1e-14) << x;
        const double h = 1e-5;
        double gp = 0, gm = 0, unused = 0;
        erf_over_x(x + h, gp, unused);
        erf_over_x(x - h, gm, unused);
        EXPECT_NEAR(d, (gp - gm) / (2 * h) / x, 1e-9) << x;
    }
}

// Copies of one atom (factor 0 both ways) a hair apart and at one point: the adjust-list
// correction is -erf(beta r) q q / r (its limit at r = 0), and its forces are the central
// differences of its energy at every separation, also where the bare -1/r and the direct erfc/r
// would each be some 1e6 q q / A.
TEST_F(Les_state, FactorZeroCopiesNearOnePoint) {
    factors(0.0, 0.0, 0.0, 0.0);
    les::lesi.les_type = {1, 1};
    const double saved_beta = pme_pars_real.ew_coeff;
    pme_pars_real.ew_coeff = 0.35;
    const double b = 0.35;
    const Vec q{0.4, 0.4};
    les::lesi.les_adj_i = {1};
    les::lesi.les_adj_j = {2};
    les::lesi.les_nadj = 1;
    const auto energy = [&](const Vec& x, Vec& frc) {
        frc.assign(6, 0.0);
        double e = 0, vir[9];
        nb_adjust_les_body(q.data(), e, x.data(), frc.data(), vir);
        return e;
    };
    const double limit = -0.16 * two_over_sqrt_pi * b;
    for (const double d : {0.0, 3e-7, 5e-7, 1e-6, 2e-6, 1e-5, 1e-3, 0.01 / 0.35, 0.5 / 0.35, 3.0}) {
        SCOPED_TRACE("copies " + std::to_string(d) + " A apart");
        const Vec x{1.0, 2.0, 3.0, 1.0 + d * 0.6, 2.0 + d * 0.8, 3.0};
        Vec frc;
        const double e = energy(x, frc);
        EXPECT_NEAR(e, d == 0.0 ? limit : -0.16 * std::erf(b * d) / d, 1e-14);
        for (int k = 0; k < 6; ++k) {
            const double h = 1e-4;
            Vec xp = x, xm = x, f;
            xp[k] += h;
            xm[k] -= h;
            EXPECT_NEAR(frc[k], -(energy(xp, f) - energy(xm, f)) / (2 * h), 1e-10) << k;
        }
        // The pull between them at small r: 4 b^3 / (3 sqrt(pi)) q q r.
        if (d < 1e-3) {
            EXPECT_NEAR(std::hypot(frc[3], frc[4]), 0.16 * 2 * b * b * b * two_over_sqrt_pi / 3 * d,
                        1e-6 * d);
        }
    }
    pme_pars_real.ew_coeff = saved_beta;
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

// Under path integrals the excluded-pair list leaves out the pairs that cross beads; the
// capacity test still counts every pair.
TEST_F(Les_state, AdjustMaskLeavesOutBeadCrossingPairs) {
    // Excluded pairs (1,2), (1,3), (2,3), (2,4), (3,4); copies 0, 1, 2, 1 of one LES type, and
    // atom 5 of another type with copy number 2.
    const std::vector<int> numex{2, 2, 1, 1, 1}, natex{2, 3, 3, 4, 4, 5, 0};
    les::lesi.les_type = {1, 1, 1, 1, 2};
    les::lesi.les_cnum = {0, 1, 2, 1, 2};
    using Pairs = std::vector<std::pair<int, int>>;
    const auto stored = [&](int capacity) {
        std::vector<int> a(8), b(8);
        int count = 0;
        ewald::load_adj_mask(numex, natex, 5, capacity, 0, a, b, count);
        Pairs p;
        for (int k = 0; k < count; ++k)
            p.emplace_back(a[k], b[k]);
        return p;
    };
    beads(0);
    EXPECT_EQ(stored(8), (Pairs{{1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}, {4, 5}}));
    beads(2);
    // (4, 5): different copy numbers but different LES types.
    EXPECT_EQ(stored(8), (Pairs{{2, 4}, {4, 5}}));
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { stored(5); }), 1);
    EXPECT_NE(log.text().find("MXADJMSK not big enough!!"), std::string::npos) << log.text();
}

// The pair list under path integrals: no pair that crosses beads; without them the same list.
TEST_F(Les_state, PairListLeavesOutBeadCrossingPairs) {
    System s = random_system(150, 5);
    prepare_list(s);
    les::lesi.les_type.assign(s.natom, 1);
    les::lesi.les_cnum.assign(s.natom, 0);
    for (int i = 0; i < s.natom; ++i) {
        les::lesi.les_type[i] = 1 + i % 2;
        les::lesi.les_cnum[i] = (i / 2) % 3;
    }
    // The listed pairs (lower atom first) of the list built now.
    const auto listed = [&] {
        build(s, s.crd);
        const Pair_list_view v = module_pair_list();
        std::vector<std::pair<int, int>> pairs;
        long p = 0;
        for (int c = v.myindexlo; c <= v.myindexhi; ++c)
            for (int k = v.nlogrid[c - 1]; v.numimg[c - 1] > 0 && k <= v.nhigrid[c - 1]; ++k) {
                const int i = v.bckptr[k - 1];
                for (int e = 0; e < v.numvdw[i - 1] + v.numhbnd[i - 1]; ++e, ++p) {
                    const int j = v.bckptr[(v.ipairs[p] & nblist::image_mask) - 1];
                    pairs.emplace_back(std::min(i, j), std::max(i, j));
                }
            }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    beads(0);
    const auto all = listed();
    beads(2);
    const auto filtered = listed();
    std::vector<std::pair<int, int>> kept;
    long crossing = 0;
    for (const auto& p : all) {
        if (les::bead_crossing(p.first, p.second))
            ++crossing;
        else
            kept.push_back(p);
    }
    EXPECT_GT(crossing, 100);
    EXPECT_EQ(filtered, kept);
}

} // namespace
} // namespace kestro
