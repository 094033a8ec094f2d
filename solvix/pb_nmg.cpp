// Nonlinear multigrid: Newton steps whose linearised correction equation is solved by V-cycles
// over the four levels, the ionic term of every level linearised at the current potential on
// the finest level and restricted to the coarser ones; each step damped by halving.
#include <cmath>
#include <string>

#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_mg_transfer.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

using pb_transfer::Extent;

constexpr std::int32_t sweep_limit = 1000;
// Relative to the L1 norm of the level's right-hand side.
constexpr double smoother_accept = 0.001;
// The correction solve stops at this L1 residual of the correction equation.
constexpr double correction_bound = 1.0;

Extent level_extent(std::int32_t l) {
    return Extent{mg_size(1, l), mg_size(2, l), mg_size(3, l)};
}
// One factor is widened first, so the product is formed in 64 bits.
std::int64_t plane(std::int32_t l) {
    return std::int64_t{mg_size(1, l)} * mg_size(2, l);
}
// Level l's first point in the arrays without guard planes, in the couplings, and in the
// potential and the correction.
double* at_point(Vec& a, std::int32_t l) {
    return a.at(mg_index(l));
}
// Skips the level's leading guard plane. A read of a3[p - nxny] in the first grid plane then lands
// in that guard plane and not in the data of the level before.
double* couplings(Vec& a, std::int32_t l) {
    return a.at(mg_index_ext(l) + plane(l));
}
double* with_planes(Vec& a, std::int32_t l) {
    return a.at(mg_x_idx(l) + plane(l));
}

// Carries ad1, the diagonal without the ionic term, since resid subtracts that term separately as
// a sinh. Passing ad would count it twice.
System level_one() {
    return System{couplings(am1, 1), couplings(am2, 1), couplings(am3, 1), at_point(ad1, 1),
                  at_point(iv, 1)};
}

} // namespace

// Over-relaxes xcorr on level l against bv and leaves the residual in rv for the next restriction.
// A positive ncyc smooths in batches of ncyc sweeps and compares with onorm, the residual of the
// last visit; an ncyc below 1 solves the level to the relative bound and leaves onorm alone.
void relax(std::int32_t l, std::int32_t ncyc, double accept, double& onorm) {
    const Extent e = level_extent(l);
    const std::int64_t nx = e.nx, nxny = plane(l), n = e.points();
    double* const x = with_planes(xcorr, l);
    const double *a1 = couplings(am1, l), *a2 = couplings(am2, l), *a3 = couplings(am3, l),
                 *d = at_point(ad, l), *b = at_point(bv, l);
    double* const r = at_point(rv, l);
    // Scratch shared by the levels and also lent to interpolate, so the reciprocals are computed
    // afresh on entry.
    double* const z = zv.at(1);
    const bool solve = ncyc < 1;
    itn_checknorm = solve ? 10 : ncyc;
    const double w = solve ? 1.9 : 1.5, w1 = 1 - w;
    double bnorm = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        bnorm += std::abs(b[p]);
        z[p] = 1.0 / d[p];
    }
    auto neighbours = [&](std::int64_t p) {
        return a1[p - 1] * x[p - 1] + a1[p] * x[p + 1] + a2[p - nx] * x[p - nx] +
               a2[p] * x[p + nx] + a3[p - nxny] * x[p - nxny] + a3[p] * x[p + nxny];
    };
    std::int32_t sweeps = 0;
    double rnorm = 0;
    for (;;) {
        // Updates in place: the neighbours at p - 1, p - nx and p - nxny already hold their new
        // values. The order of the loop is therefore part of the method.
        for (std::int64_t p = 0; p < n; ++p)
            x[p] = w * z[p] * (b[p] + neighbours(p)) + w1 * x[p];
        ++sweeps;
        if (sweeps % itn_checknorm != 0)
            continue;
        rnorm = 0;
        for (std::int64_t p = 0; p < n; ++p) {
            r[p] = b[p] + neighbours(p) - d[p] * x[p];
            rnorm += std::abs(r[p]);
        }
        // A NaN compares false in the tests below, so without this check the loop would run to
        // sweep_limit and then slip past the failure test as well.
        if (!std::isfinite(rnorm))
            solver_bomb("relax",
                        "residual norm of multigrid grid " + std::to_string(l) + " is not finite");
        // With ncyc = 5 the tests run after sweeps 5, 10, 15 and so on. Smoothing ends at the
        // first of these where the residual is below onorm, so a visit can take more than ncyc
        // sweeps. A zero right-hand side with a zero correction passes the relative test at the
        // first check.
        if (sweeps >= sweep_limit || (ncyc > 0 && sweeps >= ncyc && onorm > rnorm) ||
            rnorm <= accept * bnorm)
            break;
    }
    // Reached when the sweeps ended at the limit or on the relative test while the residual was
    // still above the one of the last visit.
    if (ncyc > 0 && sweeps >= ncyc && rnorm > onorm) {
        units::write_line(6, ffmt::format("(a,2i6,2f12.4)", {"MG FAILED: ncyc, itn, norm, onorm",
                                                             ncyc, sweeps, rnorm, onorm}));
        mexit(6, 1);
    }
    if (ncyc > 0)
        onorm = rnorm;
    if (sweeps >= sweep_limit)
        units::write_line(6, "SOLVIX WARNING: SOR maxitn exceeded!");
}

