/*
 * Evaluates the core-core energy of a QM atom pair and its Cartesian gradient from one shared set
 * of term functions. core_core_method turns the method flags into term switches; both public
 * routines then combine the charge product, gamma and the factor h with whichever Gaussian,
 * PM3-MAIS, PDDG or PM6 terms are switched on. Each helper returns a value together with its
 * radial derivative, so an energy term and its gradient must be changed together. The sign of that
 * derivative differs between helpers, and the gradient routine adds or subtracts accordingly.
 */
#include "xjq/qm2_core_core.h"

#include <algorithm>
#include <cmath>

namespace kestro {
namespace {

using qm2_params_module::Qm2_params_type;

constexpr double bohr2 = 0.28002856085920796; // 0.529177249^2
constexpr double cutoff = 30.0;

struct Pair_view {
    const Qm2_params_type& p;
    int nt;
    const Core_pair& c;
    // Tables are indexed from 1 with the first atom's type running fastest, then the second's,
    // then k. With nt = 3, ta = 2, tb = 3 and k = 2 the element is (3 + 2) * 3 + 2 = 17.
    double pair_value(const Allocatable<double>& a, int k = 1) const {
        return a(((std::int64_t{k} - 1) * nt + (c.tb - 1)) * nt + c.ta);
    }
};

// The exponential factor h and its derivative with respect to R.
struct Factor {
    double h, dh;
};

Factor mndo_factor(const Pair_view& v, double r) {
    const double aa = v.p.atom_alpha(v.c.iqm), ab = v.p.atom_alpha(v.c.jqm);
    const int lo = std::min(v.c.za, v.c.zb), hi = std::max(v.c.za, v.c.zb);
    const double ea = std::exp(-aa * r);
    // Atoms of one type share the exponential, which saves a second exp call.
    const double eb = v.c.ta == v.c.tb ? ea : std::exp(-ab * r);
    if (lo == 1 && (hi == 7 || hi == 8)) {
        // The N or O exponential carries a factor R.
        const bool a_heavy = v.c.za != 1;
        const double ex = a_heavy ? ea : eb, eh = a_heavy ? eb : ea;
        const double ax = a_heavy ? aa : ab, ah = a_heavy ? ab : aa;
        // The second member is the derivative of the first: R * ex differentiates to ex * (1 - ax
        // * R), and the hydrogen term to -ah * eh.
        return {1.0 + eh + r * ex, -ah * eh + ex * (1.0 - ax * r)};
    }
    return {1.0 + ea + eb, -aa * ea - ab * eb};
}

Factor pm6_factor(const Pair_view& v, double r) {
    const double alpha = v.pair_value(v.p.pm6_alpha_ab), x = v.pair_value(v.p.pm6_x_ab);
    const int lo = std::min(v.c.za, v.c.zb), hi = std::max(v.c.za, v.c.zb);
    Factor f{};
    if (lo == 1 && (hi == 6 || hi == 7 || hi == 8)) {
        const double e = std::exp(-alpha * r * r);
        f = {1.0 + 2.0 * x * e, -2.0 * alpha * r * 2.0 * x * e};
    } else {
        // The derivative of R + 0.0003 R^6 is 1 + 0.0018 R^5, the factor in the next line;
        // changing one constant means changing the other.
        const double e = std::exp(-alpha * (r + 0.0003 * std::pow(r, 6)));
        f = {1.0 + 2.0 * x * e, -alpha * (1.0 + 0.0018 * std::pow(r, 5)) * 2.0 * x * e};
    }
    if (v.c.za == 6 && v.c.zb == 6) {
        const double e = 9.28 * std::exp(-5.98 * r);
        f.h += e;
        f.dh += -5.98 * e;
    }
    if (hi == 14 && lo == 8) {
        const double e = 0.0007 * std::exp(-(r - 2.9) * (r - 2.9));
        // The term is subtracted from h, so its derivative enters with a plus sign.
        f.h -= e;
        f.dh += 2.0 * (r - 2.9) * e;
    }
    return f;
}

Factor factor(const Pair_view& v, const Core_core_method& m, double r) {
    return m.pm6 ? pm6_factor(v, r) : mndo_factor(v, r);
}

// Sum over the Gaussian core terms of both atoms: value S and the gradient sum T.
struct Gaussians {
    double s, t;
};

Gaussians gaussian_terms(const Pair_view& v, const Core_core_method& m, double r) {
    Gaussians g{};
    const auto add = [&](int type, double weight) {
        for (int k = 1; k <= v.p.gauss_count(type); ++k) {
            // Each type owns four consecutive slots, so term 2 of type 3 is element 10;
            // gauss_count must not exceed 4 or the next type's terms would be read.
            const std::int64_t at = std::int64_t{type - 1} * 4 + k;
            const double k1 = v.p.gauss_k(at), l = v.p.gauss_l(at), c = v.p.gauss_m(at);
            const double x = l * (r - c) * (r - c);
            if (x >= cutoff)
                continue;
            const double e = k1 * std::exp(-x);
            g.s += weight * e;
            // Since the energy uses S / R, T is minus the derivative of S / R: the first part
            // comes from the exponential, the 1 / R^2 part from the division by R.
            g.t += weight * e * (2.0 * l * (r - c) / r + 1.0 / (r * r));
        }
    };
    if (v.c.ta == v.c.tb) {
        // Both atoms would contribute identical sums, so one pass with weight 2 replaces two.
        add(v.c.ta, 2.0);
    } else {
        add(v.c.ta, 1.0);
        add(v.c.tb, 1.0);
    }
    if (m.am1d) {
        const double s = v.p.type_gnn(v.c.ta) * v.p.type_gnn(v.c.tb);
        g.s *= s;
        g.t *= s;
    }
    return g;
}

Gaussians mais_terms(const Pair_view& v, double r) {
    Gaussians g{};
    for (int k = 1; k <= 3; ++k) {
        const double a = v.pair_value(v.p.mais_alpha_ab, k), b = v.pair_value(v.p.mais_beta_ab, k),
                     c = v.pair_value(v.p.mais_gamma_ab, k);
        const double x = b * (r - c) * (r - c);
        if (x >= cutoff)
            continue;
        const double e = a * std::exp(-x);
        g.s += e;
        g.t += 2.0 * b * (r - c) * e; // minus the derivative
    }
    return g;
}

Gaussians pddg_terms(const Pair_view& v, double r) {
    const double d1a = v.p.atom_pddg_e1(v.c.iqm), d2a = v.p.atom_pddg_e2(v.c.iqm);
    const double d1b = v.p.atom_pddg_e1(v.c.jqm), d2b = v.p.atom_pddg_e2(v.c.jqm);
    const std::pair<const Allocatable<double>*, double> terms[] = {
        {&v.p.pddg_c11, r - d1a - d1b},
        {&v.p.pddg_c12, r - d1a - d2b},
        {&v.p.pddg_c21, r - d2a - d1b},
        {&v.p.pddg_c22, r - d2a - d2b},
    };
    Gaussians g{};
    for (const auto& [table, x] : terms) {
        const double e = v.pair_value(*table) * std::exp(-10.0 * x * x);
        g.s += e;
        // Unlike the t of the two Gaussian helpers above, this one is the plain derivative, so the
        // gradient adds it.
        g.t += -20.0 * x * e; // the derivative
    }
    return g;
}

double e12_base(const Core_pair& c, double r) {
    return std::pow(
        (std::cbrt(static_cast<double>(c.za)) + std::cbrt(static_cast<double>(c.zb))) / r, 12);
}

} // namespace

Core_core_method core_core_method(const qmmm_qmtheorymodule::Qmtheorytype& q) {
    Core_core_method m;
    m.d_gamma = (q.AM1_D | q.MNDO_D | q.PM6) != 0;
    m.pm6 = q.PM6 != 0;
    m.am1d = q.AM1_D != 0;
    m.mais = q.PM3_MAIS != 0;
    m.gaussian_core = (q.AM1 | q.AM1_D | q.PM3 | q.PDDG_PM3 | q.PM3_CARB1 | q.RM1 | q.PDDG_PM3_08 |
                       q.PM3_ZNB) != 0;
    m.pddg = (q.PDDG_PM3 | q.PDDG_MNDO | q.PDDG_PM3_08) != 0;
    return m;
}

double d_method_gamma(const Qm2_params_type& p, int, const Core_pair& c, double r) {
    // The ninth of a type's nine type_po values is the core additive term; the sum for both atoms
    // keeps gamma finite as R goes to zero.
    const double po =
        p.type_po(9 * std::int64_t{c.ta - 1} + 9) + p.type_po(9 * std::int64_t{c.tb - 1} + 9);
    return 27.21 / std::sqrt(r * r / bohr2 + po * po);
}

double qm2_core_core_repulsion(const Qm2_params_type& p, int nt, const Core_core_method& m,
                               const Core_pair& c, double r, double one_over_r, double ri1) {
    const Pair_view v{p, nt, c};
    const double gamma = m.d_gamma ? d_method_gamma(p, nt, c, r) : ri1;
    const Factor f = factor(v, m, r);
    const double za = p.atom_core_chg(c.iqm), zb = p.atom_core_chg(c.jqm);
    // The PM6 twelfth-power term is not multiplied by the core charges, nor are the PM3-MAIS and
    // PDDG terms below; the Gaussian core terms are.
    double e = za * zb * gamma * f.h + (m.pm6 ? 1e-8 * e12_base(c, r) : 0.0);
    if (m.gaussian_core || m.pm6)
        e += za * zb * gaussian_terms(v, m, r).s * one_over_r;
    else if (m.mais)
        e += mais_terms(v, r).s;
    if (m.pddg)
        e += pddg_terms(v, r).s;
    return e;
}

void qm2_core_core_repulsion_dxyz(const Qm2_params_type& p, int nt, const Core_core_method& m,
                                  const Core_pair& c, double r, double one_over_r,
                                  const double* vec, double gamma, const double* dgamma,
                                  double* g) {
    const Pair_view v{p, nt, c};
    const Factor f = factor(v, m, r);
    const double za = p.atom_core_chg(c.iqm), zb = p.atom_core_chg(c.jqm);
    // This gathers dE/dR of everything except the change of gamma, which arrives separately as the
    // vector dgamma because its form depends on the method.
    double radial = za * zb * gamma * f.dh; // coefficient of u
    if (m.pm6)
        radial += -1.2e-7 * one_over_r * e12_base(c, r);
    if (m.gaussian_core || m.pm6)
        radial -= za * zb * gaussian_terms(v, m, r).t;
    else if (m.mais)
        radial -= mais_terms(v, r).t;
    if (m.pddg)
        radial += pddg_terms(v, r).t;
    // Product rule for charge * gamma * h: the first part moves gamma at fixed h, the second moves
    // h and the other radial terms along the unit vector vec / R.
    for (int k = 0; k < 3; ++k)
        g[k] = za * zb * f.h * dgamma[k] + radial * vec[k] * one_over_r;
}

} // namespace kestro
