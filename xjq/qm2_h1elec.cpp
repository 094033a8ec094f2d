/*
 * Builds the resonance block between two QM atoms along one of two independent routes. For s and p
 * orbitals, sums over Gaussian pairs give the overlaps directly in the laboratory frame, and the
 * result goes into a 9 x 9 scratch block. If an atom has d orbitals, Slater overlaps are evaluated
 * shell by shell in the pair's own frame, scaled, and rotated into the packed matrix. Both routes
 * take their scale factors from beta tables in which the order of the two type indices tells which
 * atom carries which shell.
 */
#include "xjq/qm2_h1elec.h"

#include <array>
#include <cmath>

#include "xjq/rotation.h"
#include "xjq/slater_overlap.h"

namespace kestro {
namespace {

constexpr double bohr_per_angstrom = 1.8897259885789233;

// Sum over the 36 Gaussian pairs of factor * exp(-exponent * r2), pairs with exponent * r2 of
// 30 or more left out.
inline double gaussian_sum(const double* exponent, const double* factor, double r2) {
    double s = 0.0;
    for (int n = 0; n < 36; ++n) {
        const double x = exponent[n] * r2;
        if (x < 30.0)
            s += std::exp(-x) * factor[n];
    }
    return s;
}

// As gaussian_sum, but each exponential is weighted by ka * fa + fc, so two factor tables share
// one pass for the diagonal p-p terms.
inline double gaussian_sum2(const double* exponent, const double* fa, double ka, const double* fc,
                            double r2) {
    double s = 0.0;
    for (int n = 0; n < 36; ++n) {
        const double x = exponent[n] * r2;
        if (x < 30.0)
            s += std::exp(-x) * (ka * fa[n] + fc[n]);
    }
    return s;
}

} // namespace

void qm2_h1elec(const qm2_params_module::Qm2_params_type& p, int nt, double r2, const double* xi,
                const double* xj, int ni, int nj, std::span<double, 81> block, int ti, int tj) {
    const double r[3] = {(xi[0] - xj[0]) * bohr_per_angstrom, (xi[1] - xj[1]) * bohr_per_angstrom,
                         (xi[2] - xj[2]) * bohr_per_angstrom};
    // The beta tables are 1-based with the first type running fastest: for nt = 3, types (2, 3)
    // give 2 * 3 + 2 = 8. The Gaussian tables keep that order with 36 values per type pair, so (2,
    // 3) starts at offset 7 * 36 = 252.
    const auto pair = [nt](int a, int b) { return std::int64_t{b - 1} * nt + a; };
    const auto gauss = [nt](const Allocatable<double>& t, int a, int b) {
        return t.data() + (std::int64_t{b - 1} * nt + (a - 1)) * 36;
    };
    const auto at = [](int mu, int nu) { return static_cast<std::size_t>(mu - 1 + 9 * (nu - 1)); };

    // The sum is added first and the whole element scaled afterwards, so a value left in the block
    // would be scaled and kept too; hence the block must arrive zeroed.
    block[at(1, 1)] += gaussian_sum(gauss(p.gexp_ss, ti, tj), gauss(p.gov_ss, ti, tj), r2);
    block[at(1, 1)] *= 0.5 * p.beta_ss(pair(ti, tj));
    if (nj != 1) {
        const double s = gaussian_sum(gauss(p.gexp_sp, ti, tj), gauss(p.gov_sp, ti, tj), r2);
        const double half_beta = 0.5 * p.beta_sp(pair(ti, tj));
        for (int k = 1; k <= 3; ++k)
            block[at(1, 1 + k)] = (block[at(1, 1 + k)] + r[k - 1] * s) * half_beta;
    }
    // Here the p orbital sits on atom i, so the tables are read with the types swapped, and the
    // sign turns because r points from j to i.
    if (ni != 1) {
        const double s = gaussian_sum(gauss(p.gexp_sp, tj, ti), gauss(p.gov_sp, tj, ti), r2);
        const double half_beta = 0.5 * p.beta_sp(pair(tj, ti));
        for (int k = 1; k <= 3; ++k)
            block[at(1 + k, 1)] = (block[at(1 + k, 1)] - r[k - 1] * s) * half_beta;
    }
    if (ni != 1 && nj != 1) {
        const double half_beta = 0.5 * p.beta_pp(pair(ti, tj));
        const double* e = gauss(p.gexp_pp, ti, tj);
        const double off = gaussian_sum(e, gauss(p.gov_pp_a, ti, tj), r2);
        for (int k = 1; k <= 3; ++k)
            for (int l = 1; l <= 3; ++l) {
                // For k = l the weight depends on the axis, so the sum is redone each time; the k
                // != l elements share the one sum in off.
                const double v =
                    k != l ? off * r[k - 1] * r[l - 1]
                           : gaussian_sum2(e, gauss(p.gov_pp_b, ti, tj), r[k - 1] * r[k - 1],
                                           gauss(p.gov_pp_c, ti, tj), r2);
                block[at(1 + k, 1 + l)] = (block[at(1 + k, 1 + l)] + v) * half_beta;
            }
    }
}

void qm2_h1elec_d(const qm2_params_module::Qm2_params_type& p, int nt, double r2, const double* xi,
                  const double* xj, int ni, int nj, int fi, int fj, int ti, int tj, int norbs,
                  std::span<double> h) {
    const double r = std::sqrt(r2);
    const bool s_i = ni == 1, s_j = nj == 1, d_i = ni == 9, d_j = nj == 9;
    const auto pair = [nt](const Allocatable<double>& a, int x, int y) {
        return a(std::int64_t{y - 1} * nt + x);
    };
    struct Shell {
        int n, l;
        double zeta;
    };
    const auto s_shell = [&](int t) { return Shell{p.sp_pqn(t), 0, p.s_exp(t)}; };
    const auto p_shell = [&](int t) { return Shell{p.sp_pqn(t), 1, p.p_exp(t)}; };
    const auto d_shell = [&](int t) { return Shell{p.d_pqn(t), 2, p.d_exp(t)}; };
    const auto S = [r](Shell a, Shell b, int m) {
        return slateroverlap::getslateroverlap(a.n, a.l, b.n, b.l, m, a.zeta, b.zeta, r);
    };
    // Half the resonance sum times the overlap; pi overlaps with d take 3 per d function.
    std::array<double, 14> e{};
    const Shell si = s_shell(ti), sj = s_shell(tj);
    e[0] = 0.5 * pair(p.beta_ss, ti, tj) * S(si, sj, 0);
    if (!s_j)
        e[1] = 0.5 * pair(p.beta_sp, ti, tj) * S(si, p_shell(tj), 0);
    if (!s_i)
        e[2] = 0.5 * pair(p.beta_sp, tj, ti) * S(p_shell(ti), sj, 0);
    if (!s_i && !s_j) {
        e[3] = 0.5 * pair(p.beta_pp, ti, tj) * S(p_shell(ti), p_shell(tj), 0);
        e[4] = 0.5 * pair(p.beta_pp, ti, tj) * S(p_shell(ti), p_shell(tj), 1);
    }
    // With d on atom i the tables are read as (tj, ti): the type giving the s or p shell first,
    // the d type second. The pi factor 1.5 is 0.5 * 3; the d-d pi term below has 0.5 * 3 * 3 =
    // 4.5.
    if (d_i) {
        e[5] = 0.5 * pair(p.beta_sd, tj, ti) * S(d_shell(ti), sj, 0);
        if (!s_j) {
            e[7] = 0.5 * pair(p.beta_pd, tj, ti) * S(d_shell(ti), p_shell(tj), 0);
            e[9] = 1.5 * pair(p.beta_pd, tj, ti) * S(d_shell(ti), p_shell(tj), 1);
        }
    }
    if (d_j) {
        e[6] = 0.5 * pair(p.beta_sd, ti, tj) * S(si, d_shell(tj), 0);
        if (!s_i) {
            e[8] = 0.5 * pair(p.beta_pd, ti, tj) * S(p_shell(ti), d_shell(tj), 0);
            e[10] = 1.5 * pair(p.beta_pd, ti, tj) * S(p_shell(ti), d_shell(tj), 1);
        }
    }
    if (d_i && d_j) {
        const double b = pair(p.beta_dd, ti, tj);
        e[11] = 0.5 * b * S(d_shell(ti), d_shell(tj), 0);
        e[12] = 4.5 * b * S(d_shell(ti), d_shell(tj), 1);
        e[13] = 0.5 * b * S(d_shell(ti), d_shell(tj), 2);
    }
    // This axis runs from i to j, opposite to r in qm2_h1elec.
    const double v[3] = {xj[0] - xi[0], xj[1] - xi[1], xj[2] - xi[2]};
    rotation::Rotation_table t{};
    rotation::getrotationmatrix(v, t, 1);
    const int ntri = norbs * (norbs + 1) / 2;
    rotation::rotate1elec(fi, fj, ni, nj, e, t, norbs, h, ntri);
}

} // namespace kestro