// Rebuilds the diagonal as ad1 plus the derivative of the ionic sinh term at the potential in xv,
// which is factor1 * iv * cosh(ktinv * iv * x). The derivative is kept apart in bz because the
// coarser levels restrict that part alone and interpolate reads it too.
void update_ad() {
    const std::int64_t N = xmymzm;
    const double *x = with_planes(xv, 1), *ion = at_point(iv, 1), *d1 = at_point(ad1, 1);
    double *z = at_point(bz, 1), *d = at_point(ad, 1);
    const double f1 = factor1, kt = ktinv;
    for (std::int64_t p = 0; p < N; ++p) {
        z[p] = f1 * ion[p] * std::cosh(kt * ion[p] * x[p]);
        d[p] = d1[p] + z[p];
    }
    // Must go from fine to coarse, since each level restricts the bz just computed on the level
    // above it.
    for (std::int32_t l = 2; l <= mg_nlevel; ++l) {
        // The 1-2-1 restriction over 16 that scales a fine term onto twice the spacing.
        pb_transfer::restrict_bv(at_point(bz, l - 1), level_extent(l - 1), at_point(bz, l),
                                 level_extent(l), false);
        const std::int64_t n = level_extent(l).points();
        const double *c1 = at_point(ad1, l), *cz = at_point(bz, l);
        double* const cd = at_point(ad, l);
        for (std::int64_t p = 0; p < n; ++p)
            cd[p] = c1[p] + cz[p];
    }
}

