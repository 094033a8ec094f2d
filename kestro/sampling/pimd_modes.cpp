/*
 * Builds the matrices that take a ring of beads to its normal modes and back, and applies them to
 * positions, velocities and forces. transformation_matrix must run first, as the transforms stop
 * when the matrices do not fit nbead. In the LES build trans_part works on the copies in the
 * caller's array; otherwise trans_full combines the blocks of xall into the one bead or mode of
 * this process. The centroid rescaling at the end acts on the process that holds bead 1.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/methods/method_options.h"
#include "kestro/sampling/pimd.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro {

namespace {

namespace pv = pimd_vars;
namespace fpv = full_pimd_vars;
namespace cv = cmd_vars;

// Sized to n, keeping an allocation of that size.
void ensure(Allocatable<double>& a, std::int64_t n) {
    if (a.allocated() && a.size() == n)
        return;
    a.release();
    if (!a.allocate(n))
        fatal_line(" transformation_matrix: could not allocate " + std::to_string(n) + " reals");
}

std::int64_t bead_values() {
    const std::int64_t n3 = 3 * std::int64_t{pv::natomcl};
    if (pv::nbead < 1 || fpv::mybeadid < 1 || fpv::mybeadid > pv::nbead || !fpv::xall.allocated() ||
        fpv::xall.size() != n3 * pv::nbead)
        fatal_line(" trans_full: the bead array xall does not hold " + std::to_string(pv::nbead) +
                   " beads of " + std::to_string(pv::natomcl) + " atoms for bead " +
                   std::to_string(fpv::mybeadid));
    return n3;
}

void check_matrix(const Allocatable<double>& m) {
    if (!m.allocated() || m.size() != std::int64_t{pv::nbead} * pv::nbead)
        fatal_line(" trans_full: the normal-mode matrices are not built for " +
                   std::to_string(pv::nbead) + " beads");
}

// Through the scratch array, so that `q` may itself have been gathered into xall.
void through_tempbuf(double* q, const Allocatable<double>& m) {
    if constexpr (build::les) {
        // Every bead is a copy held here, so nothing is gathered.
        const std::int64_t n3 = 3 * std::int64_t{memory_module::memory.natom};
        ensure(pv::tempbuf, n3);
        trans_part(q, pv::tempbuf.data(), m.data());
        std::copy(pv::tempbuf.data(), pv::tempbuf.data() + n3, q);
        return;
    }
    // Here q is output only. trans_full reads xall, so the caller must have put the quantity to be
    // transformed there beforehand.
    const std::int64_t n3 = bead_values();
    ensure(pv::tempbuf, n3);
    trans_full(pv::tempbuf.data(), m.data());
    std::copy(pv::tempbuf.data(), pv::tempbuf.data() + n3, q);
}

// Beads from modes: in the LES build every copy is here; otherwise this process's modes are
// gathered with the other beads' first.
void modes_to_beads(const double* in, double* out) {
    check_matrix(cv::nmode_to_cart);
    if constexpr (build::les) {
        trans_part(in, out, cv::nmode_to_cart.data());
        return;
    }
    // This overwrites the bead's own block of xall, which afterwards holds a mode and no longer a
    // position.
    fpv::gather(in);
    trans_full(out, cv::nmode_to_cart.data());
}

} // namespace

void transformation_matrix(std::int32_t nbead) {
    const std::int32_t p = nbead;
    if (p < 2 || p % 2 != 0)
        fatal_line(
            " transformation_matrix: the ring-polymer normal modes need an even number of beads; "
            "nbead = " +
            std::to_string(p));
    const std::int64_t pp = std::int64_t{p} * p;
    for (auto* m : {&cv::nmode_to_cart, &cv::cart_to_nmode, &cv::fcart_to_fnmode})
        ensure(*m, pp);
    ensure(cv::lambda_nmode, p);
    cv::omega_nmode.assign(static_cast<std::size_t>(p), 0.0);
    const View2<double> c(cv::nmode_to_cart.data(), p, p);
    const View2<double> inv(cv::cart_to_nmode.data(), p, p);
    const View2<double> fc(cv::fcart_to_fnmode.data(), p, p);
    const double root2 = std::numbers::sqrt2, two_pi = 2.0 * std::numbers::pi;
    for (std::int32_t k = 1; k <= p; ++k) {
        // Column 1 is the centroid, column p the alternating mode, and the columns between are
        // cosine and sine pairs. For p = 4 the row k = 2 is 1, 0, -1.414, -1. With p = 2 there are
        // no pairs.
        c(k, 1) = 1.0;
        c(k, p) = k % 2 == 1 ? 1.0 : -1.0;
        for (std::int32_t j = 1; j <= p / 2 - 1; ++j) {
            const double a = two_pi * (k - 1) * j / p;
            c(k, 2 * j) = root2 * std::cos(a);
            c(k, 2 * j + 1) = -root2 * std::sin(a);
        }
    }
    for (std::int32_t m = 1; m <= p; ++m)
        for (std::int32_t k = 1; k <= p; ++k) {
            // The columns of C are orthogonal with squared length p, so the inverse is the
            // transpose divided by p. Forces take the plain transpose by the chain rule, which
            // makes the centroid force the sum of the bead forces.
            inv(m, k) = c(k, m) / p;
            fc(m, k) = c(k, m);
        }
    auto& lambda = cv::lambda_nmode;
    lambda(1) = 0.0;
    // Both modes of a pair share one eigenvalue. For p = 4 the values are 0, 8, 8, 16; the last is
    // the same formula at j = p / 2.
    for (std::int32_t j = 1; j <= p / 2 - 1; ++j)
        lambda(2 * j) = lambda(2 * j + 1) = 2.0 * p * (1.0 - std::cos(two_pi * j / p));
    lambda(p) = 4.0 * p;
    const double kt = pimd_boltzmann * run_options::mdr.temp0;
    const double w1 = std::sqrt(static_cast<double>(p)) * kt / pimd_hbar;
    const double adiab = cv::adiab_param;
    cv::omega_nmode[0] = w1;
    // An adiab_param of 0.5 doubles the frequency of every mode but the centroid. This matches the
    // mode masses in pimd_init, which shrink with its square.
    for (std::int32_t m = 2; m <= p; ++m)
        cv::omega_nmode[static_cast<std::size_t>(m - 1)] = adiab < 1.0 ? w1 / adiab : w1;
}

void trans_full(double* out, const double* m) {
    const std::int64_t n3 = bead_values();
    const std::int32_t p = pv::nbead, b = fpv::mybeadid;
    std::fill(out, out + n3, 0.0);
    for (std::int32_t i = 1; i <= p; ++i) {
        // The matrix is stored by columns, so this is row b of column i. out must lie outside
        // xall, since it is cleared before the blocks are read.
        const double w = m[(i - 1) * std::int64_t{p} + (b - 1)];
        const double* src = fpv::xall.data() + (i - 1) * n3;
        for (std::int64_t k = 0; k < n3; ++k)
            out[k] += w * src[k];
    }
}

void trans_pos_cart_to_nmode(double* x) {
    check_matrix(cv::cart_to_nmode);
    through_tempbuf(x, cv::cart_to_nmode);
}

void trans_pos_nmode_to_cart(const double* in, double* out) {
    modes_to_beads(in, out);
}

void trans_frc_cart_to_nmode(double* f) {
    check_matrix(cv::fcart_to_fnmode);
    through_tempbuf(f, cv::fcart_to_fnmode);
}

void trans_vel_nmode_to_cart(const double* in, double* out) {
    modes_to_beads(in, out);
}

void trans_vel_from_cart_to_nmode(double* v) {
    check_matrix(cv::cart_to_nmode);
    through_tempbuf(v, cv::cart_to_nmode);
}

void full_scale_vel_centroid(double* v, const double* amass, std::int32_t istart,
                             std::int32_t iend) {
    if (fpv::mybeadid != 1)
        return;
    const std::int32_t n = pv::natomcl;
    if (istart < 1 || iend > n || istart > iend)
        fatal_line(" full_scale_vel_centroid: atom range " + std::to_string(istart) + " to " +
                   std::to_string(iend) + " is not within 1 to " + std::to_string(n));
    double p[3] = {0, 0, 0};
    for (std::int32_t j = istart; j <= iend; ++j)
        for (int c = 0; c < 3; ++c)
            p[c] += amass[j - 1] * v[3 * (j - 1) + c];
    double k = 0;
    for (std::int32_t i = istart; i <= iend; ++i)
        for (int c = 0; c < 3; ++c) {
            double& vi = v[3 * (i - 1) + c];
            // Each atom gives up the share p / n of the momentum. Two atoms of mass 2 and 1 with
            // velocities 3 and 0 carry 6, lose 3 each and end at 1.5 and -3, which sums to zero. k
            // is taken after the subtraction.
            vi -= p[c] / (n * amass[i - 1]);
            k += amass[i - 1] * vi * vi;
        }
    // No kinetic energy left: no factor can reach temp0, and the velocities stay.
    if (!(k > 0.0))
        return;
    // The temperature counts 3 n degrees of freedom, with no deduction for the removed momentum.
    // At 75 K with temp0 = 300 the factor is 2.
    const double s = std::sqrt(run_options::mdr.temp0 / (k / 3.0 / pimd_boltzmann / n));
    for (std::int32_t i = istart; i <= iend; ++i)
        for (int c = 0; c < 3; ++c)
            v[3 * (i - 1) + c] *= s;
}

} // namespace kestro
