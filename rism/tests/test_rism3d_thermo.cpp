// The thermodynamic reductions of a solution on hand-made correlation functions: cases whose
// values follow from the definitions alone, and maps whose grid sums are their totals.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_closure_thermo.h"
#include "rism/tests/potential_fixture.h"

namespace cc = kestro::rism3d_closure_c;
namespace pc = kestro::rism3d_potential_c;
namespace sm = kestro::safemem;
using kestro::testing::Atom;
using kestro::testing::Potential_system;
using kestro::testing::Site;

namespace {

constexpr double pi = 3.141592653589793;

// One charged atom (or an uncharged one) in a two-site solvent on a 12 x 10 x 8 box.
struct Thermo_system {
    // Declared before the closure, which is built on s.pot in the constructor and given back in
    // the destructor body, while s is still alive.
    Potential_system s;
    cc::Rism3d_closure closure;
    std::int64_t points;
    // The order matters: solvent arrays first, then the potential and its long-range parts, and
    // the closure last, on the finished potential. The 12 * 10 * 8 = 960 points also set the
    // length of the fields handed to the closure, 1920 values for two sites.
    Thermo_system(const char* closure_name, double charge = 0.9)
        : s({{{2.6, 2.1, 1.7}, charge, 1.5, 0.2}}, {{-0.8, 1.7, 0.15}, {0.4, 0.6, 0.05}},
            {12, 10, 8}, {0.5, 0.5, 0.5}),
          points(12 * 10 * 8) {
        auto& v = s.solvent;
        v.rhov = sm::safemem_realloc_1d_real(v.rhov, 2, false);
        v.rhov(1) = 0.033;
        v.rhov(2) = 0.066;
        v.qspv = sm::safemem_realloc_1d_real(v.qspv, 2, false);
        v.qspv(1) = v.qspv(2) = 0.0;
        v.rhosp = sm::safemem_realloc_1d_real(v.rhosp, 1, false);
        v.rhosp(1) = 0.033;
        v.temperature = 300.0;
        v.compressibility = 1.6;
        v.compressibility_dT = pc::huge;
        // Only the k = 0 values are needed. The table is not symmetric, 0.4 for (1, 2) against 0.8
        // for (2, 1), so a swap of the two site indices changes the Kirkwood-Buff results.
        v.xvv = sm::safemem_realloc_3d_real(v.xvv, 1, 2, 2, false);
        v.xvv(1, 1, 1) = 1.3;
        v.xvv(1, 1, 2) = 0.4;
        v.xvv(1, 2, 1) = 0.8;
        v.xvv(1, 2, 2) = 2.1;
        pc::rism3d_potential_setcut_ljtolerance(s.pot, 0.0); // no cut-offs
        v.delhv0 = sm::safemem_realloc_1d_real(v.delhv0, 2, false);
        v.delhv0_dT = sm::safemem_realloc_1d_real(v.delhv0_dT, 2, false);
        for (std::int64_t i = 1; i <= 2; ++i) {
            v.delhv0(i) = 0.0;
            v.delhv0_dT(i) = pc::huge;
        }
        pc::rism3d_potential_calc(s.pot);
        pc::rism3d_potential_dcf_tcf_long_range_asymptotics(s.pot);
        // The closure works on the live potential: the Lennard-Jones tests below change s.pot,
        // s.solvent and s.grid afterwards and expect the next call to see it.
        cc::rism3d_closure_new(closure, closure_name, s.pot);
    }
    ~Thermo_system() { cc::rism3d_closure_destroy(closure); }
    // Lays the flat vector out as points by sites, so the value of zero-based point p at site v is
    // at p + points * (v - 1). The vector must hold 2 * points values.
    cc::In_array view(const std::vector<double>& a) const {
        return cc::In_array(a.data(), points, 2);
    }
    std::vector<double> field(double value) const {
        return std::vector<double>(static_cast<std::size_t>(2 * points), value);
    }
    // Smooth made-up values in (-0.9, 0.9).
    std::vector<double> wavy(double phase) const {
        std::vector<double> a(static_cast<std::size_t>(2 * points));
        // The phase sets the fields apart, so that mixed-up arguments change the result. The
        // amplitude keeps 1 + h above 0.1 when the field is used as h; with phase 0.3 the first
        // value is 0.9 * sin(0.3), about 0.266.
        for (std::size_t p = 0; p < a.size(); ++p)
            a[p] = 0.9 * std::sin(0.37 * static_cast<double>(p) + phase);
        return a;
    }
    double dv() const { return s.grid.voxelVolume; }
    // Temperature-derivative data in the solvent (the values are not read by the reductions).
    void with_derivatives(double compressibility_dT) {
        auto& v = s.solvent;
        // The constructor does not allocate this table, and its presence is what lets the per-site
        // energies be computed. Passing HUGE to this method gives the table but still no
        // compressibility derivative, a state of its own in the tests below.
        v.xvv_dT = sm::safemem_realloc_3d_real(v.xvv_dT, 1, 2, 2, false);
        v.compressibility_dT = compressibility_dT;
    }
};

double total(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// Sums whatever the map holds, times the voxel volume: for a map with one field per site this is
// the total over both sites, not a per-site integral.
template <class M> double map_integral(const M& m, double dv) {
    double t = 0.0;
    for (double x : m.flat())
        t += x;
    return t * dv;
}

TEST(ClosureThermo, ZeroCorrelationsGiveZero) {
    for (const char* name : {"KH", "HNC", "PSE3"}) {
        SCOPED_TRACE(name);
        Thermo_system t(name);
        // Zero fields have to give an exact zero in all three closures, so there is no tolerance.
        const std::vector<double> zero = t.field(0.0);
        for (double mu :
             cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(zero), t.view(zero)))
            EXPECT_EQ(mu, 0.0);
        for (double mu :
             cc::rism3d_closure_excesschemicalpotentialgf(t.closure, t.view(zero), t.view(zero)))
            EXPECT_EQ(mu, 0.0);
    }
}

TEST(ClosureThermo, CasesFromTheDefinitions) {
    Thermo_system t("KH");
    const double m = static_cast<double>(t.points), dv = t.dv();
    const std::vector<double> zero = t.field(0.0), one = t.field(1.0), minus = t.field(-1.0);
    // GF with h = 0, c = -1: rho_v dV M.
    const auto gf =
        cc::rism3d_closure_excesschemicalpotentialgf(t.closure, t.view(zero), t.view(minus));
    // What is left is -c = 1 at 960 points, so the result is 0.033 * 960 * dv = 31.68 dv, and
    // 63.36 dv for the second site.
    EXPECT_NEAR(gf[0], 0.033 * dv * m, 1e-14);
    EXPECT_NEAR(gf[1], 0.066 * dv * m, 1e-14);
    // Potential energy with g = 1: rho_v dV sum u.
    const auto e = cc::rism3d_closure_solvpotene(t.closure, t.view(one));
    for (std::int32_t v = 1; v <= 2; ++v) {
        // Summed straight from Uuv, with v - 1 blocks of 960 points skipped to reach site v.
        double u = 0.0;
        for (std::int64_t p = 0; p < t.points; ++p)
            u += t.s.pot.Uuv.data()[p + t.points * (v - 1)];
        EXPECT_NEAR(e[static_cast<std::size_t>(v - 1)], t.s.solvent.rhov(v) * dv * u,
                    1e-12 * std::abs(u));
    }
    // UC: (0, b, 0, 0) adds b once, (a, 0, 0, 0) adds a PMV.
    const std::vector<double> h = t.wavy(0.3), c = t.wavy(1.1);
    const double mu =
        total(cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(h), t.view(c)));
    const double pmv = cc::rism3d_closure_partialmolarvolume(t.closure, t.view(c));
    // Either vector switches on one coefficient. The constant 2.5 must enter once for the whole
    // solution and not once per site, which a two-site solvent tells apart: 2.5 against 5.
    const std::vector<double> b{0.0, 2.5, 0.0, 0.0}, a{0.7, 0.0, 0.0, 0.0};
    EXPECT_NEAR(cc::rism3d_closure_excesschemicalpotentialuc(t.closure, t.view(h), t.view(c), b),
                mu + 2.5, 1e-12);
    EXPECT_NEAR(cc::rism3d_closure_excesschemicalpotentialuc(t.closure, t.view(h), t.view(c), a),
                mu + 0.7 * pmv, 1e-12);
    // PMV = kT chi (1 - sum rho_v int c_v); c chosen so that the sum is 1 gives PMV 0 and PC+ is
    // the plain total.
    const std::vector<double> unit = t.field(1.0 / ((0.033 + 0.066) * dv * m));
    // The field is 1 / (0.099 * 960 * dv) everywhere, so the weighted sum is 1 up to rounding;
    // hence a tolerance and not an exact 0.
    EXPECT_NEAR(cc::rism3d_closure_partialmolarvolume(t.closure, t.view(unit)), 0.0, 1e-13);
    EXPECT_NEAR(
        cc::rism3d_closure_excesschemicalpotentialpcplus(t.closure, t.view(h), t.view(unit)),
        total(cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(h), t.view(unit))),
        1e-14);
    // g = 1 and c = 0 without a Lennard-Jones tail: no excess particles, PMV = kT chi.
    for (double n : cc::rism3d_closure_excessparticles(t.closure, t.view(one)))
        EXPECT_EQ(n, 0.0);
    EXPECT_EQ(cc::rism3d_closure_partialmolarvolume(t.closure, t.view(zero)), 1.6);
    // No temperature-derivative compressibility: no PMV derivative.
    EXPECT_EQ(cc::rism3d_closure_partialmolarvolume_dt(t.closure, t.view(zero), t.view(zero)),
              pc::huge);
}

