/*
 * Computes the reaction-field energy and forces in two passes over the same atoms. The first pass
 * sums each charge's angular functions into shared cosine and sine moments, from which the energy
 * follows as a weighted sum of squares. The second rebuilds each atom's tables and contracts their
 * gradients with the finished moments, so cost grows linearly with the number of atoms rather than
 * with pairs. Charges outside the requested range neither contribute to the moments nor receive a
 * force.
 */
#include "solvix/pb_mpfrc.h"

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {
namespace {

constexpr double fourpi = 12.566370614359172;
constexpr double half_coulomb = 166.02610864500002; // 332.05221729 / 2

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Packed triangular index for 0 <= m <= l, so lm(2, 1) = 3 + 1 = 4. Since row l starts at lm(l,
// 0), lm(lmax + 1, 0) is the entry count for orders 0..lmax and serves as the table size.
std::size_t lm(std::int32_t l, std::int32_t m) {
    return at(l) * at(l + 1) / 2 + at(m);
}

// One atom's angular tables about the centre. For m >= 1 the functions are kept divided by
// sin(theta) (a), which the recurrences give without dividing, so the polar and azimuthal parts
// of the gradient have their finite limits on the z axis; p = P_l^m itself.
struct Atom_terms {
    // x and s are the cosine and sine of the polar angle, cphi and sphi those of the azimuth; cm
    // and sm hold cos(m phi) and sin(m phi).
    double r = 0, x = 1, s = 0, cphi = 1, sphi = 0;
    std::vector<double> p, a, cm, sm, t; // t: (r/a)^l

    // Must run before fill, which writes by index without growing anything. The m = 0 entries of a
    // stay zero because fill starts that table at m = 1.
    void resize(std::int32_t lmax) {
        p.assign(lm(lmax + 1, 0), 0.0);
        a.assign(p.size(), 0.0);
        cm.assign(at(lmax + 1), 0.0);
        sm.assign(at(lmax + 1), 0.0);
        t.assign(at(lmax + 1), 0.0);
    }

    void fill(const double* d, std::int32_t lmax, double radius) {
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        r = std::sqrt(rho * rho + d[2] * d[2]);
        if (rho > 0) {
            x = d[2] / r;
            s = rho / r;
            cphi = d[0] / rho;
            sphi = d[1] / rho;
        } else {
            // On the axis the azimuth is undefined, so phi = 0 is chosen: d = (0, 0, -3) gives x =
            // -1, s = 0. An atom at the centre takes x = 1, which avoids 0 / 0.
            x = r > 0 ? (d[2] > 0 ? 1.0 : -1.0) : 1.0;
            s = 0;
            cphi = 1;
            sphi = 0;
        }
        const double u = r / radius;
        t[0] = 1;
        for (std::int32_t l = 1; l <= lmax; ++l)
            t[at(l)] = t[at(l - 1)] * u;
        cm[0] = 1;
        sm[0] = 0;
        if (lmax >= 1) {
            cm[1] = cphi;
            sm[1] = sphi;
        }
        // Multiple-angle recurrence, needing only the cosine and sine of phi itself.
        for (std::int32_t m = 2; m <= lmax; ++m) {
            cm[at(m)] = 2 * cphi * cm[at(m - 1)] - cm[at(m - 2)];
            sm[at(m)] = 2 * cphi * sm[at(m - 1)] - sm[at(m - 2)];
        }
        // m = 0: the Legendre polynomials.
        p[lm(0, 0)] = 1;
        if (lmax >= 1)
            p[lm(1, 0)] = x;
        for (std::int32_t l = 2; l <= lmax; ++l)
            p[lm(l, 0)] = ((2 * l - 1) * x * p[lm(l - 1, 0)] - (l - 1) * p[lm(l - 2, 0)]) / l;
        // m >= 1: P_l^m / s by the same recurrences, seeded with P_m^m / s = (2m - 1)
        // P_{m-1}^{m-1}.
        double pmm = 1; // P_{m-1}^{m-1}
        for (std::int32_t m = 1; m <= lmax; ++m) {
            // The first seeds are a(1,1) = 1 and a(2,2) = 3s, with no alternating sign (-1)^m. On
            // the axis a(1,1) stays 1 although P_1^1 vanishes, which keeps the transverse force
            // there.
            a[lm(m, m)] = (2 * m - 1) * pmm;
            pmm = a[lm(m, m)] * s;
            // Handled apart because the general recurrence would read order l - 2 = m - 1, below
            // the triangle.
            if (m + 1 <= lmax)
                a[lm(m + 1, m)] = (2 * m + 1) * x * a[lm(m, m)];
            for (std::int32_t l = m + 2; l <= lmax; ++l)
                a[lm(l, m)] =
                    ((2 * l - 1) * x * a[lm(l - 1, m)] - (l + m - 1) * a[lm(l - 2, m)]) / (l - m);
            for (std::int32_t l = m; l <= lmax; ++l)
                p[lm(l, m)] = s * a[lm(l, m)];
        }
    }
};

void check(std::int32_t natom, std::int32_t first, std::int32_t last, const Multipole_sphere& sp,
           std::span<const double> acrg, std::span<const double> acrd, std::span<double> force) {
    // Arrays are indexed by absolute atom number, so they must reach last, not just last - first +
    // 1 entries. The negated comparisons below also reject NaN.
    if (first <= last && (first < 1 || last > natom || acrg.size() < at(last) ||
                          acrd.size() < 3 * at(last) || force.size() < 3 * at(last)))
        fatal_line("PB Bomb in pb_mpfrc(): atoms " + std::to_string(first) + " to " +
                   std::to_string(last) + " are outside the " + std::to_string(natom) +
                   " atoms of the arrays");
    if (sp.lmax < 0 || !(sp.radius > 0) || !std::isfinite(sp.radius) || !(sp.epsin > 0) ||
        !(sp.epsout > 0))
        fatal_line("PB Bomb in pb_mpfrc(): the multipole term needs lmax >= 0, a positive "
                   "sphere radius and positive dielectric constants");
}

} // namespace

void pb_mpfrc(std::int32_t natom, std::int32_t first, std::int32_t last, const Multipole_sphere& sp,
              std::span<const double> acrg, std::span<const double> acrd, std::span<double> force,
              double& energy) {
    // An empty range returns zero energy, leaves force untouched and skips the checks on the
    // sphere.
    energy = 0;
    if (first > last)
        return;
    check(natom, first, last, sp, acrg, acrd, force);
    const std::int32_t L = sp.lmax;
    const double a = sp.radius;
    // The common eps0 cancels in this ratio, but has to be divided out of the interior value used
    // on its own.
    const double eps = sp.epsout / sp.epsin;
    const double eps_in = sp.epsin / eps0;

    // Normalisation and the series coefficients, the latter with a^(2l+1) taken into (r/a)^l.
    std::vector<double> norm(lm(L + 1, 0)), k(at(L + 1));
    for (std::int32_t l = 0; l <= L; ++l) {
        norm[lm(l, 0)] = std::sqrt((2 * l + 1) / fourpi);
        for (std::int32_t m = 1; m <= l; ++m)
            norm[lm(l, m)] =
                norm[lm(l, m - 1)] / std::sqrt(static_cast<double>(l + m) * (l - m + 1));
        // For l = 0 this is fourpi (1 - eps) / (eps a). With relative dielectrics 1 and 80, radius
        // 2 and net charge 1, the energy becomes 166.026 (1/80 - 1) / 2, about -81.98.
        k[at(l)] =
            fourpi * (1 - eps) / ((static_cast<double>(l) / (l + 1) + eps) * (2 * l + 1) * a);
    }

    // Moments: q (r/a)^l N_lm P_l^m (1, cos m phi, sin m phi).
    std::vector<double> C(lm(L + 1, 0), 0.0), S(lm(L + 1, 0), 0.0);
    Atom_terms w;
    w.resize(L);
    const double centre[3] = {sp.cx, sp.cy, sp.cz};
    auto load = [&](std::int32_t i) {
        double d[3];
        for (std::size_t c = 0; c < 3; ++c)
            d[c] = acrd[3 * at(i - 1) + c] - centre[c];
        w.fill(d, L, a);
    };
    // The moments must be complete before any force is formed, since each atom feels the field of
    // the whole sum, its own share included.
    for (std::int32_t i = first; i <= last; ++i) {
        load(i);
        const double q = acrg[at(i - 1)];
        for (std::int32_t l = 0; l <= L; ++l) {
            const double ql = q * w.t[at(l)];
            for (std::int32_t m = 0; m <= l; ++m) {
                const double v = ql * norm[lm(l, m)] * w.p[lm(l, m)];
                C[lm(l, m)] += v * w.cm[at(m)];
                S[lm(l, m)] += v * w.sm[at(m)];
            }
        }
    }
    double e = 0;
    for (std::int32_t l = 0; l <= L; ++l) {
        double sum = C[lm(l, 0)] * C[lm(l, 0)];
        // Only m >= 0 is stored; the factor 2 accounts for the equal contribution of -m.
        for (std::int32_t m = 1; m <= l; ++m)
            sum += 2 * (C[lm(l, m)] * C[lm(l, m)] + S[lm(l, m)] * S[lm(l, m)]);
        e += k[at(l)] * sum;
    }
    energy = half_coulomb * e / eps_in;

    // Forces: -2 * 166.026 / eps_in * sum_l k_l [Q dQ + 2 sum_m (C dC + S dS)].
    const double fscale = -2 * half_coulomb / eps_in;
    for (std::int32_t i = first; i <= last; ++i) {
        load(i);
        const double q = acrg[at(i - 1)];
        double gx = 0, gy = 0, gz = 0;
        // The l = 0 term does not depend on position. Starting at 1 also keeps the index l - 1
        // valid, and using that lower power avoids dividing by r at the centre.
        for (std::int32_t l = 1; l <= L; ++l) {
            const double f = q * w.t[at(l - 1)] / a;
            for (std::int32_t m = 0; m <= l; ++m) {
                const double pl = w.p[lm(l, m)];
                const double al = m == 0 ? 0.0 : w.a[lm(l, m)];
                // This is P_l^(m+1), which is zero for m = l. For l = 1, m = 0 it gives b = -s,
                // the derivative of cos(theta).
                const double up = m + 1 <= l ? w.s * w.a[lm(l, m + 1)] : 0.0;
                const double b = -up + m * w.x * al; // dP/dtheta
                const double base = f * norm[lm(l, m)];
                // Radial, polar and azimuthal parts for the cosine and the sine moment.
                const double weight = k[at(l)] * (m == 0 ? 1.0 : 2.0);
                const double wc = weight * C[lm(l, m)], ws = weight * S[lm(l, m)];
                const double phi_val = wc * w.cm[at(m)] + ws * w.sm[at(m)];
                const double phi_der = m * (-wc * w.sm[at(m)] + ws * w.cm[at(m)]);
                const double gr = base * l * pl * phi_val;
                const double gt = base * b * phi_val;
                // al already contains the 1 / sin(theta) of the azimuthal gradient, so nothing is
                // divided by s here.
                const double gp = base * al * phi_der;
                // Rotates the radial, polar and azimuthal components into Cartesian axes.
                gx += w.s * w.cphi * gr + w.x * w.cphi * gt - w.sphi * gp;
                gy += w.s * w.sphi * gr + w.x * w.sphi * gt + w.cphi * gp;
                gz += w.x * gr - w.s * gt;
            }
        }
        force[3 * at(i - 1)] += fscale * gx;
        force[3 * at(i - 1) + 1] += fscale * gy;
        force[3 * at(i - 1) + 2] += fscale * gz;
    }
}

} // namespace kestro::poisson_boltzmann
