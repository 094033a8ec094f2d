// Inexact Newton for the nonlinear PB equation: each step solves the linearised system for a
// correction by modified-ICCG to a tenth of the current residual, adds it and damps it by
// halving while that lowers the residual.
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/pb_miccg.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

constexpr std::int32_t inner_limit = 10000;
constexpr double inner_fmiccg = -0.3;

// Turns a zero-based offset into one-based grid indices. With xm = ym = 10 and xmym = 100, offset
// 234 becomes (5, 4, 3).
std::string point_name(std::int64_t n) {
    const std::int64_t i = n % xm + 1, j = (n / xm) % ym + 1, k = n / xmym + 1;
    return "(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// itn is raised only after nt_iccg returns, so the step in progress is itn + 1.
std::string newton_step() {
    return "Newton step " + std::to_string(itn + 1);
}

} // namespace

// The diagonal of the Jacobian: ad1 plus the derivative of the ionic sinh term at x. At x = 0 the
// cosh is 1 and the added part is factor1 * iv.
void newton_diagonal(const double* x, double* d) {
    const double *a1 = ad1.at(1), *ion = iv.at(1);
    for (std::int64_t i = 0; i < xmymzm; ++i)
        d[i] = std::cosh(x[i] * ion[i] * ktinv) * ion[i] * factor1 + a1[i];
}

// Solves the linearised system for the correction x, with the outer residual entering in b. The
// arrays serve as workspace, so the caller refills the couplings and the diagonal between calls.
// tau sets how far below the outer norm the inner residual must fall.
void nt_iccg(double* x, double* a1, double* a2, double* a3, double* d, double* b, double* r,
             double* p, double* t, double* z, double tau) {
    const pb_miccg::Grid g{xmymzm, xm, xmym};
    const pb_miccg::Arrays a{d, a1, a2, a3, r, b, t, z, p};
    // A negative result means the factorisation went through; otherwise it is the zero-based
    // offset of the failing point.
    const std::int64_t bad = pb_miccg::factor(a, g, inner_fmiccg);
    if (bad >= 0)
        solver_bomb("nt_iccg",
                    "non-positive pivot at grid point " + point_name(bad) + " in " + newton_step());
    const double cnorm = pb_miccg::scale_and_split(a, g);
    if (!std::isfinite(cnorm))
        solver_bomb("nt_iccg", "residual norm is not finite in " + newton_step());
    // The outer residual is zero: so is the correction.
    if (cnorm == 0)
        return;
    const double rho = pb_miccg::start(a, g, x);
    double* const u = zzv.at(1);
    // norm is the module's L1 norm of the outer residual, from the last resid or innt call. A norm
    // of 50 with tau = 0.1 stops the inner iteration below 5, which saves work while the
    // linearisation is still rough.
    const double target = tau * norm;
    std::int32_t count = 0;
    const bool ok = pb_miccg::iterate(a, g, x, rho, count, [&](std::int32_t k, double) {
        // The residual of the unscaled system J x = bv.
        const std::int64_t N = g.N, X = g.xm, P = g.P;
        double s = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            // b holds the scaled residual during the iteration. Applying the lower couplings and
            // dividing by r undoes the scaling, so that the sum is comparable with target, which
            // is in the units of the outer residual. The reads at i - P need the guard plane below
            // the grid.
            u[i] =
                (b[i] - a1[i - 1] * b[i - 1] - a2[i - X] * b[i - X] - a3[i - P] * b[i - P]) / r[i];
            s += std::abs(u[i]);
        }
        if (!std::isfinite(s))
            solver_bomb("nt_iccg", "inner residual norm is not finite at iteration " +
                                       std::to_string(k) + " of " + newton_step());
        // Returning true ends the iteration. The limit counts as a normal end here and is reported
        // by the warning further down.
        return k >= inner_limit || s < target;
    });
    if (!ok)
        solver_bomb("nt_iccg", "non-positive curvature at iteration " + std::to_string(count + 1) +
                                   " of " + newton_step());
    // Sums the inner iterations over the Newton steps; pb_nticcg resets it.
    nt_itn += count;
    if (count >= inner_limit)
        units::write_line(6, "SOLVIX WARNING in pb_miccg(): CG maxitn exceeded!");
    pb_miccg::result(a, g, x, x);
}

