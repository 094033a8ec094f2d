// The Gaussian-dipole corrections: the erfc-based coefficient families, the close-pair
// correction of the direct-space kernel and the scaled intramolecular terms.
#include <cmath>

#include "kestro/ewald/erfc.h"
#include "kestro/ewald/pol_gauss.h"

namespace kestro::pol_gauss {

using ewald::erfcfun;
using ewald::inv_sqrt_pi;

namespace {

// 2 beta / sqrt(pi) exp(-beta^2 r^2), written without the set-up's constants.
double gauss(double r, double beta) {
    return 2.0 * beta * inv_sqrt_pi * std::exp(-beta * beta * r * r);
}

// sign +1: the B family from erfc(beta r) / r; -1: the C family from (1 - erfc(beta r)) / r.
template <int N> void family(double r, double beta, double sign, double* c) {
    // Upward recurrence: c[n] is -(1/r) times the r derivative of c[n-1], so the gradient of a
    // term in c[n] brings in -c[n+1] times the separation vector. That is why the forces below
    // need one order more than the energies. r must be non-zero.
    double e;
    erfcfun(beta * r, e);
    const double g = gauss(r, beta);
    const double rinv2 = 1.0 / (r * r);
    const double b2 = 2.0 * beta * beta;
    // At order 0 the two families add up to the bare 1/r, and at order 1 to 1/r^3, because their
    // Gaussian parts cancel.
    c[0] = (sign > 0 ? e : 1.0 - e) / r;
    double power = 1.0;
    for (int n = 1; n <= N; ++n) {
        c[n] = ((2 * n - 1) * c[n - 1] + sign * power * g) * rinv2;
        power *= b2;
    }
}

// Exponent of two Gaussians convolved: 1 / beta^2 = 1 / bi^2 + 1 / bj^2. For bi = 3 and bj = 4 it
// is 12 / 5 = 2.4, below both.
double combined(double bi, double bj) {
    return bi * bj / std::sqrt(bi * bi + bj * bj);
}

double dot(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

void calc_b0_b1(double r, double beta, double& b0, double& b1) {
    double c[2];
    family<1>(r, beta, 1.0, c);
    b0 = c[0], b1 = c[1];
}
void calc_b0_b1_b2(double r, double beta, double& b0, double& b1, double& b2) {
    double c[3];
    family<2>(r, beta, 1.0, c);
    b0 = c[0], b1 = c[1], b2 = c[2];
}
void calc_b0_b1_b2_b3(double r, double beta, double& b0, double& b1, double& b2, double& b3) {
    double c[4];
    family<3>(r, beta, 1.0, c);
    b0 = c[0], b1 = c[1], b2 = c[2], b3 = c[3];
}
void calc_c0_c1(double r, double beta, double& c0, double& c1) {
    double c[2];
    family<1>(r, beta, -1.0, c);
    c0 = c[0], c1 = c[1];
}
void calc_c0_c1_c2(double r, double beta, double& c0, double& c1, double& c2) {
    double c[3];
    family<2>(r, beta, -1.0, c);
    c0 = c[0], c1 = c[1], c2 = c[2];
}
void calc_c0_c1_c2_c3(double r, double beta, double& c0, double& c1, double& c2, double& c3) {
    double c[4];
    family<3>(r, beta, -1.0, c);
    c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
}

// Approximate inverse of erfc for small x, from the tail erfc(z) ~ exp(-z^2) / (z sqrt(pi)): z^2 =
// y - ln z, with z on the right replaced once by sqrt(y). For x = 1e-5, y is 10.94 and the result
// 3.12. y has to be positive, so x must lie between 0 and 1 / sqrt(pi), about 0.564.
double erfc_inv(double x) {
    const double y = -std::log(x) - std::log(std::sqrt(pi));
    return std::sqrt(y - std::log(std::sqrt(y)));
}

// Given that mu_i_d and mu_j_d are the dipoles' products with d, force gains minus the derivative
// by d of what is added to epol, and each field is the derivative of the same terms by that atom's
// dipole. epol and force accumulate; the fields are overwritten.
void calc_dip_gauss_correc(std::int32_t i, std::int32_t j, const double* d, double r, double& epol,
                           double* force, double mu_j_d, double mu_i_d, double mu_i_mu_j,
                           const double* mu_j, const double* mu_i, double* field_i,
                           double* field_j) {
    for (int a = 0; a < 3; ++a)
        field_i[a] = field_j[a] = 0.0;
    const double ri = r_polar[i - 1], rj = r_polar[j - 1];
    double b0, b1, b2, b3;
    // The three range tests are independent. With ri = 3, rj = 4 and r = 3.5 this block is
    // skipped, while the other charge-dipole term and the dipole pair (3.5 < 7) are still
    // corrected.
    if (r < ri) {
        const double qj = q_tot[j - 1];
        calc_b0_b1_b2(r, b_polar[i - 1], b0, b1, b2);
        epol -= qj * mu_i_d * b1;
        for (int a = 0; a < 3; ++a) {
            force[a] += qj * b1 * mu_i[a] - qj * mu_i_d * b2 * d[a];
            field_i[a] = -qj * b1 * d[a];
        }
    }
    if (r < rj) {
        const double qi = q_tot[i - 1];
        calc_b0_b1_b2(r, b_polar[j - 1], b0, b1, b2);
        epol += qi * mu_j_d * b1;
        for (int a = 0; a < 3; ++a) {
            force[a] += -qi * b1 * mu_j[a] + qi * mu_j_d * b2 * d[a];
            field_j[a] = qi * b1 * d[a];
        }
    }
    if (r < ri + rj) {
        calc_b0_b1_b2_b3(r, combined(b_polar[i - 1], b_polar[j - 1]), b0, b1, b2, b3);
        epol += -mu_i_mu_j * b1 + mu_i_d * mu_j_d * b2;
        const double radial = mu_i_d * mu_j_d * b3 - mu_i_mu_j * b2;
        for (int a = 0; a < 3; ++a) {
            force[a] += -mu_j_d * b2 * mu_i[a] - mu_i_d * b2 * mu_j[a] + radial * d[a];
            field_i[a] += -b1 * mu_j[a] + mu_j_d * b2 * d[a];
            field_j[a] += -b1 * mu_i[a] + mu_i_d * b2 * d[a];
        }
    }
}

// v runs from atom e to atom dd; force acts on dd and its opposite on e. The field gains minus the
// derivative of the energy by the atom's own dipole.
void get_1_x_inter_dip(double sq, double sc, double sd, std::int32_t count,
                       const std::int32_t* list, const Intra_sums& out) {
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t e = list[2 * k], dd = list[2 * k + 1];
        const double* xe = out.crd + 3 * (e - 1);
        const double* xd = out.crd + 3 * (dd - 1);
        const double v[3] = {xd[0] - xe[0], xd[1] - xe[1], xd[2] - xe[2]};
        const double r = std::sqrt(dot(v, v));
        const double qe = q_tot[e - 1], qd = q_tot[dd - 1];
        const double* pe = out.dipole + 3 * (e - 1);
        const double* pd = out.dipole + 3 * (dd - 1);
        const double o = dot(pe, v), t = dot(pd, v), g = dot(pe, pd);
        double f = 0.0;
        if (sq > 0.0) {
            const double qq = sq * qe * qd / r;
            *out.e_elec += qq;
            f = qq / (r * r);
        }
        double l = 0.0, kk = 0.0;
        // Each charge-dipole term takes the exponent of the atom carrying the dipole, so the two
        // directions need separate coefficients. c0 is only a placeholder here.
        if (sc > 0.0) {
            double c0, c1e, c2e, c1d, c2d;
            calc_c0_c1_c2(r, b_polar[e - 1], c0, c1e, c2e);
            calc_c0_c1_c2(r, b_polar[dd - 1], c0, c1d, c2d);
            *out.e_dipole += sc * (qd * o * c1e - qe * t * c1d);
            f += sc * (qd * o * c2e - qe * t * c2d);
            l = -sc * qd * c1e;
            kk = sc * qe * c1d;
        }
        double c0, c1, c2, c3;
        calc_c0_c1_c2_c3(r, combined(b_polar[e - 1], b_polar[dd - 1]), c0, c1, c2, c3);
        *out.e_dipole += sd * (g * c1 - o * t * c2);
        const double radial = sd * (g * c2 - o * t * c3) + f;
        const double on_pe = sd * t * c2 + l, on_pd = sd * o * c2 + kk;
        double force[3];
        double* fd = out.frc + 3 * (dd - 1);
        double* fe = out.frc + 3 * (e - 1);
        double* ed = out.field + 3 * (dd - 1);
        double* ee = out.field + 3 * (e - 1);
        for (int a = 0; a < 3; ++a) {
            force[a] = radial * v[a] + on_pe * pe[a] + on_pd * pd[a];
            fd[a] += force[a];
            fe[a] -= force[a];
            ed[a] += on_pd * v[a] - sd * c1 * pe[a];
            ee[a] += on_pe * v[a] - sd * c1 * pd[a];
        }
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a)
                out.virial[a + 3 * b] -= force[a] * v[b];
    }
}

void get_intra_gauss_dip(const double* crd, double* frc, double* virial, double& e_elec,
                         double& e_dipole, const double* dipole, double* field) {
    const Intra_sums out{crd, frc, virial, &e_elec, &e_dipole, dipole, field};
    // With both charge scales zero, the 1-2 and 1-3 pairs give dipole-dipole terms only, so e_elec
    // changes through the 1-4 list alone. Nothing is cleared first: all results add to the
    // caller's values.
    get_1_x_inter_dip(0.0, 0.0, pol_pol_12, n_list_12, list_12.data(), out);
    get_1_x_inter_dip(0.0, 0.0, pol_pol_13, n_list_13, list_13.data(), out);
    get_1_x_inter_dip(chg_chg_14, chg_pol_14, pol_pol_14, n_list_14, list_14.data(), out);
}

} // namespace kestro::pol_gauss
