// Successive over-relaxation on the linear or the full nonlinear PB system: plain, with a
// relaxation factor lowered when the residual grows, and with each sweep's increment damped by
// halving. In the nonlinear system each point is relaxed with a secant diagonal, its own
// nonlinear terms ad1 x + g(x) over its potential.
#include <cmath>

#include "lib/units.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

constexpr std::int32_t dsor_halvings = 10;

// The system of the SOR options at grid point 1: the couplings with their guard plane below,
// the potential with one plane on each side.
struct Sor {
    const double *am1, *am2, *am3, *ad1, *bv, *iv;
    double *ad, *zv, *tv, *x, *phi;
    std::int64_t N, X, P;
    bool nonlinear;

    double couplings(std::int64_t i) const {
        return am1[i - 1] * x[i - 1] + am1[i] * x[i + 1] + am2[i - X] * x[i - X] +
               am2[i] * x[i + X] + am3[i - P] * x[i - P] + am3[i] * x[i + P];
    }
    void reciprocal_diagonal() const {
        for (std::int64_t i = 0; i < N; ++i)
            zv[i] = 1.0 / ad[i];
    }
    // g into ad, and the reciprocal secant diagonal x / (ad1 x + g); at x = 0 its limit.
    void refresh() const {
        const double f = factor, kt = ktinv, f1 = factor1;
        for (std::int64_t i = 0; i < N; ++i) {
            const double arg = x[i] * iv[i] * kt;
            ad[i] = f * std::sinh(arg);
            zv[i] = x[i] == 0 ? 1.0 / (ad1[i] + f1 * iv[i]) : x[i] / (ad[i] + ad1[i] * x[i]);
        }
    }
    void ionic_term() const {
        const double f = factor, kt = ktinv;
        for (std::int64_t i = 0; i < N; ++i)
            ad[i] = f * std::sinh(x[i] * iv[i] * kt);
    }
    void sweep(double w, double w1) const {
        for (std::int64_t i = 0; i < N; ++i)
            x[i] = zv[i] * ((bv[i] + couplings(i)) * w) + x[i] * w1;
    }
    // The residual into phi with the g held in ad (nonlinear) or the linear diagonal; its L1
    // norm, and its squared 2-norm into sq when asked.
    double residual(double* sq = nullptr) const {
        double s = 0, s2 = 0;
        if (nonlinear)
            for (std::int64_t i = 0; i < N; ++i) {
                phi[i] = bv[i] + couplings(i) - x[i] * ad1[i] - ad[i];
                s += std::abs(phi[i]);
                s2 += phi[i] * phi[i];
            }
        else
            for (std::int64_t i = 0; i < N; ++i) {
                phi[i] = bv[i] + couplings(i) - x[i] * ad[i];
                s += std::abs(phi[i]);
                s2 += phi[i] * phi[i];
            }
        if (sq)
            *sq = s2;
        return s;
    }
};

Sor sor_system(std::span<double> phi, std::span<double> xs, std::int32_t npbopt) {
    const std::int64_t P = xmym;
    return Sor{am1.at(1),
               am2.at(1),
               am3.at(1),
               ad1.at(1),
               bv.at(1),
               iv.at(1),
               ad.at(1),
               zv.at(1),
               tv.allocated() ? tv.at(1) : nullptr,
               xs.data() + P,
               phi.data(),
               xmymzm,
               xm,
               P,
               npbopt != 0};
}

void start(const Sor& s) {
    double sum = 0;
    for (std::int64_t i = 0; i < s.N; ++i)
        sum += std::abs(s.bv[i]);
    inorm = sum;
    uconvg = 1;
    itn = 0;
}

// The check of every itn_checknorm-th iteration: residual, norm, stop test, limit line.
bool checked(const Sor& s, const char* routine) {
    if (itn % itn_checknorm != 0)
        return false;
    norm = s.residual();
    if (!std::isfinite(norm))
        solver_bomb(routine, "residual norm is not finite at iteration " + std::to_string(itn));
    return true;
}

void stop_test(double accept) {
    if (norm <= inorm * accept || itn >= maxitn) {
        uconvg = 0;
        if (itn >= maxitn)
            units::write_line(6, "SOLVIX WARNING: SOR maxitn exceeded!");
    }
}

// Plain (adaptive false) or adaptive SOR.
void run_sor(const Sor& s, double& wsor, double accept, bool adaptive, const char* routine) {
    start(s);
    double w1 = 1 - wsor;
    if (s.nonlinear)
        s.refresh();
    else
        s.reciprocal_diagonal();
    while (uconvg == 1) {
        s.sweep(wsor, w1);
        if (s.nonlinear)
            s.refresh();
        ++itn;
        if (!checked(s, routine))
            continue;
        if (adaptive) {
            if (s.nonlinear && itn > itn_checknorm && wsor > 1 && norm > savnorm) {
                wsor -= 0.3;
                w1 = 1 - wsor;
            }
            savnorm = norm;
        }
        stop_test(accept);
    }
}

} // namespace

void pb_nsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt) {
    run_sor(sor_system(phi, xs, npbopt), wsor, accept, false, "pb_nsor");
}

void pb_asor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt) {
    run_sor(sor_system(phi, xs, npbopt), wsor, accept, true, "pb_asor");
}

void pb_dsor(std::span<double> phi, std::span<double> xs, double& wsor, double accept,
             std::int32_t npbopt) {
    const Sor s = sor_system(phi, xs, npbopt);
    idamp = 0;
    savnorm2 = 9.9e99;
    if (wsor > 1 && s.nonlinear)
        idamp = 1;
    if (!s.nonlinear) {
        run_sor(s, wsor, accept, false, "pb_dsor");
        return;
    }
    start(s);
    const double w = wsor;
    const std::int64_t N = s.N;
    double* const x = s.x;
    double* const t = s.tv;
    // One halving of the step: the iterate moves back by damp t, its g and residual follow.
    auto halve = [&](bool keep) {
        damp /= 2;
        for (std::int64_t i = 0; i < N; ++i)
            x[i] -= damp * t[i];
        s.ionic_term();
        const double n1 = norm, n2 = norm2;
        norm = s.residual(&norm2);
        if (keep) {
            savnorm = n1;
            savnorm2 = n2;
        }
    };
    while (uconvg == 1) {
        ++itn;
        s.refresh();
        for (std::int64_t i = 0; i < N; ++i) {
            t[i] = s.zv[i] * ((s.bv[i] + s.couplings(i)) * w) - x[i] * w;
            x[i] += t[i];
        }
        // The g of the iterate before the sweep.
        norm = s.residual(&norm2);
        if (idamp == 1) {
            damp = 1;
            std::int32_t c = 0;
            while (norm2 > savnorm2 && c < dsor_halvings) {
                halve(false);
                ++c;
            }
            if (c < dsor_halvings) {
                do {
                    halve(true);
                    ++c;
                } while (norm2 < savnorm2 && c < dsor_halvings);
                if (norm2 >= savnorm2) {
                    // The last halving did not help: back to the step before it.
                    for (std::int64_t i = 0; i < N; ++i)
                        x[i] += damp * t[i];
                    norm = savnorm;
                    norm2 = savnorm2;
                }
            }
        }
        savnorm2 = norm2;
        if (itn % itn_checknorm == 0)
            s.ionic_term();
        if (checked(s, "pb_dsor"))
            stop_test(accept);
    }
}

} // namespace kestro::pb_nlsolver
