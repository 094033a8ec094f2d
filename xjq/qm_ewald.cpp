/*
 * Adds periodic electrostatics to a QM region by Ewald summation: potentials at the QM slots from
 * the MM atoms and the QM images, their Fock and energy terms, and the gradients. qm_ewald_setup
 * fixes the k-vector count, this task's share and the array sizes. qm_ewald_calc_kvec then fills
 * the vectors for the current cell, and qm_ewald_calc_ktable the cosines and sines for the current
 * coordinates. Potentials and gradients read those tables, so new coordinates need the last step
 * again and a new cell needs both. Results pass between steps through shared records in
 * qmmm_module.
 */
#include "xjq/qm_ewald.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/erfc.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/input_checks.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/memory_bounds.h"
#include "lib/mexit.h"
#include "xjq/qm2_calc_rij_and_eqns.h"

namespace kestro::qm_ewald {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double inv_sqrt_pi = 0.5641895835477563;
constexpr double ev_per_e2_a = 27.21 * 0.529177249; // potential x charge (e^2/A) to eV
// The gradients use this factor and come out in kcal/mol per Angstrom, while the Fock and energy
// terms use the eV factor above.
constexpr double kcal_per_e2_a = 627.48981 * 0.529177249;

// Releases before allocating so that a repeated setup can change the size; the old contents are
// lost.
void reserve(Allocatable<double>& a, std::int64_t n) {
    a.release();
    if (!a.allocate(n))
        aass("ier == 0", "qm_ewald", __LINE__);
}

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, __FILE__, __LINE__);
}

// The largest |k| along one axis that ksqmaxq keeps: a larger kmaxq adds no vector.
std::int32_t axis_reach(std::int32_t kmax, std::int32_t ksqmaxq) {
    // The floating-point root may land one off the true integer root, so the two loops settle it
    // in exact integer arithmetic. For ksqmaxq 100 the result is 10, or kmax if that is smaller.
    auto s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(std::max(ksqmaxq, 0))));
    while (s * s > ksqmaxq)
        --s;
    while ((s + 1) * (s + 1) <= ksqmaxq)
        ++s;
    return static_cast<std::int32_t>(std::min<std::int64_t>(kmax, s));
}

// Calls f(kx, ky, kz) for every kept triplet in walk order.
template <class F> void walk(const Kvec_limits& lim, F f) {
    // Counting and filling both go through this walk, and a vector's position in it is the number
    // by which tasks divide the work. Changing the loop order therefore renumbers the vectors for
    // every user at once.
    const std::int32_t mx = axis_reach(lim.kmaxqx, lim.ksqmaxq),
                       my = axis_reach(lim.kmaxqy, lim.ksqmaxq),
                       mz = axis_reach(lim.kmaxqz, lim.ksqmaxq);
    for (std::int32_t kx = 0; kx <= mx; ++kx) {
        // Visits one vector of each pair k and -k: kx is never negative, ky not when kx is 0, and
        // kz starts at 1 when both are 0, which also leaves out the origin. With ksqmaxq 1 and
        // axis limits of at least 1 the walk gives (0,0,1), (0,1,0) and (1,0,0). The summing code
        // makes up for the missing half with a factor of 2.
        const std::int32_t ky0 = kx == 0 ? 0 : -my;
        for (std::int32_t ky = ky0; ky <= my; ++ky) {
            const std::int32_t kz0 = kx == 0 && ky == 0 ? 1 : -mz;
            for (std::int32_t kz = kz0; kz <= mz; ++kz) {
                const std::int64_t k2 =
                    std::int64_t{kx} * kx + std::int64_t{ky} * ky + std::int64_t{kz} * kz;
                if (k2 > 0 && k2 <= lim.ksqmaxq)
                    f(kx, ky, kz);
            }
        }
    }
}

// The eight pattern sums S[4a + 2b + c] = sum_s q_s t_a(x_s) t_b(y_s) t_c(z_s) of one k block,
// a, b, c = 0 for cos and 1 for sin.
void pattern_sums(std::int32_t n, const double* table, const double* q, double* s) {
    double a[8] = {};
    for (std::int32_t j = 0; j < n; ++j) {
        const double* t = table + 6 * j;
        // Each atom has six table entries: cosine and sine for x, then y, then z. S[5], for
        // example, is a = 1, b = 0, c = 1, so it collects q sin(x) cos(y) sin(z).
        const double qcx = q[j] * t[0], qsx = q[j] * t[1];
        const double cc = qcx * t[2], cs = qcx * t[3], sc = qsx * t[2], ss = qsx * t[3];
        a[0] += cc * t[4];
        a[1] += cc * t[5];
        a[2] += cs * t[4];
        a[3] += cs * t[5];
        a[4] += sc * t[4];
        a[5] += sc * t[5];
        a[6] += ss * t[4];
        a[7] += ss * t[5];
    }
    std::copy(a, a + 8, s);
}

double unit_cell_volume() {
    return ewald::unitcell.volume;
}

// The Ewald coefficient of the real-space terms: the particle-mesh one on the qm_pme road.
double real_space_kappa() {
    // The real-space part must use the same coefficient as the reciprocal part it completes,
    // otherwise the two no longer add up to the full Coulomb sum.
    return qmmm_module::qmmm_nml.qm_pme != 0 ? ewald::pme_pars_real.ew_coeff
                                             : qmmm_module::qmewald.kappa;
}

// erf(kappa r) / r pieces of one pair: the potential 1 - erfc and the gradient factor
// [(1 - erfc) / r - 2 kappa/sqrt(pi) exp(-(kappa r)^2)] / r^2.
struct Erf_pair {
    double erf_over_r, grad;
};
// grad is minus the derivative of erf(kappa r)/r, divided by r, so grad times the separation
// vector is the gradient of -erf(kappa r)/r. Callers can therefore add it to a gradient without a
// change of sign. r must not be zero.
Erf_pair erf_pair(double kappa, double r, double rinv) {
    const double x = kappa * r;
    double e = 0;
    ewald::erfcfun(x, e);
    const double erf_r = (1.0 - e) * rinv;
    return {erf_r, (erf_r - std::exp(-x * x) * 2.0 * kappa * inv_sqrt_pi) * rinv * rinv};
}

