#include "xjq/mndo_charge_separation.h"

#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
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
Inputs cached;
std::array<double, 52> cached_rep{};

} // namespace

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
    const auto has = [t](const auto& a) { return a.allocated() && t >= 1 && t <= a.size(); };
    if (!has(p.sp_pqn) || !has(p.d_pqn) || !has(p.s_exp_tail) || !has(p.p_exp_tail) ||
        !has(p.d_exp_tail) || !has(p.type_f0sd) || !has(p.type_g2sd))
        fatal_line(" getonecenter2electron: type " + std::to_string(t) +
                   " has no d-shell parameters in the run parameter record.");
    const int ns = p.sp_pqn(t), nd = p.d_pqn(t);
    const double es = p.s_exp_tail(t), ep = p.p_exp_tail(t), ed = p.d_exp_tail(t);
    const Inputs in{t, ns, nd, es, ep, ed, p.type_f0sd(t), p.type_g2sd(t)};
    if (in == cached)
        return cached_rep[static_cast<std::size_t>(k - 1)];
    auto rk = [&](int kk, int n1, double e1, int n2, double e2, int n3, double e3, int n4,
                  double e4) {
        return slateroverlap::getslatercondonparameter(kk, n1, e1, n2, e2, n3, e3, n4, e4);
    };
    Slater_condon sc{};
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
    if (std::abs(p.type_f0sd(t)) > 1e-9)
        sc.f0sd = p.type_f0sd(t);
    if (std::abs(p.type_g2sd(t)) > 1e-9)
        sc.g2sd = p.type_g2sd(t);
    cached_rep = onecenter_integrals(sc);
    cached = in;
    return cached_rep[static_cast<std::size_t>(k - 1)];
}

} // namespace kestro::mndochargeseparation
