/*
 * Builds the QM and QM-MM gradients from what the energy run left in the shared module records:
 * orbitals, occupations, shifts and charges. qm2_dftb_get_qm_forces runs on the master only, lets
 * each energy term add to one array, and converts the units once at the end. The band-structure
 * term comes from numerical differences of pair blocks, while the charge term first fills a table
 * of kernel derivatives and then contracts it with the charges. qm2_dftb_get_qmmm_forces is
 * separate and works directly in kcal/mol and angstrom. Orbitals, shifts and charges must
 * therefore belong to the geometry passed in.
 */
#include "xjq/qm2_dftb_gradients.h"

#include <cmath>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "xjq/qm2_dftb_dispersion.h"
#include "xjq/qm2_dftb_gamma.h"
#include "xjq/qm2_dftb_repulsive.h"
#include "xjq/qm2_dftb_slater_koster.h"

namespace kestro::qm2_dftb_gradients {

namespace {

namespace m = qm2_dftb_module;

constexpr double bohr_per_angstrom = 1.8897259885789233;
constexpr double angstrom_per_bohr = 0.529177249;
constexpr double kcal_per_hartree = 627.48981;
constexpr double displacement = 5.29177249e-6; // A, 1e-5 bohr
// Twice the central-difference factor: the two displaced points lie 2e-5 bohr apart, which alone
// gives 5e4. The doubling counts the mirrored block (i, j) along with (j, i), so it must change
// together with displacement.
constexpr double inverse_step = 99999.99999999999;

void need(bool ok, const char* what) {
    if (!ok)
        aass(what, "qm2_dftb_gradients", __LINE__);
}

// A negative size is clamped to zero, since the cast to size_t would otherwise turn it into a huge
// span.
template <class T> std::span<T> whole(Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}
template <class T> std::span<const T> whole(const Allocatable<T>& a) {
    return {a.data(), static_cast<std::size_t>(std::max<std::int64_t>(a.size(), 0))};
}

} // namespace

// For every atom i and direction the blocks with each other atom j are rebuilt at two displaced
// positions. Their differences are contracted with P for the Hamiltonian and shift parts and with
// W for the overlap part. Both ordered pairs are visited because each visit only adds to the
// gradient of atom i.
void dftb_hzero_grad(bool dftb3, std::int32_t n, std::span<const std::int32_t> /*izp*/,
                     std::span<double> coords, std::span<double> grad) {
    auto& k = m::ks_struct;
    const std::int32_t nd = m::ndim, md = m::mdim;
    const auto un = static_cast<std::size_t>(n), und = static_cast<std::size_t>(nd);
    need(n >= 1 && coords.size() >= 3 * un && grad.size() >= 3 * un && nd <= md &&
             k.evec.size() >= std::int64_t{md} * nd,
         "dftb_hzero_grad arrays hold the region");
    // P = C occ C^T and W = C (occ ev) C^T over all orbitals.
    std::vector<double> p(und * und), w(und * und), scaled(und * und);
    const double one = 1, zero = 0;
    for (std::size_t l = 0; l < und; ++l)
        for (std::size_t mu = 0; mu < und; ++mu)
            scaled[mu + l * und] =
                k.evec.data()[mu + l * static_cast<std::size_t>(md)] * k.occ.data()[l];
    dgemm_("N", "T", &nd, &nd, &nd, &one, scaled.data(), &nd, k.evec.data(), &md, &zero, p.data(),
           &nd, 1, 1);
    // The columns already carry the occupations from the first pass, so multiplying by the orbital
    // energies gives occ times ev. This has to wait until P has been formed.
    for (std::size_t l = 0; l < und; ++l)
        for (std::size_t mu = 0; mu < und; ++mu)
            scaled[mu + l * und] *= k.ev.data()[l];
    dgemm_("N", "T", &nd, &nd, &nd, &one, scaled.data(), &nd, k.evec.data(), &md, &zero, w.data(),
           &nd, 1, 1);
    const double* shift = k.shift.data();
    const double* s3a = dftb3 ? k.shift3_a.data() : nullptr;
    const double* s3b = dftb3 ? k.shift3_b.data() : nullptr;
    double* hp = k.hblock.data();
    double* sp = k.sblock.data();
    double* hm = k.hblock_d.data();
    double* sm = k.sblock_d.data();
    for (std::int32_t i = 1; i <= n; ++i) {
        // orb_ind holds zero-based offsets, so entry n + 1 must exist to give the orbital count of
        // the last atom.
        const std::int32_t oi = k.orb_ind(i), ni = k.orb_ind(i + 1) - oi;
        for (std::int32_t j = 1; j <= n; ++j) {
            if (j == i)
                continue;
            const std::int32_t oj = k.orb_ind(j), nj = k.orb_ind(j + 1) - oj;
            // The potential that multiplies the overlap derivative is the mean of the two atomic
            // shifts: 0.2 and 0.4 give 0.3. It is held fixed during the displacement, because the
            // response of the charges is covered by the charge term.
            double e = (shift[i - 1] + shift[j - 1]) / 2;
            // The third-order part is one third of the mean of 2 * shift3_a + shift3_b over the
            // two atoms, hence the factor 1/6.
            if (dftb3)
                e += (2 * s3a[j - 1] + s3b[j - 1] + 2 * s3a[i - 1] + s3b[i - 1]) *
                     0.16666666666666666;
            for (int c = 0; c < 3; ++c) {
                double& x = coords[3 * static_cast<std::size_t>(i - 1) + c];
                const double x0 = x;
                x = x0 + displacement;
                qm2_dftb_slater_koster::slkmatrices_a_to_bohrs(j, i, coords, whole(k.hblock),
                                                               whole(k.sblock), 9);
                x = x0 - displacement;
                qm2_dftb_slater_koster::slkmatrices_a_to_bohrs(j, i, coords, whole(k.hblock_d),
                                                               whole(k.sblock_d), 9);
                // The saved value is put back instead of adding the step again, so no rounding
                // error builds up in the coordinates over the pairs.
                x = x0;
                double g = 0;
                for (std::int32_t mu = 0; mu < ni; ++mu)
                    for (std::int32_t nu = 0; nu < nj; ++nu) {
                        // Blocks are stored with a fixed leading dimension of 9, the value passed
                        // to slkmatrices_a_to_bohrs; the orbitals of j run along the rows and
                        // those of i along the columns. With nu = 2 and mu = 1 the element is 11.
                        const std::size_t b = static_cast<std::size_t>(nu + 9 * mu);
                        const double ds = (sp[b] - sm[b]) * inverse_step;
                        const double dh = (hp[b] - hm[b]) * inverse_step;
                        const std::size_t pm = static_cast<std::size_t>(oj + nu) +
                                               static_cast<std::size_t>(oi + mu) * und;
                        g += (dh + e * ds) * p[pm] - ds * w[pm];
                    }
                grad[3 * static_cast<std::size_t>(i - 1) + c] += g;
            }
        }
    }
}

// Entry (i, j) holds the derivative of the kernel with respect to the position of atom j, as d
// points from i to j. The second-order kernel is symmetric, so only j < i is filled; the
// third-order method fills both orders because the uhder value belongs to atom i. Diagonal entries
// are left untouched, and readers must skip them.
void dftb_gammamatrix_deriv(bool dftb3, std::int32_t n, std::int32_t nndim,
                            std::span<const double> coords, std::span<const std::int32_t> izp,
                            std::span<const std::int32_t> is_hydrogen, std::span<const double> uhub,
                            std::span<const double> uhder, double zeta, std::span<double> dg,
                            std::span<double> dg3) {
    const auto un = static_cast<std::size_t>(n), ld = static_cast<std::size_t>(nndim);
    need(n <= nndim && coords.size() >= 3 * un && dg.size() >= 3 * ld * ld &&
             (!dftb3 || dg3.size() >= 3 * ld * ld),
         "dftb_gammamatrix_deriv arrays hold the region");
    const auto at = [&](std::size_t i, std::size_t j) { return 3 * (i + ld * j); };
    for (std::size_t i = 0; i < un; ++i) {
        const auto ti = static_cast<std::size_t>(izp[i] - 1);
        for (std::size_t j = 0; j < (dftb3 ? un : i); ++j) {
            if (j == i)
                continue;
            const auto tj = static_cast<std::size_t>(izp[j] - 1);
            double d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = (coords[3 * j + c] - coords[3 * i + c]) * bohr_per_angstrom;
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (!dftb3) {
                double g = 0;
                // gam121 already includes the factor 1/r, so multiplying by the vector d gives the
                // Cartesian derivative.
                qm2_dftb_gamma::gam121(r, uhub[tj], uhub[ti], g);
                for (int c = 0; c < 3; ++c)
                    dg[at(i, j) + c] = d[c] * g;
                continue;
            }
            const bool h = is_hydrogen[ti] != 0 || is_hydrogen[tj] != 0;
            double dgam = 0, dgam3 = 0;
            qm2_dftb_gamma::gam121_dftb3(r, uhub[ti], uhub[tj], uhder[ti], h, zeta, dgam, dgam3);
            for (int c = 0; c < 3; ++c) {
                // gam121_dftb3 returns plain r-derivatives, so here the division by r is needed to
                // make d a unit vector.
                dg[at(i, j) + c] = dgam * d[c] / r;
                dg3[at(i, j) + c] = dgam3 * d[c] / r;
            }
        }
    }
}

// Contracts the derivative table with the charges to get the force of the charge term on each atom
// i. The table is refilled on every call, so it always matches coords.
void dftb_gammagrad(bool dftb3, std::int32_t n, std::span<const double> coords,
                    std::span<double> grad) {
    auto& k = m::ks_struct;
    const auto& qm = qmmm_module::qm2_struct.scf_mchg;
    const std::int32_t nd = m::nndim;
    need(n <= nd && qm.size() >= n && grad.size() >= 3 * static_cast<std::size_t>(n),
         "dftb_gammagrad arrays hold the region");
    dftb_gammamatrix_deriv(dftb3, n, nd, coords, whole(std::as_const(m::izp_str.izp)),
                           whole(std::as_const(m::mol.is_hydrogen)),
                           whole(std::as_const(m::mcharge.uhub)), whole(std::as_const(m::uhder)),
                           m::zeta, whole(k.dgammat), whole(k.dgammat3));
    const auto ld = static_cast<std::size_t>(nd);
    const double* dg = k.dgammat.data();
    const double* dg3 = dftb3 ? k.dgammat3.data() : nullptr;
    const auto at = [&](std::size_t i, std::size_t j) { return 3 * (i + ld * j); };
    const double* q = qm.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        double s1[3] = {0, 0, 0}, s3[3] = {0, 0, 0};
        for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
            if (j == i)
                continue;
            for (int c = 0; c < 3; ++c) {
                if (!dftb3) {
                    // Only the lower triangle exists here. For j > i the entry is already the
                    // derivative with respect to atom i; for j < i it belongs to atom j and
                    // changes sign. With two atoms the gradients are q0 * q1 * dg(1, 0) and its
                    // negative, so they cancel in the sum.
                    s1[c] += j > i ? q[j] * dg[at(j, i) + c] : -q[j] * dg[at(i, j) + c];
                } else {
                    // Both table entries describe the same pair, so s1 is twice the derivative sum
                    // and is halved when it is added to grad.
                    s1[c] += q[j] * (dg[at(j, i) + c] - dg[at(i, j) + c]);
                    // The pair energy has a part in q[j] squared times q[i] and one in q[i]
                    // squared times q[j]; taking q[i] * q[j] out leaves these two weights. The sum
                    // is cubic in the charges, so its sign depends on their sign convention.
                    s3[c] += q[j] * (q[j] * dg3[at(j, i) + c] - q[i] * dg3[at(i, j) + c]);
                }
            }
        }
        for (int c = 0; c < 3; ++c)
            grad[3 * i + c] += dftb3 ? q[i] / 2 * s1[c] - q[i] / 3 * s3[c] : q[i] * s1[c];
    }
}