// One pair with a cut-off at 1 A, u = -1 / r^6 beyond: the excess chemical potential gains
// rho int_1^inf u 4 pi r^2 dr = -4 pi / 3 (density 1), the DCF integral the same integral of -u.
TEST(ClosureThermo, LennardJonesTailOfOnePair) {
    Thermo_system t("HNC");
    t.s.solvent.rhov(1) = 1.0;
    // A = 0 and B = 1 leave -1 / r^6, and the squared cut-off 1 puts the edge at r = 1. The
    // integral of 4 pi / r^4 from there on is 4 pi / 3, about 4.19.
    t.s.pot.ljAUV(1, 1) = 0.0;
    t.s.pot.ljBUV(1, 1) = 1.0;
    t.s.pot.ljCutoffs2(1, 1) = 1.0;
    t.s.pot.applyLJCorrection = true;
    const std::vector<double> zero = t.field(0.0), one = t.field(1.0);
    const auto mu =
        cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(zero), t.view(zero));
    // Both correlation fields are zero, so the grid adds nothing and the tail is all that remains.
    // Site 2 was left without a cut-off, and its result stays exactly 0.
    EXPECT_NEAR(mu[0], -4.0 * pi / 3.0, 1e-14);
    EXPECT_EQ(mu[1], 0.0);
    const auto d = cc::rism3d_closure_dcfintegral(t.closure, t.view(zero));
    EXPECT_NEAR(d[0], 4.0 * pi / 3.0, 1e-14);
    // The Kirkwood-Buff integrals carry the tail through the k = 0 susceptibility.
    const auto g = cc::rism3d_closure_kirkwoodbuff(t.closure, t.view(one));
    // Only site 1 has a tail, so the results follow the first row of the susceptibility, 1.3 for
    // (1, 1) and 0.4 for (1, 2); using the transposed entry would give 0.8 for the second.
    EXPECT_NEAR(g[0], 1.3 * 4.0 * pi / 3.0, 1e-13);
    EXPECT_NEAR(g[1], 0.4 * 4.0 * pi / 3.0, 1e-13);
    // Two processes share it.
    t.s.grid.mpisize = 2;
    // The tail does not belong to any part of the grid, so each of two processes contributes half
    // and their sum holds it once: 2 * (-2 pi / 3) = -4 pi / 3.
    EXPECT_NEAR(
        cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(zero), t.view(zero))[0],
        -2.0 * pi / 3.0, 1e-14);
    t.s.grid.mpisize = 1;
    // Switched off: nothing.
    t.s.pot.applyLJCorrection = false;
    EXPECT_EQ(cc::rism3d_closure_excesschemicalpotential(t.closure, t.view(zero), t.view(zero))[0],
              0.0);
}

