// Conjugate gradients preconditioned by a modified incomplete Cholesky factor, with the
// preconditioned operator applied in Eisenstat's form: one forward and one backward sweep per
// iteration and no product with the matrix itself. Factor, scaling and split are done in place
// on the assembled arrays.
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_lsolver.h"

namespace kestro::pb_lsolver {

namespace {

[[noreturn]] void bomb(const std::string& what) {
    fatal_line(" PB Bomb in pb_iccg(): " + what + " on level " + std::to_string(l_level));
}

std::string point_name(std::int64_t n) {
    const std::int64_t i = n % l_xm + 1, j = (n / l_xm) % l_ym + 1, k = n / l_xmym + 1;
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// The arrays from grid point 1 (index 0 here); the guard planes lie at negative indices and
// from N on.
struct Iccg_arrays {
    double *ad, *am1, *am2, *am3, *rd, *bv, *tv, *zv, *pv;
};

// tv(n) = v(n) + the upward couplings times tv above n, for n from the top down.
inline void backward_sweep(const Iccg_arrays& a, const double* v, std::int64_t N, std::int64_t xm,
                           std::int64_t P) {
    for (std::int64_t n = N - 1; n >= 0; --n)
        a.tv[n] = v[n] + a.am1[n] * a.tv[n + 1] + a.am2[n] * a.tv[n + xm] + a.am3[n] * a.tv[n + P];
}

} // namespace

void pb_iccg(std::span<double> phi, std::span<double> xs_block) {
    const std::int64_t N = l_xmymzm, P = l_xmym, xm = l_xm;
    const Iccg_arrays a{l_ad.at(1), l_am1.at(1), l_am2.at(1), l_am3.at(1), l_rd.at(1),
                        l_bv.at(1), l_tv.at(1),  l_zv.at(1),  l_pv.at(1)};
    double* const xs = xs_block.data() + P;
    const double f = l_fmiccg;

    // Modified incomplete Cholesky pivots, as reciprocals.
    for (std::int64_t n = 0; n < N; ++n) {
        const double c1 = a.am1[n - 1], c2 = a.am2[n - xm], c3 = a.am3[n - P];
        const double d = a.ad[n] - a.rd[n - 1] * c1 * (c1 + f * a.am2[n - 1] + f * a.am3[n - 1]) -
                         a.rd[n - xm] * c2 * (c2 + f * a.am1[n - xm] + f * a.am3[n - xm]) -
                         a.rd[n - P] * c3 * (c3 + f * a.am1[n - P] + f * a.am2[n - P]);
        if (!(d > 0) || !std::isfinite(d))
            bomb("non-positive pivot at grid point " + point_name(n));
        a.rd[n] = 1.0 / d;
    }
    // Symmetric scaling by the pivots; rd becomes 1/sqrt(d).
    for (std::int64_t n = 0; n < N; ++n) {
        a.ad[n] *= a.rd[n];
        a.rd[n] = std::sqrt(a.rd[n]);
        a.bv[n] *= a.rd[n];
        a.am1[n - 1] = a.rd[n - 1] * a.am1[n - 1] * a.rd[n];
        a.am2[n - xm] = a.rd[n - xm] * a.am2[n - xm] * a.rd[n];
        a.am3[n - P] = a.rd[n - P] * a.am3[n - P] * a.rd[n];
    }
    // Split form: c = (I - L)^-1 D^-1/2 b.
    double inorm = 0;
    for (std::int64_t n = 0; n < N; ++n) {
        a.ad[n] -= 2.0;
        a.bv[n] +=
            a.am1[n - 1] * a.bv[n - 1] + a.am2[n - xm] * a.bv[n - xm] + a.am3[n - P] * a.bv[n - P];
        inorm += std::abs(a.bv[n]);
    }
    l_inorm = inorm;
    l_itn = 0;
    if (!std::isfinite(inorm))
        bomb("right-hand side norm is not finite");
    if (inorm == 0) {
        // No charge and no boundary value: the potential is zero.
        for (std::int64_t n = 0; n < N; ++n)
            phi[static_cast<std::size_t>(n)] = xs[n] = 0;
        l_norm = 0;
        return;
    }
    // Residual of the start and the first search direction.
    backward_sweep(a, xs, N, xm, P);
    for (std::int64_t n = 0; n < N; ++n)
        a.zv[n] = xs[n] + a.ad[n] * a.tv[n] + a.am1[n - 1] * a.zv[n - 1] +
                  a.am2[n - xm] * a.zv[n - xm] + a.am3[n - P] * a.zv[n - P];
    double rho = 0;
    for (std::int64_t n = N - 1; n >= 0; --n) {
        a.zv[n] += a.tv[n];
        a.bv[n] -= a.zv[n];
        rho += a.bv[n] * a.bv[n];
        a.pv[n] = a.bv[n];
        a.tv[n] =
            a.pv[n] + a.am1[n] * a.tv[n + 1] + a.am2[n] * a.tv[n + xm] + a.am3[n] * a.tv[n + P];
    }

    for (;;) {
        // zv = B pv, completed one plane behind the forward sweep, and pv.B.pv.
        double pz = 0;
        for (std::int64_t n = 0; n < P; ++n)
            a.zv[n] = a.pv[n] + a.ad[n] * a.tv[n] + a.am1[n - 1] * a.zv[n - 1] +
                      a.am2[n - xm] * a.zv[n - xm] + a.am3[n - P] * a.zv[n - P];
        for (std::int64_t n = P; n < N + P; ++n) {
            a.zv[n] = a.pv[n] + a.ad[n] * a.tv[n] + a.am1[n - 1] * a.zv[n - 1] +
                      a.am2[n - xm] * a.zv[n - xm] + a.am3[n - P] * a.zv[n - P];
            const std::int64_t j = n - P;
            a.zv[j] += a.tv[j];
            pz += a.zv[j] * a.pv[j];
        }
        double alpha = 0;
        if (rho > 0) {
            if (!(pz > 0) || !std::isfinite(pz))
                bomb("non-positive curvature at iteration " + std::to_string(l_itn + 1));
            alpha = rho / pz;
        }
        ++l_itn;
        double norm = 0, rho_new = 0;
        for (std::int64_t n = 0; n < N; ++n) {
            xs[n] += alpha * a.pv[n];
            a.bv[n] -= alpha * a.zv[n];
            norm += std::abs(a.bv[n]);
            rho_new += a.bv[n] * a.bv[n];
        }
        l_norm = norm;
        if (!std::isfinite(norm))
            bomb("residual norm is not finite at iteration " + std::to_string(l_itn));
        if (l_itn >= l_maxitn || norm <= l_accept * l_inorm)
            break;
        const double beta = rho_new / rho;
        rho = rho_new;
        for (std::int64_t n = N - 1; n >= 0; --n) {
            a.pv[n] = a.bv[n] + beta * a.pv[n];
            a.tv[n] =
                a.pv[n] + a.am1[n] * a.tv[n + 1] + a.am2[n] * a.tv[n + xm] + a.am3[n] * a.tv[n + P];
        }
    }
    if (l_itn >= l_maxitn)
        units::write_line(6, " SOLVIX Warning in pb_iccg(): maxitn exceeded!");

    backward_sweep(a, xs, N, xm, P);
    for (std::int64_t n = 0; n < N; ++n)
        phi[static_cast<std::size_t>(n)] = a.rd[n] * a.tv[n];
}

} // namespace kestro::pb_lsolver