void qm2_dftb_get_qm_forces(std::span<double> grad) {
    if (qmmm_module::qmmm_mpi.is_master == 0)
        return;
    const auto& nml = qmmm_module::qmmm_nml;
    const auto& s = qmmm_module::qmmm_struct;
    const std::int32_t n = s.nquant_plus_nlink;
    const auto un = static_cast<std::size_t>(n);
    need(grad.size() >= 3 * un && s.qm_positions.size() >= 3 * std::int64_t{n},
         "qm2_dftb_get_qm_forces gradient holds the region");
    const bool dftb3 = nml.qmtheory.DFTB3 != 0;
    const std::span<const std::int32_t> izp(m::izp_str.izp.data(), un);
    // A private copy, since dftb_hzero_grad moves the coordinates it is given while qm_positions
    // is left as it is.
    std::vector<double> x(s.qm_positions.data(), s.qm_positions.data() + 3 * un);
    if (nml.dftb_disper == 1)
        qm2_dftb_dispersion::dispersion_grad(n, grad);
    qm2_dftb_repulsive::dftb_repulsivegrd(n, izp, x, grad);
    dftb_hzero_grad(dftb3, n, izp, x, grad);
    dftb_gammagrad(dftb3, n, x, grad);
    // One factor of about 1185.8 turns hartree/bohr into kcal/(mol A), so every term has to be
    // added before this loop.
    for (std::size_t k = 0; k < 3 * un; ++k)
        grad[k] = grad[k] * kcal_per_hartree * bohr_per_angstrom;
}