// With a Lennard-Jones cut-off the total holds the part beyond it, which no grid point holds:
// the map integrates to the total less that part, and the part is what the map's note reports.
TEST(ClosureThermo, MapLeavesOutOnlyTheLennardJonesCorrectionBeyondTheCutoffs) {
    Thermo_system t("KH");
    t.s.solvent.rhov(1) = 1.0;
    t.s.pot.ljAUV(1, 1) = 0.0;
    t.s.pot.ljBUV(1, 1) = 1.0;
    t.s.pot.ljCutoffs2(1, 1) = 1.0;
    t.s.pot.applyLJCorrection = true;
    const std::vector<double> h = t.wavy(0.2), c = t.wavy(0.9);
    const auto H = t.view(h), C = t.view(c);
    const auto beyond = cc::rism3d_closure_excesschemicalpotential_ljcorrection(t.closure);
    EXPECT_NEAR(beyond[0], -4.0 * pi / 3.0, 1e-14);
    EXPECT_EQ(beyond[1], 0.0);
    const double mu = total(cc::rism3d_closure_excesschemicalpotential(t.closure, H, C));
    const double map =
        map_integral(cc::rism3d_closure_excesschemicalpotential_tot_map(t.closure, H, C), t.dv());
    EXPECT_NEAR(map + total(beyond), mu, 1e-12 * (1.0 + std::abs(mu)));
    // Keeps the check above from passing trivially: the missing part is about 4.19, so map and
    // total must differ by more than 1.
    EXPECT_GT(std::abs(map - mu), 1.0);
    // Without cut-offs nothing is left out.
    t.s.pot.applyLJCorrection = false;
    for (const double v : cc::rism3d_closure_excesschemicalpotential_ljcorrection(t.closure))
        EXPECT_EQ(v, 0.0);
}

