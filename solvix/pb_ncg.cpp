// Conjugate gradients of the Fletcher-Reeves kind on the PB system: plain CG on the linearised
// system, or on the nonlinear one with each step length refined by a few Newton steps on the
// derivative of the functional along the direction. The residual is carried along, its linear
// part by the product A p, its ionic part by the change of sinh.
#include <cmath>
#include <string>

#include "lib/units.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

constexpr const char* routine = "pb_ncg";

std::string at_iteration(std::int32_t k) {
    return " at iteration " + std::to_string(k);
}

struct Cg {
    const double *am1, *am2, *am3, *iv;
    double *ad, *bv, *pv, *zv, *rv, *tv;
    std::int64_t N, X, P;
};

// Newton's method on phi(alpha) = alpha gamma - sigma + factor sum p (sinh(kt iv (x + alpha p))
// - rv) = 0: at most 5 steps, until a step changes alpha by at most 0.1.
double ntalpha(const Cg& c, const double* x1, double alpha, double gamma, double sigma) {
    const double f = factor, kt = ktinv;
    double delta = 1;
    for (int k = 0; std::abs(delta) > 0.1 && k < 5; ++k) {
        double f1 = 0, f2 = 0;
        for (std::int64_t i = 0; i < c.N; ++i) {
            const double p = c.pv[i], t = (x1[i] + alpha * p) * c.iv[i] * kt;
            c.tv[i] = t;
            f1 += p * (std::sinh(t) - c.rv[i]);
            f2 += p * p * c.iv[i] * std::cosh(t);
        }
        f1 *= f;
        f2 = kt * (f * f2);
        const double slope = gamma + f2;
        if (!std::isfinite(slope))
            solver_bomb(routine, "line-search derivative is not finite" + at_iteration(itn));
        if (slope == 0)
            solver_bomb(routine, "zero line-search denominator" + at_iteration(itn));
        delta = -(alpha * gamma - sigma + f1) / slope;
        alpha += delta;
    }
    return alpha;
}

} // namespace

void pb_ncg(std::span<double>, std::span<double> xs, double accept, std::int32_t npbopt) {
    const std::int64_t N = xmymzm, X = xm, P = xmym;
    const bool nonlinear = npbopt != 0;
    const Cg c{am1.at(1), am2.at(1), am3.at(1), iv.at(1), ad.at(1), bv.at(1), pv.at(1),
               zv.at(1),  rv.at(1),  tv.at(1),  N,        X,        P};
    double* const x = xs.data() + P;
    const double *a1 = c.am1, *a2 = c.am2, *a3 = c.am3, *ion = c.iv, *d1 = ad1.at(1);
    double *d = c.ad, *b = c.bv, *p = c.pv, *z = c.zv, *r = c.rv, *t = c.tv;
    const double f = factor, kt = ktinv;
    double sum = 0;
    for (std::int64_t i = 0; i < N; ++i)
        sum += std::abs(b[i]);
    inorm = sum;
    if (!std::isfinite(inorm))
        solver_bomb(routine, "right-hand side norm is not finite");
    if (nonlinear)
        for (std::int64_t i = 0; i < N; ++i)
            d[i] = d1[i];
    itn = 0;
    double rho = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        b[i] += a3[i - P] * x[i - P] + a2[i - X] * x[i - X] + a1[i - 1] * x[i - 1] +
                a1[i] * x[i + 1] + a2[i] * x[i + X] + a3[i] * x[i + P] - d[i] * x[i];
        rho += b[i] * b[i];
    }
    double sigma = 0;
    if (nonlinear)
        for (std::int64_t i = 0; i < N; ++i) {
            r[i] = std::sinh(x[i] * ion[i] * kt);
            b[i] -= f * r[i];
            sigma += b[i] * b[i];
        }
    sum = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        p[i] = b[i];
        sum += std::abs(b[i]);
    }
    norm = sum;
    uconvg = 1;
    // g of the current iterate, left in ad at the end (the sinh in rv; tv in linear mode).
    const double* last = nonlinear ? r : t;
    while (uconvg == 1) {
        double gamma = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            z[i] = -a3[i - P] * p[i - P] - a2[i - X] * p[i - X] - a1[i - 1] * p[i - 1] -
                   a1[i] * p[i + 1] - a2[i] * p[i + X] - a3[i] * p[i + P] + d[i] * p[i];
            gamma += p[i] * z[i];
        }
        if (gamma == 0) {
            double size = 0;
            for (std::int64_t i = 0; i < N; ++i)
                size += std::abs(p[i]);
            // Nothing left to search along: the iterate solves the system.
            if (size == 0) {
                uconvg = 0;
                break;
            }
            solver_bomb(routine, "zero line-search denominator" + at_iteration(itn + 1));
        }
        ++itn;
        double alpha = rho / gamma;
        if (nonlinear)
            alpha = ntalpha(c, x, alpha, gamma, sigma);
        for (std::int64_t i = 0; i < N; ++i) {
            x[i] += alpha * p[i];
            b[i] -= alpha * z[i];
        }
        if (nonlinear)
            for (std::int64_t i = 0; i < N; ++i) {
                t[i] = std::sinh(x[i] * ion[i] * kt);
                b[i] -= f * (t[i] - r[i]);
                r[i] = t[i];
            }
        double s1 = 0, s2 = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            s1 += std::abs(b[i]);
            s2 += b[i] * b[i];
        }
        norm = s1;
        if (!std::isfinite(norm))
            solver_bomb(routine, "residual norm is not finite" + at_iteration(itn));
        last = t;
        if (norm <= accept * inorm || itn >= maxitn) {
            uconvg = 0;
            if (itn >= maxitn)
                units::write_line(6, "SOLVIX WARNING: CG maxitn exceeded!");
            break;
        }
        if (rho == 0)
            solver_bomb(routine, "zero line-search denominator" + at_iteration(itn + 1));
        const double beta = s2 / rho;
        rho = s2;
        for (std::int64_t i = 0; i < N; ++i)
            p[i] = b[i] + beta * p[i];
        if (nonlinear) {
            sigma = 0;
            for (std::int64_t i = 0; i < N; ++i)
                sigma += p[i] * b[i];
        }
    }
    for (std::int64_t i = 0; i < N; ++i)
        d[i] = f * last[i];
}

} // namespace kestro::pb_nlsolver
