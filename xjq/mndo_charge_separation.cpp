/*
 * Computes the one-centre two-electron integrals of an s, p, d shell and, from them, the charge
 * separations and additive terms of a multipole model. getonecenter2electron evaluates twelve
 * radial parameters for a type and expands them into 52 integrals. getddandpho takes some of these
 * as target values and has poij solve for the matching additive terms. Each of the two keeps the
 * results of one type in file-level state keyed on the input values, so repeated requests are
 * cheap while alternating between types recomputes.
 */
#include "xjq/mndo_charge_separation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/numeric_utils.h"
#include "kestro/qmmm/qm2_params.h"
#include "xjq/slater_overlap.h"

namespace kestro::mndochargeseparation {
namespace {

// The inputs the cached values were made from: a later set-up may give a type index to
// another element, so the type alone does not identify them.
struct Inputs {
    std::int32_t type = 0, ns = 0, nd = 0;
    double es = 0, ep = 0, ed = 0, f0sd = 0, g2sd = 0;
    bool operator==(const Inputs&) const = default;
};
// Starts with type 0, which onecenter_inputs rejects, so the empty cache can never match a
// request.
Inputs cached;
std::array<double, 52> cached_rep{};

// The exponents and one-centre values the separations were made from, with the one-centre
// integrals' inputs.
struct Dd_inputs {
    Inputs onec;
    double zs = 0, zp = 0, zd = 0, gss = 0, hsp = 0, hpp = 0;
    bool operator==(const Dd_inputs&) const = default;
};
Dd_inputs cached_dd_key;
bool dd_filled = false;
std::array<double, 6> cached_dd{};
std::array<double, 9> cached_po{};

Inputs onecenter_inputs(std::int32_t t) {
    const auto& p = qmmm_module::qm2_params;
    // Types count from 1. Allocation and range are tested for every array before the first element
    // is read.
    const auto has = [t](const auto& a) { return a.allocated() && t >= 1 && t <= a.size(); };
    if (!has(p.sp_pqn) || !has(p.d_pqn) || !has(p.s_exp_tail) || !has(p.p_exp_tail) ||
        !has(p.d_exp_tail) || !has(p.type_f0sd) || !has(p.type_g2sd))
        fatal_line(" getonecenter2electron: type " + std::to_string(t) +
                   " has no d-shell parameters in the run parameter record.");
    return {t,
            p.sp_pqn(t),
            p.d_pqn(t),
            p.s_exp_tail(t),
            p.p_exp_tail(t),
            p.d_exp_tail(t),
            p.type_f0sd(t),
            p.type_g2sd(t)};
}

} // namespace

// Each entry is a fixed linear combination of the radial parameters: f0pd = 10 and f2pd = 7 give
// 10.8 for entry 5 and 9.2 for entry 7. Several entries are copies of earlier ones with a factor
// or the sign changed, such as 28 from 27 and 41 from 34, so a source must stay ahead of its use.
std::array<double, 52> onecenter_integrals(const Slater_condon& s) {
    std::array<double, 52> r{};
    auto rep = [&](int k) -> double& { return r[static_cast<std::size_t>(k - 1)]; };
    rep(1) = s.f0sd;
    rep(2) = 0.2981423969999706 * s.r1sppd;
    rep(3) = 0.25819888974716226 * s.r1sppd;
    rep(4) = 0.17888543819998234 * s.r2sdpp;
    rep(5) = s.f0pd + 0.11428571428571428 * s.f2pd;
    rep(6) = s.f0pd + 0.05714285714285714 * s.f2pd;
    rep(7) = s.f0pd - 0.11428571428571428 * s.f2pd;
    rep(8) = -0.1490711984999853 * s.r1sppd;
    rep(9) = 0.15491933384829668 * s.r2sdpp;
    rep(10) = 0.04948716593054 * s.f2pd;
    rep(11) = 0.08571428571428572 * s.f2pd;
    rep(12) = -0.08944271909999119 * s.r2sdpp;
    rep(13) = s.f0pd - 0.05714285714285714 * s.f2pd;
    rep(14) = -0.09897433186108 * s.f2pd;
    rep(15) = -rep(3);
    rep(16) = -rep(11);
    rep(17) = -rep(9);
    rep(18) = -rep(14);
    rep(19) = 0.2 * s.g2sd;
    rep(20) = 0.1277753129999874 * s.r2sddd;
    rep(21) = 0.5 * rep(20);
    rep(22) = -rep(20);
    rep(23) = 0.26666666666666666 * s.g1pd + 0.11020408163265306 * s.g3pd;
    rep(24) = 0.23094010767585335 * s.g1pd - 0.06362635619640858 * s.g3pd;
    rep(25) = 0.06666666666666667 * s.g1pd + 0.07346938775510205 * s.g3pd;
    rep(26) = 0.08483514159521144 * s.g3pd - 0.11547005383792668 * s.g1pd;
    rep(27) = -0.11547005383792668 * s.g1pd - 0.02120878539880286 * s.g3pd;
    rep(28) = -rep(27);
    rep(29) = s.f0dd + 0.08163265306122448 * s.f2dd + 0.08163265306122448 * s.f4dd;
    rep(30) = s.f0dd + 0.04081632653061224 * s.f2dd - 0.05442176870748299 * s.f4dd;
    rep(31) = s.f0dd - 0.08163265306122448 * s.f2dd + 0.013605442176870748 * s.f4dd;
    rep(32) = 0.11065666703449763 * s.r2sddd;
    rep(33) = 0.2 * s.g1pd + 0.09795918367346938 * s.g3pd;
    rep(34) = 0.2 * s.g1pd - 0.024489795918367346 * s.g3pd;
    rep(35) = 0.061224489795918366 * s.g3pd;
    rep(36) = 0.02040816326530612 * s.f2dd + 0.06802721088435375 * s.f4dd;
    rep(37) = 0.03534797566467143 * s.f2dd - 0.019637764258150794 * s.f4dd;
    rep(38) = s.f0dd - 0.04081632653061224 * s.f2dd - 0.009070294784580499 * s.f4dd;
    rep(39) = 0.03927552851630159 * s.f4dd - 0.07069595132934287 * s.f2dd;
    rep(40) = -rep(32);
    rep(41) = -rep(34);
    rep(42) = -rep(35);
    rep(43) = -rep(37);
    rep(44) = 0.061224489795918366 * s.f2dd + 0.045351473922902494 * s.f4dd;
    rep(45) = -rep(39);
    rep(46) = 0.2 * s.g1pd - 0.08571428571428572 * s.g3pd;
    rep(47) = -rep(46);
    rep(48) = 0.08163265306122448 * s.f2dd + 0.034013605442176874 * s.f4dd;
    rep(49) = 0.061224489795918366 * s.f2dd - 0.034013605442176874 * s.f4dd;
    rep(50) = -rep(49);
    rep(51) = s.f0dd + 0.08163265306122448 * s.f2dd - 0.07709750566893424 * s.f4dd;
    rep(52) = 0.07936507936507936 * s.f4dd;
    return r;
}

double getonecenter2electron(std::int32_t t, std::int32_t k) {
    const auto& p = qmmm_module::qm2_params;
    if (k < 1 || k > 52)
        fatal_line(" getonecenter2electron: integral number " + std::to_string(k) +
                   " is outside 1..52.");
    // The record is read before the cache test because the key consists of its current values; a
    // changed exponent is thus noticed even when the type stays the same.
    const Inputs in = onecenter_inputs(t);
    const int ns = in.ns, nd = in.nd;
    const double es = in.es, ep = in.ep, ed = in.ed;
    if (in == cached)
        return cached_rep[static_cast<std::size_t>(k - 1)];
    auto rk = [&](int kk, int n1, double e1, int n2, double e2, int n3, double e3, int n4,
                  double e4) {
        return slateroverlap::getslatercondonparameter(kk, n1, e1, n2, e2, n3, e3, n4, e4);
    };
    Slater_condon sc{};
    // The first two functions in a call form one electron's distribution and the last two the
    // other's: f0sd pairs ss with dd, g2sd pairs sd with sd. The p functions use the quantum
    // number of the s shell.
    sc.f0sd = rk(0, ns, es, ns, es, nd, ed, nd, ed);
    sc.f0pd = rk(0, ns, ep, ns, ep, nd, ed, nd, ed);
    sc.f0dd = rk(0, nd, ed, nd, ed, nd, ed, nd, ed);
    sc.g1pd = rk(1, ns, ep, nd, ed, ns, ep, nd, ed);
    sc.r1sppd = rk(1, ns, es, ns, ep, ns, ep, nd, ed);
    sc.g2sd = rk(2, ns, es, nd, ed, ns, es, nd, ed);
    sc.f2pd = rk(2, ns, ep, ns, ep, nd, ed, nd, ed);
    sc.f2dd = rk(2, nd, ed, nd, ed, nd, ed, nd, ed);
    sc.r2sdpp = rk(2, ns, ep, ns, ep, ns, es, nd, ed);
    sc.r2sddd = rk(2, ns, es, nd, ed, nd, ed, nd, ed);
    sc.g3pd = rk(3, ns, ep, nd, ed, ns, ep, nd, ed);
    sc.f4dd = rk(4, nd, ed, nd, ed, nd, ed, nd, ed);
    // A value in the record replaces the computed one, and a magnitude up to 1e-9 counts as not
    // given. This must happen before the expansion, since entries 1 and 19 are made from these two
    // parameters.
    if (std::abs(p.type_f0sd(t)) > 1e-9)
        sc.f0sd = p.type_f0sd(t);
    if (std::abs(p.type_g2sd(t)) > 1e-9)
        sc.g2sd = p.type_g2sd(t);
    cached_rep = onecenter_integrals(sc);
    cached = in;
    return cached_rep[static_cast<std::size_t>(k - 1)];
}

// For l = 0 the relation inverts directly and d plays no part: f = 13.605 eV gives 1 bohr, and f =
// 0 gives 0 instead of a division by zero.
double poij(std::int32_t l, double d, double f) {
    if (l == 0)
        return f == 0 ? 0.0 : 13.605 / f;
    const double dd = d * d;
    // The squared gap between the multipole self-interaction at rho and the target f, smallest at
    // the wanted rho. With d = 0 the interaction vanishes for every rho, no comparison below
    // favours the lower side, and the search returns its upper bound 5.
    const auto g = [&](double rho) {
        const double v = l == 1 ? 6.8025 * (1 / rho - 1 / std::sqrt(rho * rho + dd))
                                : 3.40125 * (1 / rho - 2 / std::sqrt(rho * rho + 0.5 * dd) +
                                             1 / std::sqrt(rho * rho + dd));
        return (v - f) * (v - f);
    };
    double a1 = 0.1, a2 = 5.0;
    bool lower = false;
    // Each pass keeps 61.8 % of the interval, so the initial width of 4.9 falls below 1e-8 after
    // about 42 passes, well within the cap.
    for (int it = 0; it < 100 && a2 - a1 >= 1e-8; ++it) {
        const double y1 = a1 + 0.382 * (a2 - a1), y2 = a1 + 0.618 * (a2 - a1);
        lower = g(y1) < g(y2);
        if (lower)
            a2 = y2;
        else
            a1 = y1;
    }
    return lower ? a1 : a2;
}

// The closed form of the integral of r^l over two normalized Slater functions, which needs fc(i)
// to be the factorial of i - 1. For equal shells with n = 3, z = 2 and l = 2, a and b are 1 and
// the result is 56 / 16 = 3.5. Two zero exponents would give 0/0, so callers test them first.
double aijl(double z1, double z2, std::int32_t n1, std::int32_t n2, std::int32_t l) {
    const auto fc = [](int i) { return constants::fc[static_cast<std::size_t>(i - 1)]; };
    const auto ipow = [](double x, int n) {
        double r = 1;
        for (int i = 0; i < n; ++i)
            r *= x;
        return r;
    };
    const double s = z1 + z2, a = 2 * z1 / s, b = 2 * z2 / s;
    return fc(n1 + n2 + l + 1) / std::sqrt(fc(2 * n1 + 1) * fc(2 * n2 + 1)) * ipow(a, n1) *
           std::sqrt(a) * ipow(b, n2) * std::sqrt(b) / ipow(s, l);
}

void getddandpho(std::int32_t t, std::array<double, 6>& dd, std::array<double, 9>& po) {
    const auto& p = qmmm_module::qm2_params;
    const auto has = [t](const auto& a) { return a.allocated() && t >= 1 && t <= a.size(); };
    if (!has(p.s_exp) || !has(p.p_exp) || !has(p.d_exp) || !has(p.type_gss) || !has(p.type_hsp) ||
        !has(p.type_hpp))
        fatal_line(" getddandpho: type " + std::to_string(t) +
                   " has no multipole parameters in the run parameter record.");
    const Dd_inputs key{onecenter_inputs(t), p.s_exp(t),    p.p_exp(t),   p.d_exp(t),
                        p.type_gss(t),       p.type_hsp(t), p.type_hpp(t)};
    if (!dd_filled || !(key == cached_dd_key)) {
        // The lowest p shell has quantum number 2, so an element with ns = 1 still gets np = 2.
        const int ns = key.onec.ns, nd = key.onec.nd, np = std::max(ns, 2);
        const double zs = key.zs, zp = key.zp, zd = key.zd;
        // The first request for a type fills the cache of getonecenter2electron; the later ones
        // here are lookups.
        const auto rep = [t](int k) { return getonecenter2electron(t, k); };
        std::array<double, 6> d{};
        std::array<double, 9> o{};
        d[0] = dd[0];
        o[0] = 13.605 / key.gss;
        // Without an exponent the separations of that shell vanish (the radial factor is 0/0).
        d[1] = zs > 0 && zp > 0 ? aijl(zs, zp, ns, np, 1) / 1.7320508075688772 : 0.0;
        o[1] = poij(1, d[1], key.hsp);
        // For np = 2 and zp = 1.5 this is sqrt(1.5) / 1.5, about 0.816. The factor sqrt(2) that
        // poij's quadrupole form expects is added in the next call, whereas d[3] and d[5] already
        // contain it.
        d[2] = zp != 0 ? std::sqrt((2 * np + 1) * (np + 1) / 10.0) / zp : 0.0;
        o[2] = poij(2, 1.4142135623730951 * d[2], key.hpp);
        o[6] = o[0];
        d[3] = zs > 0 && zd > 0
                   ? 1.4142135623730951 * std::sqrt(0.2581988897471611 * aijl(zs, zd, ns, nd, 2))
                   : 0.0;
        o[3] = poij(2, d[3], rep(19));
        d[4] = zp > 0 && zd > 0 ? aijl(zp, zd, np, nd, 1) / 2.23606797749979 : 0.0;
        // The g3pd parts of the two entries cancel, so the target is 4/15 of g1pd.
        o[4] = poij(1, d[4], rep(23) - 1.8 * rep(35));
        // The weights 1, 2, 2 over 5 make the f2dd and f4dd parts cancel and leave f0dd. The
        // separation of 1.0 is a dummy, as poij ignores it for l = 0.
        o[7] = poij(0, 1.0, 0.2 * (rep(29) + 2 * rep(30) + 2 * rep(31)));
        d[5] = zd > 0 ? std::sqrt(2 * aijl(zd, zd, nd, nd, 2) / 7) : 0.0;
        // Subtracting 4/7 of entry 52 removes the f4dd part, so the target depends on f2dd alone.
        o[5] = poij(2, d[5], rep(44) - 0.5714285714285714 * rep(52));
        o[8] = o[0];
        cached_dd = d;
        cached_po = o;
        cached_dd_key = key;
        dd_filled = true;
    }
    // Starts at 1 so that the caller's first separation survives, whereas po is overwritten as a
    // whole.
    for (int k = 1; k < 6; ++k)
        dd[static_cast<std::size_t>(k)] = cached_dd[static_cast<std::size_t>(k)];
    po = cached_po;
}

} // namespace kestro::mndochargeseparation