TEST(ClosureThermo, MapsIntegrateToTheirTotals) {
    for (const char* name : {"KH", "HNC", "PSE2"}) {
        SCOPED_TRACE(name);
        Thermo_system t(name);
        const double dv = t.dv();
        const std::vector<double> h = t.wavy(0.2), c = t.wavy(0.9), g = t.wavy(2.0);
        const auto H = t.view(h), C = t.view(c), G = t.view(g);
        // Absolute near zero and relative for large totals: for b = 50 the allowance is 5.1e-11.
        const auto near = [](double a, double b) {
            EXPECT_NEAR(a, b, 1e-12 * (1.0 + std::abs(b)));
        };
        near(map_integral(cc::rism3d_closure_excesschemicalpotential_tot_map(t.closure, H, C), dv),
             total(cc::rism3d_closure_excesschemicalpotential(t.closure, H, C)));
        const auto site = cc::rism3d_closure_excesschemicalpotential_site_map(t.closure, H, C);
        const auto mu = cc::rism3d_closure_excesschemicalpotential(t.closure, H, C);
        // The map is stored site after site, so its first 960 values belong to site 1 and must
        // integrate to mu[0] alone; a map with its sites swapped would still pass a check on the
        // total.
        double first = 0.0;
        for (std::int64_t p = 0; p < t.points; ++p)
            first += site.data()[p];
        near(first * dv, mu[0]);
        near(
            map_integral(cc::rism3d_closure_excesschemicalpotentialgf_tot_map(t.closure, H, C), dv),
            total(cc::rism3d_closure_excesschemicalpotentialgf(t.closure, H, C)));
        near(map_integral(cc::rism3d_closure_excesschemicalpotentialgf_site_map(t.closure, H, C),
                          dv),
             total(cc::rism3d_closure_excesschemicalpotentialgf(t.closure, H, C)));
        // All four coefficients are nonzero. The constant -1.2 belongs to no single point, so the
        // map has to share it out for its integral to reach the total.
        const std::vector<double> uc{0.3, -1.2, 0.01, 0.002};
        near(map_integral(cc::rism3d_closure_excesschemicalpotentialuc_tot_map(t.closure, H, C, uc),
                          dv),
             cc::rism3d_closure_excesschemicalpotentialuc(t.closure, H, C, uc));
        near(map_integral(cc::rism3d_closure_excesschemicalpotentialpcplus_tot_map(t.closure, H, C),
                          dv),
             cc::rism3d_closure_excesschemicalpotentialpcplus(t.closure, H, C));
        near(map_integral(cc::rism3d_closure_partialmolarvolume_tot_map(t.closure, C), dv),
             cc::rism3d_closure_partialmolarvolume(t.closure, C));
        near(map_integral(cc::rism3d_closure_solvpotene_tot_map(t.closure, G), dv),
             total(cc::rism3d_closure_solvpotene(t.closure, G)));
        near(map_integral(cc::rism3d_closure_solvpotene_site_map(t.closure, G), dv),
             total(cc::rism3d_closure_solvpotene(t.closure, G)));
    }
}