void pb_fmg(double epsout, std::int32_t& maxcyc) {
    maxcyc = 1000;
    const std::int32_t L = mg_nlevel;
    const std::int64_t N = xmymzm;
    std::int32_t cycles = 0;
    for (;;) {
        // The huge start value lets the first smoothing of a level end after its first batch. The
        // norm it records is then the one the upward visit has to beat.
        for (std::int32_t l = 1; l <= L; ++l)
            mg_onorm(l) = 9.9e99;
        // Downward leg: the residual left on level l becomes the right-hand side of level l + 1,
        // whose unknown is a correction to level l and so starts from zero, guard planes included.
        for (std::int32_t l = 1; l < L; ++l) {
            relax(l, ncyc_before, smoother_accept, mg_onorm(l));
            pb_transfer::restrict_bv(at_point(rv, l), level_extent(l), at_point(bv, l + 1),
                                     level_extent(l + 1), false);
            xcorr.fill(mg_x_idx(l + 1), mg_x_idx(l + 2) - 1, 0.0);
        }
        // An ncyc of -1 selects the solving mode, as there is no coarser level to pass the
        // remaining error to.
        relax(L, -1, smoother_accept, mg_onorm(L));
        // Upward leg: the coarser correction is brought to level l first, then smoothed there.
        for (std::int32_t l = L - 1; l >= 1; --l) {
            pb_transfer::interpolate(with_planes(xcorr, l + 1), level_extent(l + 1),
                                     with_planes(xcorr, l), level_extent(l), couplings(am1, l),
                                     couplings(am2, l), couplings(am3, l), at_point(bz, l), epsout,
                                     false, zv.at(1));
            relax(l, ncyc_after, smoother_accept, mg_onorm(l));
        }
        // cycles limits this one solve, while mg_cycles adds up over the Newton steps and is reset
        // in pb_nmg.
        ++cycles;
        ++mg_cycles;
        double r = 0;
        // The upward leg ends on level 1, so rv there holds the residual of the final correction.
        const double* const res = at_point(rv, 1);
        for (std::int64_t p = 0; p < N; ++p)
            r += std::abs(res[p]);
        if (r <= correction_bound || cycles >= maxcyc) {
            if (cycles >= maxcyc)
                units::write_line(6, "SOLVIX WARNING: Multigrid maxitn exceeded!");
            return;
        }
    }
}

// Iterates on the potential in xv and copies it to xs only at the end. The first step solves with
// the bv and ad found on entry; later steps use the residual that resid and innt leave in bv.
void pb_nmg(std::span<double>, std::span<double> xs, std::span<double> rhs, double epsout,
            double accept, std::int32_t npbopt, std::int32_t, std::span<const std::int32_t>) {
    const std::int64_t N = xmymzm, P = xmym;
    ncyc_before = 5;
    ncyc_after = 5;
    itn = 0;
    mg_cycles = 0;
    // innt clears this flag when no halving helps, and the remaining steps are then taken in full.
    idamp = 1;
    std::int32_t maxcyc = 1000;
    uconvg = 1;
    double sum = 0;
    for (std::int64_t p = 0; p < N; ++p)
        sum += std::abs(rhs[static_cast<std::size_t>(p)]);
    inorm = sum;
    if (!std::isfinite(inorm))
        solver_bomb("pb_nmg", "right-hand side norm is not finite");
    const System s = level_one();
    double* const x = with_planes(xv, 1);
    double* const dx = with_planes(xcorr, 1);
    while (uconvg == 1) {
        xcorr.fill(0.0);
        // resid and innt use the finest level of ad to hold the sinh term, so in the nonlinear
        // case the diagonal must be rebuilt before the next solve.
        if (npbopt != 0 && itn > 0)
            update_ad();
        pb_fmg(epsout, maxcyc);
        ++itn;
        for (std::int64_t p = 0; p < N; ++p)
            x[p] += dx[p];
        // innt starts from the full step and its norm, so both must be in place before it is
        // called. It then tries steps of 1/2, 1/4 and so on by taking damp * dx back from x.
        resid(s, x, rhs.data(), at_point(bv, 1), at_point(ad, 1));
        innt(s, x, dx, rhs.data(), at_point(bv, 1), at_point(rv, 1), at_point(ad, 1), 10);
        if (!std::isfinite(norm))
            solver_bomb("pb_nmg",
                        "residual norm is not finite after Newton step " + std::to_string(itn));
        // uconvg drops to 0 on convergence and at the step limit alike; only the warning tells
        // them apart.
        if (norm <= accept * inorm || itn >= maxitn) {
            uconvg = 0;
            if (itn >= maxitn)
                units::write_line(6, "SOLVIX WARNING: Multigrid maxitn exceeded!");
        }
    }
    // xs has a guard plane in front, which is skipped and left as it was.
    double* const out = xs.data() + P;
    for (std::int64_t p = 0; p < N; ++p)
        out[p] = x[p];
}

} // namespace kestro::pb_nlsolver
