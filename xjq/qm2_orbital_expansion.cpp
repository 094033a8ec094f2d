/*
 * Replaces Slater s and p orbitals by six Gaussians and tabulates, for each ordered pair of
 * element types, the parts of their two-centre overlaps and derivatives that do not depend on
 * distance. type_expansion picks a unit-exponent table by row of the periodic system and scales
 * it; qm2_setup_orb_exp does this once per type and then combines the Gaussians pair by pair. The
 * distance factor exp(-exponent * R^2) is left to whoever sums the tables. A zero p exponent marks
 * a type without p functions and controls which entries are filled.
 */
#include "xjq/qm2_orbital_expansion.h"

#include <cmath>
#include <vector>

#include "lib/mexit.h"

namespace kestro::qm2_setup_orb_exp_module {
namespace {

// STO-6G least-squares expansions of Slater orbitals of exponent 1: (exponent, coefficient).
using Table = std::array<std::array<double, 2>, 6>;
constexpr Table sto_1s = {{{23.10303149, 0.00916359628},
                           {4.235915534, 0.04936149294},
                           {1.185056519, 0.1685383049},
                           {0.4070988982, 0.3705627997},
                           {0.1580884151, 0.4164915298},
                           {0.06510953954, 0.1303340841}}};
constexpr Table sto_2s = {{{27.68496241, -0.004151277819},
                           {5.077140627, -0.02067024148},
                           {1.42678605, -0.05150303337},
                           {0.2040335729, 0.3346271174},
                           {0.09260298399, 0.5621061301},
                           {0.04416183978, 0.1712994697}}};
// The s and p sets of a shell have different exponents, so ss, sp and pp pairs each need an
// exponent table of their own.
constexpr Table sto_2p = {{{5.868285913, 0.007924233646},
                           {1.530329631, 0.05144104825},
                           {0.5475665231, 0.189840006},
                           {0.2288932733, 0.4049863191},
                           {0.1046655969, 0.4012362861},
                           {0.04948220127, 0.1051855189}}};
constexpr Table sto_3s = {{{3.273031938, -0.006775596947},
                           {0.9200611311, -0.05639325779},
                           {0.3593349765, -0.1587856086},
                           {0.08636686991, 0.5534527651},
                           {0.04797373812, 0.501535102},
                           {0.02724741144, 0.07223633674}}};
constexpr Table sto_3p = {{{5.077973607, -0.00332992984},
                           {1.34078694, -0.0141948834},
                           {0.2248434849, 0.163939577},
                           {0.1131741848, 0.4485358256},
                           {0.06076408893, 0.390881305},
                           {0.03315424265, 0.07411456232}}};
constexpr Table sto_4s = {{{3.232838646, 0.001374817488},
                           {0.3605788802, -0.08666390043},
                           {0.1717905487, -0.3130627309},
                           {0.05277666487, 0.7812787397},
                           {0.03163400284, 0.4389247988},
                           {0.01874093091, 0.02487178756}}};
constexpr Table sto_4p = {{{2.389722618, -0.001665913575},
                           {0.7960947826, -0.01657464971},
                           {0.341554138, -0.05958513378},
                           {0.08847434525, 0.4053115554},
                           {0.04958248334, 0.5433958189},
                           {0.02816929784, 0.1204970491}}};
constexpr Table sto_5s = {{{1.410128298, 0.002695439582},
                           {0.5077878915, 0.01850157487},
                           {0.1847926858, -0.09588628125},
                           {0.1061070594, -0.520067356},
                           {0.03669584901, 1.08761949},
                           {0.0221355843, 0.3103964343}}};
constexpr Table sto_5p = {{{3.778623374, 0.0001163246387},
                           {0.3499121109, -0.02920771322},
                           {0.1683175469, -0.1381051233},
                           {0.05404070736, 0.5706134877},
                           {0.03328911801, 0.476880814},
                           {0.02063815019, 0.06021665516}}};
constexpr Table sto_6s = {{{0.5800292686, 0.004554359511},
                           {0.2718262251, 0.05286443143},
                           {0.07938523262, -0.7561016358},
                           {0.04975088254, -0.226980382},
                           {0.02983643556, 1.332494651},
                           {0.01886067216, 0.3622518293}}};
constexpr Table sto_6p = {{{0.6696537714, 0.00278272368},
                           {0.1395089793, -0.128288778},
                           {0.0816389496, -0.2266255943},
                           {0.04586329272, 0.4682259383},
                           {0.02961305556, 0.6752048848},
                           {0.01882221321, 0.1091534212}}};

// Stretching a Slater orbital by zeta multiplies the Gaussian exponents by zeta squared and leaves
// the coefficients alone, because they belong to normalised Gaussians. For zeta 1.2 the last 1s
// exponent goes from 0.06511 to 0.06511 * 1.44 = 0.09376. A zeta of zero gives zero exponents,
// which the table loop treats as an absent shell.
Expansion scaled(const Table& t, double zeta) {
    Expansion e{};
    for (int k = 0; k < 6; ++k) {
        e.alpha[k] = t[k][0] * zeta * zeta;
        e.coef[k] = t[k][1];
    }
    return e;
}

} // namespace

Type_expansion type_expansion(int z, double s_exp, double p_exp) {
    // Noble gases take the sets of the following row.
    const std::pair<const Table*, const Table*> sets[] = {{&sto_2s, &sto_2p},
                                                          {&sto_3s, &sto_3p},
                                                          {&sto_4s, &sto_4p},
                                                          {&sto_5s, &sto_5p},
                                                          {&sto_6s, &sto_6p}};
    Type_expansion t{};
    // The early return leaves t.p at the zeros of its initialisation and ignores p_exp; the tests
    // on bp and ap further down rely on those zeros.
    if (z <= 1) {
        t.s = scaled(sto_1s, s_exp);
        return t;
    }
    // Elements 2 to 9 take 2s/2p, 10 to 17 3s/3p, 18 to 35 4s/4p, 36 to 53 5s/5p and all above
    // 6s/6p. Neon (10) thus gets the third-row set.
    const int row = z <= 9 ? 0 : z <= 17 ? 1 : z <= 35 ? 2 : z <= 53 ? 3 : 4;
    t.s = scaled(*sets[row].first, s_exp);
    t.p = scaled(*sets[row].second, p_exp);
    return t;
}

void qm2_setup_orb_exp(qm2_params_module::Qm2_params_type& p, std::span<const std::int32_t> types) {
    const std::int64_t nt = static_cast<std::int64_t>(types.size());
    std::vector<Type_expansion> e;
    e.reserve(types.size());
    // Entry t of s_exp and p_exp must describe the same type as types[t - 1]; the span counts from
    // 0, the record from 1.
    for (std::int64_t t = 1; t <= nt; ++t)
        e.push_back(type_expansion(types[t - 1], p.s_exp(t), p.p_exp(t)));
    Allocatable<double>* tables[] = {&p.gexp_ss,   &p.gexp_sp,   &p.gexp_pp,   &p.gov_ss,
                                     &p.gov_sp,    &p.gov_pp_a,  &p.gov_pp_b,  &p.gov_pp_c,
                                     &p.gder_ss,   &p.gder_sp_a, &p.gder_sp_b, &p.gder_sp_c,
                                     &p.gder_pp_a, &p.gder_pp_b};
    // Releasing first lets the set-up run again with another number of types. Each table holds 6 *
    // 6 values for each of the nt * nt ordered pairs.
    for (Allocatable<double>* a : tables) {
        a->release();
        if (!a->allocate(36 * nt * nt))
            aass("ier == 0", "xjq/qm2_setup_orb_exp", __LINE__);
    }
    // Powers of the bohr-per-angstrom factor that turn bohr derivatives into angstrom ones.
    constexpr double two_g2 = 7.142128623821177, four_g3 = 26.9933321484166,
                     two_g = 3.7794519771578465, four_g2 = 14.284257247642355,
                     eight_g4 = 102.02000255841158;
    // Overlap of two normalised s Gaussians on the same centre. Equal exponents give 1; exponents
    // 4 and 1 give (2 * 2 / 5)^1.5 = 0.716. Two zero exponents would divide zero by zero, hence
    // the tests before the p terms.
    const auto overlap = [](double x, double y) {
        return std::pow(2.0 * std::sqrt(x * y) / (x + y), 1.5);
    };
    // Both orders of a pair are needed: the sp tables hold s on ti with p on tj, and the p-s case
    // is found under the swapped types.
    for (std::int64_t ti = 1; ti <= nt; ++ti)
        for (std::int64_t tj = 1; tj <= nt; ++tj)
            for (int l = 0; l < 6; ++l)
                for (int k = 0; k < 6; ++k) {
                    // The Gaussian k of type ti runs fastest, then l of tj, then ti, then tj. With
                    // nt 2, ti 2, tj 1, l 1 and k 2 the index is (1 * 6 + 1) * 6 + 3 = 45. Code
                    // that reads the tables must keep this order.
                    const std::int64_t at = (((tj - 1) * nt + (ti - 1)) * 6 + l) * 6 + k + 1;
                    const Expansion &si = e[ti - 1].s, &pi = e[ti - 1].p;
                    const Expansion &sj = e[tj - 1].s, &pj = e[tj - 1].p;
                    const double a = si.alpha[k], ap = pi.alpha[k];
                    const double b = sj.alpha[l], bp = pj.alpha[l];
                    // By the Gaussian product rule the overlap falls off as exp(-ss * R^2), with R
                    // in bohr.
                    const double ss = a * b / (a + b);
                    p.gexp_ss(at) = ss;
                    p.gov_ss(at) = si.coef[k] * sj.coef[l] * overlap(a, b);
                    // Slope of that exponential without its distance factor: one power of the bohr
                    // factor comes from the distance and one from the derivative.
                    p.gder_ss(at) = -two_g2 * ss * p.gov_ss(at);
                    // Without p functions on tj the sp entries are left as allocate made them, and
                    // the division by the root of bp is avoided.
                    if (bp > 0.0) {
                        const double sp = a * bp / (a + bp);
                        const double qsp = si.coef[k] * pj.coef[l] * overlap(a, bp);
                        const double inv = 1.0 / std::sqrt(bp);
                        p.gexp_sp(at) = sp;
                        p.gov_sp(at) = 2.0 * a * std::sqrt(bp) / (a + bp) * qsp;
                        // The sp overlap is x * exp(-sp * R^2), so its derivative has a constant
                        // part (b, one bohr factor) and a part with two distance components (a,
                        // three factors). With a = 1 and bp = 4, sp is 0.8, gov_sp is 0.8 * qsp
                        // and the b part is 1.8897 * 0.8 * qsp = 1.512 * qsp.
                        p.gder_sp_a(at) = -four_g3 * sp * sp * inv * qsp;
                        p.gder_sp_b(at) = two_g * sp * inv * qsp;
                        p.gder_sp_c(at) = -p.gder_sp_a(at);
                    }
                    // Both types need p functions here, so any pair with hydrogen is skipped.
                    if (ap > 0.0 && bp > 0.0) {
                        const double pp = ap * bp / (ap + bp);
                        const double qpp = pi.coef[k] * pj.coef[l] * overlap(ap, bp);
                        const double root = std::sqrt(ap * bp);
                        p.gexp_pp(at) = pp;
                        // For ap = bp = 1, pp is 0.5 and root is 1, which gives -1 * qpp here and
                        // 1 * qpp for gov_pp_c. The a and b entries are equal by construction, so
                        // a change to one must be made to both.
                        p.gov_pp_a(at) = p.gov_pp_b(at) = -4.0 * root / (ap + bp) * pp * qpp;
                        p.gov_pp_c(at) = 2.0 * root / (ap + bp) * qpp;
                        p.gder_pp_a(at) = -four_g2 * pp * pp / root * qpp;
                        p.gder_pp_b(at) = eight_g4 * pp * pp * pp / root * qpp;
                    }
                }
}

} // namespace kestro::qm2_setup_orb_exp_module