// A neutral solute: every tail-corrected form is the plain one.
TEST(ClosureThermo, NeutralSoluteTailFormsArePlain) {
    for (const char* name : {"KH", "HNC", "PSE3"}) {
        SCOPED_TRACE(name);
        Thermo_system t(name, 0.0);
        const std::vector<double> h = t.wavy(0.4), c = t.wavy(1.7);
        const auto H = t.view(h), C = t.view(c);
        // Whole vectors are compared without tolerance: with no solute charge the tail terms must
        // contribute exactly nothing, not just something small.
        EXPECT_EQ(cc::rism3d_closure_aexcesschemicalpotential(t.closure, H, C),
                  cc::rism3d_closure_excesschemicalpotential(t.closure, H, C));
        EXPECT_EQ(cc::rism3d_closure_aexcesschemicalpotentialgf(t.closure, H, C),
                  cc::rism3d_closure_excesschemicalpotentialgf(t.closure, H, C));
        EXPECT_EQ(cc::rism3d_closure_akirkwoodbuff(t.closure, H),
                  cc::rism3d_closure_kirkwoodbuff(t.closure, H));
    }
}

// The solvation energy from hand-made T d/dT arrays.
TEST(ClosureSolvationEnergy, WithoutDerivativeDataEverySiteIsHuge) {
    // with_derivatives is not called yet, so xvv_dT is absent and the four per-site energies must
    // answer with the marker.
    Thermo_system t("KH");
    const std::vector<double> h = t.wavy(0.2), c = t.wavy(0.9), ht = t.wavy(1.4), ct = t.wavy(2.3);
    const auto H = t.view(h), C = t.view(c), HT = t.view(ht), CT = t.view(ct);
    using Per_site = std::vector<double> (*)(const cc::Rism3d_closure&, cc::In_array, cc::In_array,
                                             cc::In_array, cc::In_array);
    const std::pair<const char*, Per_site> members[] = {
        {"own", cc::rism3d_closure_solvationenergy},
        {"own, tails", cc::rism3d_closure_asolvationenergy},
        {"GF", cc::rism3d_closure_solvationenergygf},
        {"GF, tails", cc::rism3d_closure_asolvationenergygf}};
    for (const auto& m : members)
        EXPECT_EQ(m.second(t.closure, HT, CT, H, C), std::vector<double>(2, pc::huge)) << m.first;
    // Points and maps do not ask.
    EXPECT_LT(
        std::abs(cc::rism3d_closure_solvationenergy_ijk(t.closure, HT, CT, H, C, {3, 2, 1})[1]),
        1e3);
    // The bound is loose: it only tells an ordinary sum from one built on the marker value, which
    // would be far larger.
    EXPECT_LT(std::abs(map_integral(
                  cc::rism3d_closure_solvationenergygf_tot_map(t.closure, HT, CT, H, C), t.dv())),
              1e6);
    // No compressibility derivative: the UC and PC+ totals are exactly HUGE.
    t.with_derivatives(pc::huge);
    const std::vector<double> uc{0.3, -1.2, 0.01, 0.002};
    // Exact equality means the marker is returned as such, and not after some term has been added
    // or a coefficient multiplied in.
    EXPECT_EQ(cc::rism3d_closure_solvationenergyuc(t.closure, HT, CT, H, C, uc), pc::huge);
    EXPECT_EQ(cc::rism3d_closure_asolvationenergyuc(t.closure, HT, CT, H, C, uc), pc::huge);
    EXPECT_EQ(cc::rism3d_closure_solvationenergypcplus(t.closure, HT, CT, H, C), pc::huge);
    EXPECT_EQ(cc::rism3d_closure_asolvationenergypcplus(t.closure, HT, CT, H, C), pc::huge);
}