// Expects the first residual in bv and the first diagonal in ad, both of which the first step uses
// as they stand. The potential is built up in xv and written to x, past its leading guard plane,
// at the end.
void pb_nticcg(std::span<double> x, std::span<const double> rhs, double accept) {
    const std::int64_t N = xmymzm, P = xmym;
    itn = 0;
    nt_itn = 0;
    idamp = 1;
    uconvg = 1;
    const double tau = 0.1;
    double sum = 0;
    for (std::int64_t i = 0; i < N; ++i)
        sum += std::abs(rhs[static_cast<std::size_t>(i)]);
    // norm is set as well because the first nt_iccg call derives its target from it before resid
    // has run.
    inorm = norm = sum;
    if (!std::isfinite(inorm))
        solver_bomb("pb_nticcg", "right-hand side norm is not finite");
    double* const out = x.data() + P;
    if (inorm == 0) {
        // No charge and no boundary value: zero potential, and no ionic term left in ad.
        for (std::int64_t i = 0; i < N; ++i)
            out[i] = xv(P + 1 + i) = ad(1 + i) = 0;
        norm = 0;
        uconvg = 0;
        return;
    }
    // Built on the saved couplings, since am1, am2 and am3 are working copies for the inner solve
    // while the nonlinear residual needs the original coefficients.
    const System s{sav_am1.at(P + 1), sav_am2.at(P + 1), sav_am3.at(P + 1), ad1.at(1), iv.at(1)};
    double* const res = bv.at(P + 1);
    while (uconvg == 1) {
        xcorr.fill(0.0);
        // Restores the couplings over their full bounds, guard planes included, before the
        // factorisation uses them again.
        for (auto [to, from] :
             {std::pair{&am1, &sav_am1}, std::pair{&am2, &sav_am2}, std::pair{&am3, &sav_am3}})
            for (std::int64_t n = from->first(); n <= from->last(); ++n)
                (*to)(n) = (*from)(n);
        // After the first step ad holds the sinh term written by resid, so it has to become a
        // diagonal again before the next solve.
        if (itn > 0)
            newton_diagonal(xv.at(P + 1), ad.at(1));
        nt_iccg(xcorr.at(P + 1), am1.at(P + 1), am2.at(P + 1), am3.at(P + 1), ad.at(1), res,
                rd.at(P + 1), pv.at(P + 1), tv.at(P + 1), zv.at(P + 1), tau);
        ++itn;
        for (std::int64_t n = xv.first(); n <= xv.last(); ++n)
            xv(n) += xcorr(n);
        resid(s, xv.at(P + 1), rhs.data(), res, ad.at(1));
        // res must end up as the residual of the accepted potential, because it is the next
        // right-hand side. innt keeps its trial residual in rv and copies it over only when a
        // halving is accepted.
        innt(s, xv.at(P + 1), xcorr.at(P + 1), rhs.data(), res, rv.at(1), ad.at(1), 10);
        if (!std::isfinite(norm))
            solver_bomb("pb_nticcg",
                        "residual norm is not finite after Newton step " + std::to_string(itn));
        // Tested after damping, so norm belongs to the potential now in xv.
        if (norm <= accept * inorm || itn >= maxitn) {
            uconvg = 0;
            if (itn >= maxitn)
                units::write_line(6, "SOLVIX WARNING: Multigrid maxitn exceeded!");
        }
    }
    for (std::int64_t i = 0; i < N; ++i)
        out[i] = xv(P + 1 + i);
}

} // namespace kestro::pb_nlsolver
