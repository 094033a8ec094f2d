// The residual of the nonlinear grid equations and the damping of a Newton-type step by
// repeated halving, shared by the Newton solvers of the module.
#include <cmath>

#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

void resid(const System& s, const double* x, const double* rhs, double* res, double* g) {
    const std::int64_t N = xmymzm, X = xm, P = xmym;
    for (std::int64_t i = 0; i < N; ++i)
        res[i] = rhs[i] +
                 (s.am1[i - 1] * x[i - 1] + s.am1[i] * x[i + 1] + s.am2[i - X] * x[i - X] +
                  s.am2[i] * x[i + X] + s.am3[i - P] * x[i - P] + s.am3[i] * x[i + P]) -
                 s.ad1[i] * x[i];
    for (std::int64_t i = 0; i < N; ++i)
        g[i] = factor * std::sinh(x[i] * s.iv[i] * ktinv);
    double sum = 0;
    for (std::int64_t i = 0; i < N; ++i) {
        res[i] -= g[i];
        sum += std::abs(res[i]);
    }
    norm = sum;
}

std::int32_t innt(const System& s, double* x, const double* xcorr, const double* rhs, double* res,
                  double* res2, double* g, std::int32_t maxcnt) {
    if (idamp != 1)
        return 0;
    const std::int64_t N = xmymzm;
    damp = 1;
    std::int32_t c = 0;
    auto halve = [&] {
        damp /= 2;
        for (std::int64_t i = 0; i < N; ++i)
            x[i] -= damp * xcorr[i];
    };
    // The full step made things worse than the last accepted iterate.
    while (norm > savnorm && c < maxcnt && itn > 1) {
        halve();
        resid(s, x, rhs, res, g);
        ++c;
    }
    if (c < maxcnt) {
        halve();
        savnorm = norm;
        resid(s, x, rhs, res2, g);
        ++c;
        while (norm < savnorm && c < maxcnt) {
            halve();
            for (std::int64_t i = 0; i < N; ++i)
                res[i] = res2[i];
            savnorm = norm;
            resid(s, x, rhs, res2, g);
            ++c;
        }
        if (norm >= savnorm) {
            // The last halving did not help: back to the step before it.
            for (std::int64_t i = 0; i < N; ++i)
                x[i] += damp * xcorr[i];
            norm = savnorm;
            --c;
        } else {
            for (std::int64_t i = 0; i < N; ++i)
                res[i] = res2[i];
        }
    }
    if (c == 0)
        idamp = 0;
    return c;
}

} // namespace kestro::pb_nlsolver