void qm2_dftb_get_qmmm_forces(std::span<double> mm_grad, std::span<double> qm_grad,
                              std::span<double> wx, std::span<double> wy, std::span<double> wz,
                              std::span<double> wr) {
    const auto& s = qmmm_module::qmmm_struct;
    const auto& qm = qmmm_module::qm2_struct.scf_mchg;
    const std::int32_t n = s.nquant_plus_nlink, p = s.qm_mm_pair_count;
    // A negative pair count is taken as zero, which leaves both gradients unchanged.
    const auto un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(std::max(p, 0));
    need(mm_grad.size() >= 3 * up && qm_grad.size() >= 3 * un && wx.size() >= up &&
             wy.size() >= up && wz.size() >= up && wr.size() >= up && qm.size() >= n &&
             s.pair_mm_xyzq.size() >= 4 * std::int64_t{p},
         "qm2_dftb_get_qmmm_forces arrays hold the region and the pairs");
    const double* xyzq = s.pair_mm_xyzq.data();
    for (std::size_t i = 0; i < un; ++i) {
        // The constants combine to about 332.05, the Coulomb factor for charges in electrons and
        // distances in angstrom.
        const double ci = qm.data()[i] * kcal_per_hartree * angstrom_per_bohr;
        const double* xi = s.qm_positions.data() + 3 * i;
        for (std::size_t k = 0; k < up; ++k) {
            wx[k] = xi[0] - xyzq[4 * k];
            wy[k] = xi[1] - xyzq[4 * k + 1];
            wz[k] = xi[2] - xyzq[4 * k + 2];
            // wr holds the squared distance here and is overwritten below by the force factor.
            wr[k] = wx[k] * wx[k] + wy[k] * wy[k] + wz[k] * wz[k];
        }
        double sx = 0, sy = 0, sz = 0;
        for (std::size_t k = 0; k < up; ++k) {
            const double inv = 1 / std::sqrt(wr[k]);
            // Charge product over r cubed. Two unit charges 2 A apart along x give 332.05 / 8 =
            // 41.5, and times the 2 A component 83.0 kcal/(mol A). As wx points from the MM to the
            // QM atom, this is the gradient on the MM charge; the QM atom gets the negative sum.
            // mm_grad is indexed by position in the pair list.
            wr[k] = xyzq[4 * k + 3] * (inv * inv * inv) * ci;
            wx[k] *= wr[k];
            wy[k] *= wr[k];
            wz[k] *= wr[k];
            mm_grad[3 * k] += wx[k];
            mm_grad[3 * k + 1] += wy[k];
            mm_grad[3 * k + 2] += wz[k];
            sx += wx[k];
            sy += wy[k];
            sz += wz[k];
        }
        qm_grad[3 * i] -= sx;
        qm_grad[3 * i + 1] -= sy;
        qm_grad[3 * i + 2] -= sz;
    }
}

} // namespace kestro::qm2_dftb_gradients