TEST(ClosureSolvationEnergy, CasesFromTheDefinitions) {
    Thermo_system t("HNC");
    t.with_derivatives(0.4);
    const double m = static_cast<double>(t.points), dv = t.dv();
    const std::vector<double> zero = t.field(0.0), one = t.field(1.0);
    const auto Z = t.view(zero), O = t.view(one);
    // GF: c_T = 1 (h = c = h_T = 0) gives rho dV M; c = h_T = 1, c_T = 0 gives half of it.
    const auto a = cc::rism3d_closure_solvationenergygf(t.closure, Z, O, Z, Z);
    // The arguments run h_T, c_T, h, c, so this sets h_T = c = 1. Only their product survives, at
    // weight one half: 15.84 dv for site 1 and 31.68 dv for site 2.
    const auto b = cc::rism3d_closure_solvationenergygf(t.closure, O, Z, Z, O);
    for (std::size_t v = 0; v < 2; ++v) {
        const double rho = t.s.solvent.rhov(static_cast<std::int64_t>(v + 1));
        EXPECT_NEAR(a[v], rho * dv * m, 1e-13);
        EXPECT_NEAR(b[v], 0.5 * rho * dv * m, 1e-13);
    }
    // HNC: e = (1 + h/2) c_T + c h_T / 2 - h h_T, one point by hand.
    const std::vector<double> h = t.wavy(0.2), c = t.wavy(0.9), ht = t.wavy(1.4), ct = t.wavy(2.3);
    const auto H = t.view(h), C = t.view(c), HT = t.view(ht), CT = t.view(ct);
    // The one-based point (4, 5, 6) is (3, 4, 5) counted from zero, and x runs fastest: 3 + 12 *
    // (4 + 10 * 5) = 651. Site 2 begins 960 values later, so q is 1611.
    const std::int64_t p = 3 + 12 * (4 + 10 * 5);
    const std::size_t q = static_cast<std::size_t>(p + t.points);
    // Index 1 is the second site, hence the density 0.066. No voxel volume appears, because the
    // point value is a density and only the integral multiplies by dv.
    EXPECT_NEAR(cc::rism3d_closure_solvationenergy_ijk(t.closure, HT, CT, H, C, {4, 5, 6})[1],
                0.066 * ((1 + h[q] / 2) * ct[q] + c[q] * ht[q] / 2 - h[q] * ht[q]), 1e-15);
    // UC: (0, b, 0, x) adds b, whatever x; (a, 0, 0, 0) adds a (PMV - PMV_T).
    const double e = total(cc::rism3d_closure_solvationenergy(t.closure, HT, CT, H, C));
    const double pmv = cc::rism3d_closure_partialmolarvolume(t.closure, C);
    const double pmv_t = cc::rism3d_closure_partialmolarvolume_dt(t.closure, CT, C);
    EXPECT_NEAR(cc::rism3d_closure_solvationenergyuc(t.closure, HT, CT, H, C,
                                                     std::vector<double>{0.0, 2.5, 0.0, 7.0}),
                e + 2.5, 1e-12);
    // The energy is the free energy less T times its temperature derivative, so PMV enters with a
    // plus sign and its derivative with a minus sign.
    EXPECT_NEAR(cc::rism3d_closure_solvationenergyuc(t.closure, HT, CT, H, C,
                                                     std::vector<double>{0.7, 0.0, 0.0, 0.0}),
                e + 0.7 * (pmv - pmv_t), 1e-12);
    // (0, 0, s, 0): - s T PMV_T.
    EXPECT_NEAR(cc::rism3d_closure_solvationenergyuc(t.closure, HT, CT, H, C,
                                                     std::vector<double>{0.0, 0.0, 0.01, 0.0}),
                e - 0.01 * 300.0 * pmv_t, 1e-12);
    // PC+: P0 PMV_T / 2 - PMV (x + x_T) / (2 x^2), x = 1.6, x_T = 0.4, P0 = 1/x + 0.033.
    EXPECT_NEAR(cc::rism3d_closure_solvationenergypcplus(t.closure, HT, CT, H, C),
                e + (1 / 1.6 + 0.033) * pmv_t / 2 - pmv * 2.0 / (2 * 1.6 * 1.6), 1e-12);
    // An uncharged solute: the tail-corrected GF is the plain one.
    Thermo_system n("KH", 0.0);
    // Needed before the comparison: without derivative data both sides would be filled with the
    // marker and agree whatever the tail terms did.
    n.with_derivatives(0.4);
    EXPECT_EQ(cc::rism3d_closure_asolvationenergygf(n.closure, n.view(ht), n.view(ct), n.view(h),
                                                    n.view(c)),
              cc::rism3d_closure_solvationenergygf(n.closure, n.view(ht), n.view(ct), n.view(h),
                                                   n.view(c)));
}