// r and 1/r of one QM slot and pair-list atom at separation d: from the stored pair terms (1/r,
// r first in each record, records over slots then pairs) or computed.
void pair_distance(bool stored, std::span<const double> rij, std::int64_t record, const double* d,
                   double& r, double& rinv) {
    // With stored terms d is ignored, so the store has to belong to the same positions and the
    // same pair order as the caller's loop.
    if (stored) {
        const double* rec = rij.data() + rij_rows * record;
        rinv = rec[0];
        r = rec[1];
        return;
    }
    r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    rinv = 1.0 / r;
}

} // namespace

double kvector_floor(const Kvec_limits& lim) {
    // Every triplet with each |k| at most sqrt(ksqmaxq / 3) is kept: a cube inside the sphere.
    const auto cube = static_cast<std::int32_t>(
        std::floor(std::sqrt(static_cast<double>(std::max(lim.ksqmaxq, 0)) / 3.0)));
    // The cube holds 2a + 1 by 2b + 1 by 2c + 1 points; the origin is dropped and half of the rest
    // kept. With ksqmaxq 100 and axis limits of 8 the cube edge is 5, giving (11 x 11 x 11 - 1) /
    // 2 = 665. Doubles keep the product from overflowing for huge limits.
    const double a = std::min(axis_reach(lim.kmaxqx, lim.ksqmaxq), cube),
                 b = std::min(axis_reach(lim.kmaxqy, lim.ksqmaxq), cube),
                 c = std::min(axis_reach(lim.kmaxqz, lim.ksqmaxq), cube);
    return ((2 * a + 1) * (2 * b + 1) * (2 * c + 1) - 1) / 2;
}

std::int64_t count_kvectors(const Kvec_limits& lim) {
    std::int64_t n = 0;
    // Counts by running the real walk, so the number cannot differ from what fill_kvectors later
    // visits with the same limits.
    walk(lim, [&](std::int32_t, std::int32_t, std::int32_t) { ++n; });
    return n;
}

double default_kappa(double volume) {
    // Ten divided by the cube root of the volume: a cell of 64000 cubic Angstrom, 40 on an edge if
    // cubic, gets 0.25 per Angstrom.
    return 10.0 / std::pow(volume, 0.333333333);
}

// Stores the vectors numbered first to last in walk order (1-based, both included) from index 0 of
// the arrays. It returns the number of all vectors walked and puts the number stored in computed,
// so the caller can check both. An empty share, last = first - 1, stores nothing.
std::int64_t fill_kvectors(const Kvec_limits& lim, std::int64_t first, std::int64_t last,
                           const double* recip, double volume, double kappa,
                           std::span<double> k_prefac, std::span<double> k_grad_prefac,
                           std::span<double> k_vec, std::int64_t& computed) {
    const std::int64_t n = std::max<std::int64_t>(last - first + 1, 0);
    need(static_cast<std::int64_t>(k_prefac.size()) >= n &&
             static_cast<std::int64_t>(k_grad_prefac.size()) >= 3 * n &&
             static_cast<std::int64_t>(k_vec.size()) >= 3 * n,
         "k-vector arrays hold the task's k vectors");
    const double fac = 0.3183098861837907 / volume;
    const double inv_k2 = 1.0 / (kappa * kappa);
    std::int64_t kept = 0;
    computed = 0;
    walk(lim, [&](std::int32_t kx, std::int32_t ky, std::int32_t kz) {
        ++kept;
        // Leaves only the callback; the walk goes on past last so that the returned number covers
        // the vectors of all tasks.
        if (kept < first || kept > last)
            return;
        double m[3];
        for (int c = 0; c < 3; ++c)
            m[c] = kx * recip[c] + ky * recip[3 + c] + kz * recip[6 + c];
        const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
        const auto k = static_cast<std::size_t>(computed);
        // The Ewald weight exp(-pi^2 m^2 / kappa^2) / (pi V m^2), with m the vector before its
        // factor of 2 pi. m2 cannot be zero for a proper cell because the walk skips the origin.
        const double pre = std::exp(-9.869604401089358 * m2 * inv_k2) * fac / m2;
        k_prefac[k] = pre;
        for (int c = 0; c < 3; ++c) {
            k_vec[3 * k + c] = 6.283185307179586 * m[c];
            // 4 pi m times the weight: 2 pi m comes from differentiating the cosine and the other
            // 2 stands for the vectors -k that the walk leaves out. The minus sign of that
            // derivative is left to the weights given to recip_gradient.
            k_grad_prefac[3 * k + c] = 12.566370614359172 * pre * m[c];
        }
        ++computed;
    });
    return kept;
}

