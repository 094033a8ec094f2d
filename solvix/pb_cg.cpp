// Plain conjugate gradients on the seven-point system, and the periodic variant whose face
// couplings wrap around the box. The residual overwrites the right-hand side, so two further
// vectors (search direction, its product) suffice.
#include <cmath>
#include <string>

#include "lib/units.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_lsolver_checks.h"

namespace kestro::pb_lsolver {

namespace {

// Arrays from grid point 1 (index 0 here); couplings and pv have guard planes below 0.
struct Cg_arrays {
    double *ad, *am1, *am2, *am3, *bv, *pv, *zv;
    double *am4 = nullptr, *am5 = nullptr, *am6 = nullptr;
};

Cg_arrays cg_arrays() {
    Cg_arrays a{l_ad.at(1), l_am1.at(1), l_am2.at(1), l_am3.at(1),
                l_bv.at(1), l_pv.at(1),  l_zv.at(1)};
    if (l_bcopt == 10) {
        a.am4 = l_am4.at(1);
        a.am5 = l_am5.at(1);
        a.am6 = l_am6.at(1);
    }
    return a;
}

// Calls f(p, q, c) for each pair across the periodic faces: x faces, then y, then z; p on the
// first plane, q its partner on the last, c the coupling stored at p.
template <class F> void for_each_wrap(const Cg_arrays& a, F&& f) {
    const std::int64_t xm = l_xm, ym = l_ym, zm = l_zm, P = l_xmym, N = l_xmymzm;
    for (std::int64_t j = 0; j < ym; ++j)
        for (std::int64_t k = 0; k < zm; ++k) {
            const std::int64_t p = j * xm + k * P;
            f(p, p + xm - 1, a.am4[p]);
        }
    for (std::int64_t i = 0; i < xm; ++i)
        for (std::int64_t k = 0; k < zm; ++k) {
            const std::int64_t p = i + k * P;
            f(p, p + P - xm, a.am5[p]);
        }
    for (std::int64_t i = 0; i < xm; ++i)
        for (std::int64_t j = 0; j < ym; ++j) {
            const std::int64_t p = i + j * xm;
            f(p, p + N - P, a.am6[p]);
        }
}

// Interior stencil without the wrap terms: (A v)(n) over the linear index.
inline double stencil(const Cg_arrays& a, const double* v, std::int64_t n, std::int64_t xm,
                      std::int64_t P) {
    return a.ad[n] * v[n] - a.am1[n - 1] * v[n - 1] - a.am1[n] * v[n + 1] -
           a.am2[n - xm] * v[n - xm] - a.am2[n] * v[n + xm] - a.am3[n - P] * v[n - P] -
           a.am3[n] * v[n + P];
}

// Removes a net charge from the right-hand side of a periodic system without salt.
void neutralise(double* bv, std::int64_t N) {
    if (l_pbkappa != 0)
        return;
    double s = 0;
    for (std::int64_t n = 0; n < N; ++n)
        s += bv[n];
    const double m = s / static_cast<double>(N);
    if (std::abs(m) > 1e-9) {
        units::write_line(6, " PB Info: System net charge detected and removed for bcopt=10");
        for (std::int64_t n = 0; n < N; ++n)
            bv[n] -= m;
    }
}

void conjugate_gradients(const char* routine, const char* limit_line, std::span<double> phi,
                         std::span<double> xs_block) {
    const std::int64_t N = l_xmymzm, P = l_xmym, xm = l_xm;
    const bool periodic = l_bcopt == 10;
    const Cg_arrays a = cg_arrays();
    double* const xs = xs_block.data() + P;
    if (periodic)
        neutralise(a.bv, N);
    double inorm = 0;
    for (std::int64_t n = 0; n < N; ++n)
        inorm += std::abs(a.bv[n]);
    l_inorm = inorm;
    if (zero_right_hand_side(routine, phi, xs))
        return;

    // Residual of the start, the first search direction. The stencil reads xs through its
    // guard planes, which only zero couplings reach.
    if (periodic)
        for_each_wrap(a, [&](std::int64_t p, std::int64_t q, double c) {
            a.bv[p] += c * xs[q];
            a.bv[q] += c * xs[p];
        });
    double rho = 0;
    for (std::int64_t n = 0; n < N; ++n) {
        a.bv[n] -= stencil(a, xs, n, xm, P);
        rho += a.bv[n] * a.bv[n];
        a.pv[n] = a.bv[n];
    }
    for (;;) {
        if (periodic) {
            for (std::int64_t n = 0; n < N; ++n)
                a.zv[n] = 0;
            for_each_wrap(a, [&](std::int64_t p, std::int64_t q, double c) {
                a.zv[p] -= c * a.pv[q];
                a.zv[q] -= c * a.pv[p];
            });
            for (std::int64_t n = 0; n < N; ++n)
                a.zv[n] += stencil(a, a.pv, n, xm, P);
        } else {
            for (std::int64_t n = 0; n < N; ++n)
                a.zv[n] = stencil(a, a.pv, n, xm, P);
        }
        double pz = 0;
        for (std::int64_t n = 0; n < N; ++n)
            pz += a.zv[n] * a.pv[n];
        ++l_itn;
        double alpha = 0;
        if (rho > 0) {
            if (!(pz > 0) || !std::isfinite(pz))
                solver_bomb(routine,
                            "non-positive curvature at iteration " + std::to_string(l_itn));
            alpha = rho / pz;
        }
        double norm = 0, rho_new = 0;
        for (std::int64_t n = 0; n < N; ++n) {
            xs[n] += alpha * a.pv[n];
            a.bv[n] -= alpha * a.zv[n];
            norm += std::abs(a.bv[n]);
            rho_new += a.bv[n] * a.bv[n];
        }
        l_norm = norm;
        need_finite_norm(routine, norm, "residual norm");
        if (norm <= l_inorm * l_accept || l_itn >= l_maxitn)
            break;
        const double beta = rho_new / rho;
        rho = rho_new;
        for (std::int64_t n = 0; n < N; ++n)
            a.pv[n] = a.bv[n] + beta * a.pv[n];
    }
    // At the limit the last iterate is still the best estimate there is: return it.
    if (l_itn >= l_maxitn)
        units::write_line(6, limit_line);
    double shift = 0;
    if (periodic && l_pbkappa == 0) {
        for (std::int64_t n = 0; n < N; ++n)
            shift += xs[n];
        shift /= static_cast<double>(N);
    }
    for (std::int64_t n = 0; n < N; ++n)
        phi[static_cast<std::size_t>(n)] = xs[n] - shift;
}

} // namespace

void pb_cg(std::span<double> phi, std::span<double> xs) {
    conjugate_gradients("pb_cg", "SOLVIX WARNING: CG l_maxitn exceeded!", phi, xs);
}

void pb_pcg(std::span<double> phi, std::span<double> xs) {
    conjugate_gradients("pb_pcg", "SOLVIX WARNING: CG maxitn exceeded!", phi, xs);
}

} // namespace kestro::pb_lsolver
