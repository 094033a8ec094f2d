// Conjugate gradients preconditioned by a modified incomplete Cholesky factor of a seven-point
// system, with the preconditioned operator applied in Eisenstat's form: one forward and one
// backward sweep per iteration and no product with the matrix itself. Factor, scaling and split
// are done in place on the arrays handed in; the linear ICCG and the inner solve of the Newton
// solver run the same stages and differ only in their stop rule.
//
// Every array points at grid point 1 (index 0 here). The couplings, rd, pv, tv and zv have one
// guard plane of P entries below and above the grid, bv one below it, ad one above it; the
// couplings are zero in the guard planes and through the upper faces, pv, tv and zv are zero in
// their guard planes and ad in its upper one.
#pragma once

#include <cmath>
#include <cstdint>

namespace kestro::pb_miccg {

struct Arrays {
    double *ad, *am1, *am2, *am3, *rd, *bv, *tv, *zv, *pv;
};

struct Grid {
    std::int64_t N, xm, P;
};

// Reciprocal pivots into rd; f weighs the dropped fill-in. Returns the first grid point (from 0)
// whose pivot is not positive and finite, or -1.
inline std::int64_t factor(const Arrays& a, Grid g, double f) {
    const std::int64_t N = g.N, xm = g.xm, P = g.P;
    for (std::int64_t n = 0; n < N; ++n) {
        const double c1 = a.am1[n - 1], c2 = a.am2[n - xm], c3 = a.am3[n - P];
        const double d = a.ad[n] - a.rd[n - 1] * c1 * (c1 + f * a.am2[n - 1] + f * a.am3[n - 1]) -
                         a.rd[n - xm] * c2 * (c2 + f * a.am1[n - xm] + f * a.am3[n - xm]) -
                         a.rd[n - P] * c3 * (c3 + f * a.am1[n - P] + f * a.am2[n - P]);
        if (!(d > 0) || !std::isfinite(d))
            return n;
        a.rd[n] = 1.0 / d;
    }
    return -1;
}

// Symmetric scaling by the pivots (rd becomes 1/sqrt(d)) and the split form c = (I - L)^-1
// D^-1/2 b in bv. Returns the L1 norm of c.
inline double scale_and_split(const Arrays& a, Grid g) {
    const std::int64_t N = g.N, xm = g.xm, P = g.P;
    for (std::int64_t n = 0; n < N; ++n) {
        a.ad[n] *= a.rd[n];
        a.rd[n] = std::sqrt(a.rd[n]);
        a.bv[n] *= a.rd[n];
        a.am1[n - 1] = a.rd[n - 1] * a.am1[n - 1] * a.rd[n];
        a.am2[n - xm] = a.rd[n - xm] * a.am2[n - xm] * a.rd[n];
        a.am3[n - P] = a.rd[n - P] * a.am3[n - P] * a.rd[n];
    }
    double cnorm = 0;
    for (std::int64_t n = 0; n < N; ++n) {
        a.ad[n] -= 2.0;
        a.bv[n] +=
            a.am1[n - 1] * a.bv[n - 1] + a.am2[n - xm] * a.bv[n - xm] + a.am3[n - P] * a.bv[n - P];
        cnorm += std::abs(a.bv[n]);
    }
    return cnorm;
}

// tv(n) = v(n) + the upward couplings times tv above n, for n from the top down.
inline void backward_sweep(const Arrays& a, Grid g, const double* v) {
    for (std::int64_t n = g.N - 1; n >= 0; --n)
        a.tv[n] = v[n] + a.am1[n] * a.tv[n + 1] + a.am2[n] * a.tv[n + g.xm] + a.am3[n] * a.tv[n + g.P];
}

// The residual of the transformed system at the start x in bv and the first search direction;
// returns its square sum.
inline double start(const Arrays& a, Grid g, const double* x) {
    const std::int64_t N = g.N, xm = g.xm, P = g.P;
    backward_sweep(a, g, x);
    for (std::int64_t n = 0; n < N; ++n)
        a.zv[n] = x[n] + a.ad[n] * a.tv[n] + a.am1[n - 1] * a.zv[n - 1] +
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
    return rho;
}

// Iterates from start()'s state, counting in itn. After each update done(itn, norm) decides the
// stop, norm being the L1 norm of the transformed residual left in bv. Returns false when the
// curvature p.B.p of an iteration is not positive and finite (itn then counts the iterations
// done before it).
template <class Done>
bool iterate(const Arrays& a, Grid g, double* x, double rho, std::int32_t& itn, Done&& done) {
    const std::int64_t N = g.N, xm = g.xm, P = g.P;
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
                return false;
            alpha = rho / pz;
        }
        ++itn;
        double norm = 0, rho_new = 0;
        for (std::int64_t n = 0; n < N; ++n) {
            x[n] += alpha * a.pv[n];
            a.bv[n] -= alpha * a.zv[n];
            norm += std::abs(a.bv[n]);
            rho_new += a.bv[n] * a.bv[n];
        }
        if (done(itn, norm))
            return true;
        const double beta = rho_new / rho;
        rho = rho_new;
        for (std::int64_t n = N - 1; n >= 0; --n) {
            a.pv[n] = a.bv[n] + beta * a.pv[n];
            a.tv[n] =
                a.pv[n] + a.am1[n] * a.tv[n + 1] + a.am2[n] * a.tv[n + xm] + a.am3[n] * a.tv[n + P];
        }
    }
}

// The solution of the untransformed system, D^-1/2 (I - L^T)^-1 x, into out.
inline void result(const Arrays& a, Grid g, const double* x, double* out) {
    backward_sweep(a, g, x);
    for (std::int64_t n = 0; n < g.N; ++n)
        out[n] = a.rd[n] * a.tv[n];
}

} // namespace kestro::pb_miccg