// Writes for each k vector and atom the cosine and sine of the phase K_c x_c, separately for the
// axes c = x, y, z. Cosines and sines are computed only for the first multiple of each reciprocal
// vector component; the higher ones follow by recurrence, which saves most of the calls when there
// are many vectors. work is scratch space that the caller keeps between calls.
void fill_tables(std::int32_t n, const double* xyz, const double* recip,
                 std::span<const std::int32_t> triplets, double* table, std::vector<double>& work) {
    const std::size_t nk = triplets.size() / 3;
    if (n <= 0 || nk == 0)
        return;
    // Starts at 1 because the row of the first power is written in any case and needs its space
    // even if all indices are 0.
    std::int32_t top = 1;
    for (std::int32_t t : triplets)
        top = std::max(top, t < 0 ? -t : t);
    const auto un = static_cast<std::size_t>(n);
    const auto powers = static_cast<std::size_t>(top) + 1;
    // Per axis c, reciprocal vector f and power p: cos and sin of p 2 pi x_c recip(c, f) for every
    // atom, atoms innermost.
    const std::size_t block = powers * un;
    work.resize(2 * 9 * block);
    double* cw = work.data();
    double* sw = work.data() + 9 * block;
    for (int c = 0; c < 3; ++c)
        for (int f = 0; f < 3; ++f) {
            const std::size_t base = static_cast<std::size_t>(3 * c + f) * block;
            const double g = 6.283185307179586 * recip[3 * f + c];
            for (std::size_t i = 0; i < un; ++i) {
                // The row of power 0 lets an index of 0 go through the general product below as a
                // factor of one.
                cw[base + i] = 1.0;
                sw[base + i] = 0.0;
                const double u = xyz[3 * i + static_cast<std::size_t>(c)] * g;
                cw[base + un + i] = std::cos(u);
                sw[base + un + i] = std::sin(u);
            }
            // Angle addition: the row of p comes from rows p - 1 and 1, so the powers have to be
            // built in rising order.
            for (std::size_t p = 2; p < powers; ++p) {
                const double* c1 = cw + base + un;
                const double* s1 = sw + base + un;
                const double* cp = cw + base + (p - 1) * un;
                const double* sp = sw + base + (p - 1) * un;
                double* cn = cw + base + p * un;
                double* sn = sw + base + p * un;
                for (std::size_t i = 0; i < un; ++i) {
                    cn[i] = cp[i] * c1[i] - sp[i] * s1[i];
                    sn[i] = cp[i] * s1[i] + sp[i] * c1[i];
                }
            }
        }
    for (std::size_t k = 0; k < nk; ++k) {
        double* out = table + 6 * un * k;
        const std::int32_t* m = triplets.data() + 3 * k;
        for (int c = 0; c < 3; ++c) {
            const double* ca[3];
            const double* sa[3];
            double sign[3];
            for (int f = 0; f < 3; ++f) {
                // Only non-negative powers are stored. For the triplet (2, 0, -1) the rows 2, 0
                // and 1 are read, and the sine of the last is negated because sine is odd while
                // cosine is even.
                const std::size_t p = static_cast<std::size_t>(m[f] < 0 ? -m[f] : m[f]);
                const std::size_t at = static_cast<std::size_t>(3 * c + f) * block + p * un;
                ca[f] = cw + at;
                sa[f] = sw + at;
                sign[f] = m[f] < 0 ? -1.0 : 1.0;
            }
            for (std::size_t i = 0; i < un; ++i) {
                const double ar = ca[0][i], ai = sign[0] * sa[0][i];
                const double br = ca[1][i], bi = sign[1] * sa[1][i];
                const double cr = ca[2][i], ci = sign[2] * sa[2][i];
                // Two complex products join the phases of the three reciprocal vectors into the
                // one phase of axis c. In a skewed cell more than one of them has a part along the
                // same axis, so all three are needed.
                const double tr = ar * br - ai * bi, ti = ar * bi + ai * br;
                out[6 * i + static_cast<std::size_t>(2 * c)] = tr * cr - ti * ci;
                out[6 * i + static_cast<std::size_t>(2 * c) + 1] = tr * ci + ti * cr;
            }
        }
    }
}

// Adds to pot without clearing it. The sources are first condensed into eight sums for each k
// vector and each destination then reads only those, so the work grows with n_src + n_dst instead
// of their product. Each source contributes cos(X) cos(Y) cos(Z), where X, Y and Z are the phase
// differences along the axes.
void recip_potential(const Recip_pair& p, const double* k_prefac, double* pot) {
    const std::int64_t src_stride = 6 * std::int64_t{p.n_src};
    const std::int64_t dst_stride = 6 * std::int64_t{p.n_dst};
    for (std::int32_t k = 0; k < p.nk; ++k) {
        double s[8];
        pattern_sums(p.n_src, p.src_table + k * src_stride, p.src_q, s);
        // The walk keeps one of k and -k, and both contribute equally.
        const double f = 2.0 * k_prefac[k];
        const double* td = p.dst_table + k * dst_stride;
        for (std::int32_t d = 0; d < p.n_dst; ++d) {
            const double* t = td + 6 * d;
            // sum over a, b, c of t_a(x) t_b(y) t_c(z) S_abc, nested by axis.
            const double yz0 =
                t[2] * (t[4] * s[0] + t[5] * s[1]) + t[3] * (t[4] * s[2] + t[5] * s[3]);
            const double yz1 =
                t[2] * (t[4] * s[4] + t[5] * s[5]) + t[3] * (t[4] * s[6] + t[5] * s[7]);
            pot[d] += f * (t[0] * yz0 + t[1] * yz1);
        }
    }
}

// Like recip_potential, but differentiates the product of cosines along each axis in turn. The
// results are added to grad, so the caller clears it when it wants this part alone. Sign, unit and
// the charge of the destination all enter through weight.
void recip_gradient(const Recip_pair& p, const double* k_grad_prefac, const double* weight,
                    double* grad) {
    const std::int64_t src_stride = 6 * std::int64_t{p.n_src};
    const std::int64_t dst_stride = 6 * std::int64_t{p.n_dst};
    for (std::int32_t k = 0; k < p.nk; ++k) {
        double s[8];
        pattern_sums(p.n_src, p.src_table + k * src_stride, p.src_q, s);
        const double* D = k_grad_prefac + 3 * k;
        const double* td = p.dst_table + k * dst_stride;
        for (std::int32_t d = 0; d < p.n_dst; ++d) {
            const double* t = td + 6 * d;
            const double cx = t[0], sx = t[1], cy = t[2], sy = t[3], cz = t[4], sz = t[5];
            // sin(u_d - u_s) = s_d c_s - c_d s_s on the differentiated axis, cos products on the
            // other two (S[4a + 2b + c], 0 cos and 1 sin).
            const double yz_c0 = cy * (cz * s[0] + sz * s[1]) + sy * (cz * s[2] + sz * s[3]);
            // The sums with a = 1, where the source brings its sine along x; yz_c0 holds those
            // with a = 0. The y and z components regroup the same eight sums by b and by c.
            const double yz_s0 = cy * (cz * s[4] + sz * s[5]) + sy * (cz * s[6] + sz * s[7]);
            const double gx = sx * yz_c0 - cx * yz_s0;
            const double xz_c = cx * (cz * s[0] + sz * s[1]) + sx * (cz * s[4] + sz * s[5]);
            const double xz_s = cx * (cz * s[2] + sz * s[3]) + sx * (cz * s[6] + sz * s[7]);
            const double gy = sy * xz_c - cy * xz_s;
            const double xy_c = cx * (cy * s[0] + sy * s[2]) + sx * (cy * s[4] + sy * s[6]);
            const double xy_s = cx * (cy * s[1] + sy * s[3]) + sx * (cy * s[5] + sy * s[7]);
            const double gz = sz * xy_c - cz * xy_s;
            const double w = weight[d];
            double* out = grad + 3 * d;
            out[0] += w * D[0] * gx;
            out[1] += w * D[1] * gy;
            out[2] += w * D[2] * gz;
        }
    }
}