TEST(ClosureSolvationEnergy, MapsIntegrateToTheirTotals) {
    for (const char* name : {"KH", "HNC", "PSE2"}) {
        SCOPED_TRACE(name);
        Thermo_system t(name);
        // The per-site totals need this data and would be the marker without it, while the maps
        // would still give ordinary numbers, so the two could not match.
        t.with_derivatives(0.4);
        const double dv = t.dv();
        const std::vector<double> h = t.wavy(0.2), c = t.wavy(0.9), ht = t.wavy(1.4),
                                  ct = t.wavy(2.3);
        const auto H = t.view(h), C = t.view(c), HT = t.view(ht), CT = t.view(ct);
        const auto near = [](double a, double b) {
            EXPECT_NEAR(a, b, 1e-12 * (1.0 + std::abs(b)));
        };
        const auto e = cc::rism3d_closure_solvationenergy(t.closure, HT, CT, H, C);
        near(map_integral(cc::rism3d_closure_solvationenergy_tot_map(t.closure, HT, CT, H, C), dv),
             total(e));
        const auto site = cc::rism3d_closure_solvationenergy_site_map(t.closure, HT, CT, H, C);
        for (std::size_t v = 0; v < 2; ++v) {
            double s = 0.0;
            for (std::int64_t p = 0; p < t.points; ++p)
                s += site.data()[p + t.points * static_cast<std::int64_t>(v)];
            near(s * dv, e[v]);
        }
        const auto gf = cc::rism3d_closure_solvationenergygf(t.closure, HT, CT, H, C);
        near(
            map_integral(cc::rism3d_closure_solvationenergygf_tot_map(t.closure, HT, CT, H, C), dv),
            total(gf));
        near(map_integral(cc::rism3d_closure_solvationenergygf_site_map(t.closure, HT, CT, H, C),
                          dv),
             total(gf));
        const std::vector<double> uc{0.3, -1.2, 0.01, 0.002};
        // With all of uc nonzero, the map has to carry the volume, its derivative and the constant
        // as well as the correlation terms.
        near(map_integral(cc::rism3d_closure_solvationenergyuc_tot_map(t.closure, HT, CT, H, C, uc),
                          dv),
             cc::rism3d_closure_solvationenergyuc(t.closure, HT, CT, H, C, uc));
        // The 0.4 given to with_derivatives enters the PC+ correction, and map and total have to
        // use it alike.
        near(map_integral(cc::rism3d_closure_solvationenergypcplus_tot_map(t.closure, HT, CT, H, C),
                          dv),
             cc::rism3d_closure_solvationenergypcplus(t.closure, HT, CT, H, C));
    }
}

} // namespace