// Corrects the QM-QM reciprocal sum in real space: it takes away the direct interaction of pairs
// inside the cell, which the reciprocal sum includes. The slots first to last act as sources and
// all n slots receive, so a partial range gives partial values for every slot, complete only when
// the ranges are added up.
void image_potential_real(std::int32_t n, const double* q, const double* xyz, double kappa,
                          double volume, std::int32_t first, std::int32_t last, double* pot) {
    // The uniform background that neutralises a charged cell. It enters for every source and
    // receiver, the diagonal included.
    const double b = -(pi / (kappa * kappa)) / volume;
    // The limit of -erf(kappa r)/r as r goes to 0, which removes the interaction of a charge with
    // its own smeared image. At kappa 0.25 it is about -0.282 per unit charge. The diagonal needs
    // this closed form because the general expression would divide by zero.
    const double self = -(2.0 * kappa * inv_sqrt_pi);
    for (std::int32_t i = first; i <= last; ++i) {
        const double qi = q[i - 1];
        const double* ri = xyz + 3 * (i - 1);
        for (std::int32_t j = 1; j <= n; ++j) {
            if (j == i) {
                pot[i - 1] += self * qi + b * qi;
                continue;
            }
            const double* rj = xyz + 3 * (j - 1);
            const double dx = ri[0] - rj[0], dy = ri[1] - rj[1], dz = ri[2] - rj[2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
            double erfc = 0;
            ewald::erfcfun(kappa * r, erfc);
            pot[j - 1] += -(1.0 - erfc) * qi / r + b * qi;
        }
    }
}

// Sizes the per-slot arrays from nquant_plus_nlink, which must be set beforehand. Contents are
// undefined by this call; the routines that fill them come later.
void allocate_qmewald(std::int32_t natom) {
    auto& e = qmmm_module::qmewald;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    reserve(e.mm_potential, n);
    reserve(e.qm_potential, n);
    reserve(e.mm_coulomb_potential, n);
    // Only the plain Ewald road collects a reciprocal gradient for each atom here, three
    // components apiece; the qm_pme road needs a different work array.
    if (qmmm_module::qmmm_nml.qm_pme == 0)
        reserve(e.mm_recip_grad, 3 * std::int64_t{natom});
    else
        reserve(qmmm_module::qmmm_scratch.pme_gradient, natom);
}

void qm_ewald_setup(std::int32_t& totkq, double& kappa, std::int32_t kmaxqx, std::int32_t kmaxqy,
                    std::int32_t kmaxqz, std::int32_t ksqmaxq, std::int32_t natom,
                    std::int32_t nquant, std::int32_t nlink) {
    // A negative kappa asks for the default. As kappa is a reference, the caller receives the
    // value chosen.
    if (kappa < 0)
        kappa = default_kappa(unit_cell_volume());
    // The tables are judged against the machine before the walk that counts their k vectors
    // (a ksqmaxq of 1e9 would walk for hours): at least kvector_floor of them are kept.
    const Kvec_limits lim{kmaxqx, kmaxqy, kmaxqz, ksqmaxq};
    // Bytes for one k vector: 7 doubles for weight, gradient factor and vector, 6 for each QM slot
    // and, without qm_pme, 6 for each atom. With 20 slots and 10000 atoms that is 8 x 60127 =
    // 481016 bytes.
    const double per_vector =
        8.0 * (7.0 + 6.0 * (nquant + nlink) +
               (qmmm_module::qmmm_nml.qm_pme == 0 ? 6.0 * std::max(natom, 0) : 0.0));
    const auto judge = [&](double vectors, const std::string& how) {
        const std::string what =
            "QMMM: the Ewald tables of " + how + " k vectors (kmaxqx = " + std::to_string(kmaxqx) +
            ", kmaxqy = " + std::to_string(kmaxqy) + ", kmaxqz = " + std::to_string(kmaxqz) +
            ", ksqmaxq = " + std::to_string(ksqmaxq) + ")";
        if (const auto why = memory_bounds::refusal_for(what, vectors * per_vector))
            kestro_bomb("qm_ewald_setup", *why,
                        "Lower ksqmaxq (the default is 100): only k vectors with kx^2 + ky^2 + "
                        "kz^2 up to it enter the sum.");
    };
    if (kmaxqx >= 0)
        judge(kvector_floor(lim),
              "at least " + std::to_string(static_cast<std::int64_t>(kvector_floor(lim))));
    const std::int64_t count = kmaxqx < 0 ? 0 : count_kvectors(lim);
    // Judged again with the exact count, which may be well above the lower bound tested before the
    // walk.
    if (count > 0)
        judge(static_cast<double>(count), std::to_string(count));
    if (count <= 0)
        kestro_bomb("qm_ewald_setup", "INVALID NUMBER OF K VECTORS", "Need totkq > 0");
    // Tested while the count is still 64 bits wide; after the cast below an excess could no longer
    // be seen.
    if (count > 0x7fffffff)
        kestro_bomb("qm_ewald_setup", "INVALID NUMBER OF K VECTORS",
                    "totkq " + std::to_string(count) + " does not fit a 32-bit count");
    totkq = static_cast<std::int32_t>(count);
    auto& mpi = qmmm_module::qmmm_mpi;
    const std::int32_t tasks = std::max(mpi.task_count, 1);
    // Shares are rounded up. Five vectors on four tasks give per = 2 and the ranges 1-2, 3-4, 5-5
    // and, for the last task, first 6 and last 5. Capping first at totkq + 1 makes that count
    // exactly 0 and never negative.
    const std::int32_t per = (totkq + tasks - 1) / tasks;
    mpi.kvec_last = std::min((mpi.task_index + 1) * per, totkq);
    mpi.kvec_first = std::min(mpi.task_index * per + 1, totkq + 1);
    mpi.kvec_count = mpi.kvec_last - mpi.kvec_first + 1;
    const std::int64_t nk = mpi.kvec_count;
    auto& e = qmmm_module::qmewald;
    reserve(e.k_prefac, nk);
    reserve(e.k_grad_prefac, 3 * nk);
    reserve(e.k_vec, 3 * nk);
    reserve(e.qm_ktable, 6 * std::int64_t{nquant + nlink} * nk);
    if (qmmm_module::qmmm_nml.qm_pme == 0)
        reserve(e.ktable, 6 * std::int64_t{natom} * nk);
}

// Refills the vectors for the current cell. The number kept depends on the integer limits alone,
// so a change of cell needs this call but no new setup, as long as the limits stay the same.
void qm_ewald_calc_kvec(std::span<double> k_prefac, std::span<double> k_grad_prefac,
                        std::span<double> k_vec, std::int32_t kmaxqx, std::int32_t kmaxqy,
                        std::int32_t kmaxqz, std::int32_t ksqmaxq) {
    const auto& mpi = qmmm_module::qmmm_mpi;
    const auto& cell = ewald::unitcell;
    std::int64_t computed = 0;
    const std::int64_t kept = fill_kvectors(
        {kmaxqx, kmaxqy, kmaxqz, ksqmaxq}, mpi.kvec_first, mpi.kvec_last, cell.recip.data(),
        cell.volume, qmmm_module::qmewald.kappa, k_prefac, k_grad_prefac, k_vec, computed);
    // Catches limits that differ from those used in setup: the arrays and the task's share would
    // then belong to another set of vectors. It compares with qmewald.totkq, so the count returned
    // by setup has to be stored there.
    if (kept != qmmm_module::qmewald.totkq || computed != mpi.kvec_count)
        kestro_bomb("qm_ewald_calc_kvec", "INVALID NUMBER OF K VECTORS",
                    "Need ipt = totkq, should never happen.");
}

// Must run after qm_ewald_calc_kvec and again whenever the coordinates change. It fills the table
// of the QM slots in any case and that of all atoms only without qm_pme.
void qm_ewald_calc_ktable(std::int32_t natom, std::int32_t nquant, std::int32_t nlink,
                          const double* coords, std::span<const double> k_vec) {
    auto& e = qmmm_module::qmewald;
    const auto& rs = qmmm_module::qmmm_struct;
    const std::int32_t nk = qmmm_module::qmmm_mpi.kvec_count;
    const std::int32_t nq = nquant + nlink;
    need(static_cast<std::int64_t>(k_vec.size()) >= 3 * std::int64_t{nk} &&
             e.qm_ktable.size() >= 6 * std::int64_t{nq} * nk && rs.qm_atom_number_list.size() >= nq,
         "QM Ewald tables hold every QM slot and k vector");
    // The integer triplets back from the vectors: K . (cell vector j) = 2 pi k_j.
    const auto& cell = ewald::unitcell;
    // Kept between calls so that repeated steps reuse the memory, one copy for each thread.
    static thread_local std::vector<std::int32_t> triplets;
    static thread_local std::vector<double> work;
    triplets.resize(3 * static_cast<std::size_t>(std::max(nk, 0)));
    for (std::size_t k = 0; k < static_cast<std::size_t>(std::max(nk, 0)); ++k) {
        const double* g = k_vec.data() + 3 * k;
        std::int32_t* m = triplets.data() + 3 * k;
        for (std::size_t j = 0; j < 3; ++j) {
            const double* a = cell.ucell.data() + 3 * j;
            // The dot product gives the integer only up to rounding error, so it is rounded to the
            // nearest one; a plain cast would turn 2.9999999 into 2.
            m[j] = static_cast<std::int32_t>(
                std::lround((g[0] * a[0] + g[1] * a[1] + g[2] * a[2]) / 6.283185307179586));
        }
        // A cell record out of step with the vectors would give tables of other vectors.
        for (std::size_t c = 0; c < 3; ++c) {
            const double back =
                6.283185307179586 *
                (m[0] * cell.recip[c] + m[1] * cell.recip[3 + c] + m[2] * cell.recip[6 + c]);
            // Rebuilds the vector from the rounded integers and compares, with a tolerance that is
            // relative for large components and absolute near zero.
            if (std::abs(back - g[c]) > 1e-8 * (1.0 + std::abs(g[c])))
                kestro_bomb("qm_ewald_calc_ktable", "QM Ewald k vectors do not match the cell",
                            "the k vectors are recomputed after every cell change");
        }
    }
    double* qm_table = e.qm_ktable.data();
    const std::int64_t qstride = 6 * std::int64_t{nq};
    if (qmmm_module::qmmm_nml.qm_pme == 0) {
        need(e.ktable.size() >= 6 * std::int64_t{natom} * nk, "ktable holds every atom");
        fill_tables(natom, coords, cell.recip.data(), triplets, e.ktable.data(), work);
        const std::int64_t stride = 6 * std::int64_t{natom};
        // The QM entries are copied from the atom table instead of computed again, so both tables
        // agree exactly for the same atom.
        for (std::int32_t k = 0; k < nk; ++k) {
            const double* block = e.ktable.data() + k * stride;
            double* qb = qm_table + k * qstride;
            for (std::int32_t j = 1; j <= nq; ++j) {
                // A link slot takes the entries of its MM atom, the first of its pair: slot nquant
                // + 1 reads pair entry 1, slot nquant + 2 entry 3.
                const std::int32_t a = j <= nquant ? rs.qm_atom_number_list(j)
                                                   : rs.link_atom_pairs(2 * (j - nquant) - 1);
                std::copy_n(block + 6 * std::int64_t{a - 1}, 6, qb + 6 * (j - 1));
            }
        }
        return;
    }
    // Only the QM slots (the link slots at their MM atoms, moved onto the link atoms).
    static thread_local std::vector<double> xyz;
    xyz.resize(3 * static_cast<std::size_t>(nq));
    for (std::int32_t j = 1; j <= nq; ++j)
        std::copy_n(coords + 3 * std::int64_t{rs.qm_atom_number_list(j) - 1}, 3,
                    xyz.data() + 3 * (j - 1));
    fill_tables(nq, xyz.data(), cell.recip.data(), triplets, qm_table, work);
}

// Builds the potential of the MM charges at the QM slots in e/Angstrom, and beside it the plain
// Coulomb potential of the pair list, which qm_ewald_core uses later. mm_charges covers all natom
// atoms, so a QM atom with a nonzero entry there would act as a source too.
void qm_ewald_mm_pot(std::span<const double> pair_mm_xyzq, std::int32_t qm_mm_pair_count,
                     std::span<const double> qm_positions, std::int32_t natom, bool rij_incore,
                     std::span<const double> rij_data, std::span<const double> mm_charges,
                     std::span<const double> k_prefac) {
    auto& e = qmmm_module::qmewald;
    auto& rs = qmmm_module::qmmm_struct;
    const auto& nml = qmmm_module::qmmm_nml;
    const std::int32_t n = rs.nquant_plus_nlink;
    const std::int32_t np = qm_mm_pair_count;
    const std::int32_t nk = qmmm_module::qmmm_mpi.kvec_count;
    need(np >= 0 && static_cast<std::int64_t>(pair_mm_xyzq.size()) >= 4 * std::int64_t{np} &&
             static_cast<std::int64_t>(qm_positions.size()) >= 3 * std::int64_t{n} &&
             static_cast<std::int64_t>(mm_charges.size()) >= natom && e.mm_potential.size() >= n &&
             e.mm_coulomb_potential.size() >= n,
         "QM Ewald potential arrays hold every QM slot and pair");
    const double kappa = real_space_kappa();
    if (nml.qm_pme == 0) {
        need(static_cast<std::int64_t>(k_prefac.size()) >= nk &&
                 e.ktable.size() >= 6 * std::int64_t{natom} * nk,
             "QM Ewald tables hold every atom and k vector");
        // Cleared only on this road. With qm_pme the loop below adds to whatever the array holds
        // on entry, so the reciprocal part has to be in place by then.
        std::fill(e.mm_potential.begin(), e.mm_potential.end(), 0.0);
        recip_potential({nk, natom, e.ktable.data(), mm_charges.data(), n, e.qm_ktable.data()},
                        k_prefac.data(), e.mm_potential.data());
    }
    rs.ewald_charge_energy = 0;
    double total = 0;
    for (std::int32_t j = 0; j < natom; ++j)
        total += mm_charges[static_cast<std::size_t>(j)];
    // Uses the total of all charges, not only those in the pair list, because the background
    // belongs to the whole cell.
    const double background = (pi / (kappa * kappa)) / unit_cell_volume() * total;
    const auto range = qm_atom_range(n);
    if (rij_incore)
        need(static_cast<std::int64_t>(rij_data.size()) >=
                 std::int64_t{rij_rows} * (range.last - range.first + 1) * np,
             "the pair store holds every QM slot and pair");
    // The real-space part covers this task's slots only, whereas the reciprocal sum above gives
    // every slot a part from this task's k vectors.
    for (int i = range.first; i <= range.last; ++i) {
        const double* ri = qm_positions.data() + 3 * (i - 1);
        double coulomb = 0, c = 0;
        for (std::int32_t j = 0; j < np; ++j) {
            const double* m = pair_mm_xyzq.data() + 4 * j;
            const double d[3] = {ri[0] - m[0], ri[1] - m[1], ri[2] - m[2]};
            double r, rinv;
            // Stored records start at the first slot of this task, hence the offset by
            // range.first: with 500 pairs, its second slot begins at record 500.
            pair_distance(rij_incore, rij_data, (i - range.first) * std::int64_t{np} + j, d, r,
                          rinv);
            double erfc = 0;
            ewald::erfcfun(kappa * r, erfc);
            coulomb += m[3] * rinv;
            // Only -erf(kappa r)/r is collected. Added to the plain q/r it gives the short-ranged
            // erfc(kappa r)/r, so the direct Coulomb term of a listed pair must come from
            // elsewhere and must not be counted here.
            c -= (1.0 - erfc) * m[3] * rinv;
        }
        e.mm_coulomb_potential(i) = coulomb;
        e.mm_potential(i) += c - background;
    }
}

// Potential of the QM charges and their periodic images at the QM slots. It depends on the charges
// and has to be called again whenever they change, while the table and the weights stay valid as
// long as positions and cell do.
void qm_ewald_qm_pot(std::int32_t nquant, std::int32_t nlink, std::span<const double> charges,
                     std::span<const double> qm_positions, std::span<const double> k_prefac) {
    auto& e = qmmm_module::qmewald;
    const std::int32_t n = nquant + nlink;
    const std::int32_t nk = qmmm_module::qmmm_mpi.kvec_count;
    need(n >= 0 && static_cast<std::int64_t>(charges.size()) >= n &&
             static_cast<std::int64_t>(qm_positions.size()) >= 3 * std::int64_t{n} &&
             static_cast<std::int64_t>(k_prefac.size()) >= nk && e.qm_potential.size() >= n &&
             e.qm_ktable.size() >= 6 * std::int64_t{n} * nk,
         "QM Ewald image arrays hold every QM slot");
    std::fill(e.qm_potential.begin(), e.qm_potential.begin() + n, 0.0);
    recip_potential({nk, n, e.qm_ktable.data(), charges.data(), n, e.qm_ktable.data()},
                    k_prefac.data(), e.qm_potential.data());
    const auto range = qm_atom_range(n);
    // Takes e.kappa even with qm_pme, because the weights in k_prefac were built with that value
    // by qm_ewald_calc_kvec; real_space_kappa would not match them.
    image_potential_real(n, charges.data(), qm_positions.data(), e.kappa, unit_cell_volume(),
                         range.first, range.last, e.qm_potential.data());
}

// Lowers the diagonal elements of each slot's orbitals by the potential there. The sign is
// negative because electrons carry negative charge. The potentials are added on top of the matrix,
// so call it once for each newly built one.
void qm_ewald_add_fock(std::span<double> fock, std::span<const double> qm_potential,
                       std::span<const double> mm_potential) {
    const auto& prm = qmmm_module::qm2_params;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    need(static_cast<std::int64_t>(qm_potential.size()) >= n &&
             static_cast<std::int64_t>(mm_potential.size()) >= n &&
             prm.atom_orb_range.size() >= 2 * std::int64_t{n},
         "QM Ewald potentials hold every QM slot");
    for (std::int32_t i = 1; i <= n; ++i) {
        const double v = (qm_potential[static_cast<std::size_t>(i - 1)] +
                          mm_potential[static_cast<std::size_t>(i - 1)]) *
                         ev_per_e2_a;
        for (std::int64_t mu = prm.atom_orb_range(2 * i - 1); mu <= prm.atom_orb_range(2 * i);
             ++mu) {
            // Index of the diagonal element in the packed triangle, from 1-based mu to 0-based
            // storage: orbital 3 is at 3 x 4 / 2 - 1 = 5.
            const auto d = static_cast<std::size_t>(mu * (mu + 1) / 2 - 1);
            need(d < fock.size(), "the Fock matrix holds every orbital");
            fock[d] -= v;
        }
    }
}

// Supplies the half of the electron-MM energy that 1/2 sum P (H + F) misses, because the MM
// potential is put into F but not into H. The QM image part needs no such term: it is proportional
// to the charges themselves, so one half is right for it.
void qm_ewald_correct_ee(double& eelect, std::span<const double> mm_potential,
                         std::span<const double> density) {
    const auto& prm = qmmm_module::qm2_params;
    const std::int32_t n = qmmm_module::qmmm_struct.nquant_plus_nlink;
    if (n <= 0)
        return;
    need(static_cast<std::int64_t>(mm_potential.size()) >= n &&
             prm.atom_orb_range.size() >= 2 * std::int64_t{n},
         "QM Ewald potentials hold every QM slot");
    double s = 0;
    for (std::int32_t i = 1; i <= n; ++i) {
        const double v = mm_potential[static_cast<std::size_t>(i - 1)] * ev_per_e2_a;
        for (std::int64_t mu = prm.atom_orb_range(2 * i - 1); mu <= prm.atom_orb_range(2 * i);
             ++mu) {
            const auto d = static_cast<std::size_t>(mu * (mu + 1) / 2 - 1);
            need(d < density.size(), "the density matrix holds every orbital");
            s -= density[d] * v;
        }
    }
    // Two electrons in a potential of 1 eV have an energy of -2 eV; F accounts for -1 and this
    // line for the other -1.
    eelect += 0.5 * s;
}

// The counterpart of the electronic terms for the cores. Together they give each slot's net charge
// times (MM potential + half the QM image potential). Needs both potentials filled beforehand, and
// returns zeros for an empty region.
void qm_ewald_core(double& core_energy, std::span<const double> core_charges,
                   std::span<const double> mm_potential, std::span<const double> qm_potential,
                   std::span<const double> scf_mchg, std::span<const double> mm_coulomb_potential) {
    auto& rs = qmmm_module::qmmm_struct;
    const std::int32_t n = rs.nquant_plus_nlink;
    core_energy = 0;
    rs.ewald_charge_energy = 0;
    if (n <= 0)
        return;
    const auto un = static_cast<std::size_t>(n);
    need(core_charges.size() >= un && mm_potential.size() >= un && qm_potential.size() >= un &&
             scf_mchg.size() >= un && mm_coulomb_potential.size() >= un,
         "QM Ewald energy arrays hold every QM slot");
    double core = 0, charge = 0;
    for (std::size_t i = 0; i < un; ++i) {
        // The image potential is halved because the QM charges create it themselves and each pair
        // would otherwise count twice; the MM potential is external and counts in full.
        core += core_charges[i] * (mm_potential[i] + 0.5 * qm_potential[i]);
        // Energy of the Mulliken charges in the plain Coulomb potential of the listed atoms. It is
        // kept apart in qmmm_struct and is not part of core_energy.
        charge += scf_mchg[i] * mm_coulomb_potential[i];
    }
    core_energy = core * ev_per_e2_a;
    rs.ewald_charge_energy = charge * ev_per_e2_a;
}

// Adds energy gradients, not forces, to what the arrays already hold. mm_gradient follows the
// order of the pair list, while e.mm_recip_grad follows atom numbers, so the two cannot be added
// element by element. The tables and scf_mchg must belong to the same positions.
void qm_ewald_get_forces(std::span<const double> pair_mm_xyzq, std::span<const double> qm_positions,
                         std::int32_t natom, std::span<const double> scf_mchg, bool rij_incore,
                         std::span<double> qm_gradient, std::span<double> mm_gradient,
                         std::span<const double> k_grad_prefac,
                         std::span<const double> mm_charges) {
    auto& e = qmmm_module::qmewald;
    const auto& rs = qmmm_module::qmmm_struct;
    const bool pme = qmmm_module::qmmm_nml.qm_pme != 0;
    const std::int32_t n = rs.nquant_plus_nlink;
    const std::int32_t np = rs.qm_mm_pair_count;
    const std::int32_t nk = qmmm_module::qmmm_mpi.kvec_count;
    const auto un = static_cast<std::size_t>(std::max(n, 0));
    need(n >= 0 && np >= 0 && scf_mchg.size() >= un && qm_positions.size() >= 3 * un &&
             qm_gradient.size() >= 3 * un &&
             static_cast<std::int64_t>(pair_mm_xyzq.size()) >= 4 * std::int64_t{np} &&
             static_cast<std::int64_t>(mm_gradient.size()) >= 3 * std::int64_t{np} &&
             static_cast<std::int64_t>(k_grad_prefac.size()) >= 3 * std::int64_t{nk} &&
             e.qm_ktable.size() >= 6 * std::int64_t{n} * nk,
         "QM Ewald gradient arrays hold every QM slot, pair and k vector");
    const auto range = qm_atom_range(n);
    std::span<const double> rij;
    if (rij_incore) {
        const auto& store = qmmm_module::qm2_rij_eqns.qmmmrijdata;
        rij = {store.data(), static_cast<std::size_t>(store.size())};
        need(static_cast<std::int64_t>(rij.size()) >=
                 std::int64_t{rij_rows} * (range.last - range.first + 1) * np,
             "the pair store holds every QM slot and pair");
    }
    // 1. Real-space QM-MM: the erf part the pair list's plain Coulomb terms leave out.
    const double kappa1 = real_space_kappa();
    for (int i = range.first; i <= range.last; ++i) {
        const double* ri = qm_positions.data() + 3 * (i - 1);
        const double qi = scf_mchg[static_cast<std::size_t>(i - 1)] * kcal_per_e2_a;
        double* gi = qm_gradient.data() + 3 * (i - 1);
        for (std::int32_t j = 0; j < np; ++j) {
            const double* m = pair_mm_xyzq.data() + 4 * j;
            const double d[3] = {ri[0] - m[0], ri[1] - m[1], ri[2] - m[2]};
            double r, rinv;
            pair_distance(rij_incore, rij, (i - range.first) * std::int64_t{np} + j, d, r, rinv);
            const double f = erf_pair(kappa1, r, rinv).grad * qi * m[3];
            double* gj = mm_gradient.data() + 3 * j;
            for (int c = 0; c < 3; ++c) {
                // Equal and opposite parts for the two partners, so this term adds no net force.
                gi[c] += f * d[c];
                gj[c] -= f * d[c];
            }
        }
    }
    // 2. Real-space QM-QM, every pair once.
    for (std::int32_t i = 2; i <= n; ++i) {
        const double* ri = qm_positions.data() + 3 * (i - 1);
        const double qi = scf_mchg[static_cast<std::size_t>(i - 1)] * kcal_per_e2_a;
        for (std::int32_t j = 1; j < i; ++j) {
            const double* rj = qm_positions.data() + 3 * (j - 1);
            const double d[3] = {ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]};
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Uses e.kappa for the same reason as qm_ewald_qm_pot: the QM-QM reciprocal sum is
            // built with it on both roads.
            const double f =
                erf_pair(e.kappa, r, 1.0 / r).grad * qi * scf_mchg[static_cast<std::size_t>(j - 1)];
            for (int c = 0; c < 3; ++c) {
                qm_gradient[3 * static_cast<std::size_t>(i - 1) + c] += f * d[c];
                qm_gradient[3 * static_cast<std::size_t>(j - 1) + c] -= f * d[c];
            }
        }
    }
    // A task may own no k vectors. The array is still cleared, so that a reader does not pick up
    // the values of an earlier step.
    if (nk <= 0 || n == 0) {
        if (!pme && e.mm_recip_grad.allocated())
            std::fill(e.mm_recip_grad.begin(), e.mm_recip_grad.end(), 0.0);
        return;
    }
    // Slot weights -C_F q_i, and C_F q_i as the source charges of the MM side.
    static thread_local std::vector<double> w, cq;
    w.resize(un);
    cq.resize(un);
    for (std::size_t i = 0; i < un; ++i) {
        // The weight is negative because the derivative of a cosine is minus a sine, a sign that
        // k_grad_prefac leaves out.
        cq[i] = kcal_per_e2_a * scf_mchg[i];
        w[i] = -cq[i];
    }
    // 3. Reciprocal QM-MM.
    if (!pme) {
        need(e.ktable.size() >= 6 * std::int64_t{natom} * nk &&
                 static_cast<std::int64_t>(mm_charges.size()) >= natom &&
                 e.mm_recip_grad.size() >= 3 * std::int64_t{natom},
             "QM Ewald tables hold every atom and k vector");
        std::fill(e.mm_recip_grad.begin(), e.mm_recip_grad.end(), 0.0);
        // All atoms act as sources and the QM slots receive. This block is skipped with qm_pme, so
        // on that road neither side of the reciprocal QM-MM gradient is added here.
        recip_gradient({nk, natom, e.ktable.data(), mm_charges.data(), n, e.qm_ktable.data()},
                       k_grad_prefac.data(), w.data(), qm_gradient.data());
        // The MM atoms' side: sin(u_j - u_i) = -sin(u_i - u_j), so the weight is -q_j.
        static thread_local std::vector<double> wm;
        wm.resize(static_cast<std::size_t>(natom));
        for (std::int32_t j = 0; j < natom; ++j)
            wm[static_cast<std::size_t>(j)] = -mm_charges[static_cast<std::size_t>(j)];
        // The roles are swapped. The unit factor is already in the source charges cq, so the
        // weights are bare charges; putting it in both would apply it twice.
        recip_gradient({nk, n, e.qm_ktable.data(), cq.data(), natom, e.ktable.data()},
                       k_grad_prefac.data(), wm.data(), e.mm_recip_grad.data());
    }
    // 4. Reciprocal QM-QM, through the same pattern sums (the pair (i, i) adds sin 0 = 0).
    recip_gradient({nk, n, e.qm_ktable.data(), scf_mchg.data(), n, e.qm_ktable.data()},
                   k_grad_prefac.data(), w.data(), qm_gradient.data());
}

} // namespace kestro::qm_ewald
