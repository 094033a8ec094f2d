// Linear multigrid: V-cycles over four levels with lexicographic Gauss-Seidel smoothing, an
// over-relaxed solve on the coarsest level, residual restriction and operator-dependent
// interpolation; periodic boxes through the image map of each level. Also the multigrid branch
// of the assembly, which builds the operator of every level.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_lsolver_checks.h"
#include "solvix/pb_mg_transfer.h"

namespace kestro::pb_lsolver {

namespace {

using pb_transfer::Extent;

// Solves the linear seven-point system with V-cycles on shared module arrays. assemble_multigrid
// must run first: it copies the start, the right-hand side and the maps into level 1 and derives
// each coarser operator from the next finer level. pb_mg then cycles: on the way down relax
// smooths a level and its residual is restricted to the next level's right-hand side, the last
// level is solved, and on the way up prolong adds each correction before relax smooths again.
// relax takes its level from gid, and mg_onorm carries norms from the way down to the way up.
constexpr const char* routine = "pb_mg";

Extent level_extent(std::int32_t l) {
    return Extent{mg_size(1, l), mg_size(2, l), mg_size(3, l)};
}
std::int64_t plane(std::int32_t l) {
    return std::int64_t{mg_size(1, l)} * mg_size(2, l);
}
// Level l's first point in the arrays without guard planes, in the couplings and in l_xv.
double* at_point(Vec& a, std::int32_t l) {
    return a.at(mg_index(l));
}
// Skips the level's guard plane, so that at point 0 the reads at p - 1, p - nx and p - nxny land
// on zeros and not on another level's data.
double* couplings(Vec& a, std::int32_t l) {
    return a.at(mg_index_ext(l) + plane(l));
}
double* solution(std::int32_t l) {
    return l_xv.at(mg_x_idx(l) + plane(l));
}

// Every level must halve exactly and hold points: refused before any work.
void check_levels() {
    const bool periodic = l_bcopt == 10;
    for (std::int32_t l = 1; l <= mg_nlevel; ++l) {
        const Extent e = level_extent(l);
        const std::string size =
            std::to_string(e.nx) + " x " + std::to_string(e.ny) + " x " + std::to_string(e.nz);
        // The ratio test alone would let an empty level through: a non-periodic axis of 7 points
        // gives 3, 1 and 0, each pair in ratio.
        if (e.nx < 1 || e.ny < 1 || e.nz < 1)
            solver_bomb(routine, "multigrid grid " + std::to_string(l) + " of " + size +
                                     " points is empty; the grid needs " +
                                     (periodic ? "a multiple of 8" : "8n - 1") +
                                     " points per axis");
        if (l > 1 && !pb_transfer::in_ratio(e, level_extent(l - 1), periodic)) {
            const Extent f = level_extent(l - 1);
            solver_bomb(routine, "multigrid grid " + std::to_string(l - 1) + " of " +
                                     std::to_string(f.nx) + " x " + std::to_string(f.ny) + " x " +
                                     std::to_string(f.nz) + " points does not halve to grid " +
                                     std::to_string(l) + " of " + size + " points (" +
                                     (periodic ? "2n" : "2n + 1") + " per axis needed)");
        }
    }
}

// Block offsets of level l in the periodic image map.
std::array<std::int64_t, 3> map_offset(std::int32_t l) {
    std::array<std::int64_t, 3> o{0, 0, 0};
    // Each earlier level takes its size plus 2 entries per axis, one image layer on either side:
    // after levels of 16 and 8 points, level 3 starts at 18 + 10 = 28.
    for (std::int32_t m = 1; m < l; ++m)
        for (int d = 0; d < 3; ++d)
            o[static_cast<std::size_t>(d)] += mg_size(d + 1, m) + 2;
    return o;
}

// Residual of level l into rv; its L1 norm.
double residual(std::int32_t l, const double* x, const double* am1, const double* am2,
                const double* am3, const double* ad, const double* bv, double* rv) {
    const Extent e = level_extent(l);
    const std::int64_t nx = e.nx, nxny = plane(l), n = e.points();
    double norm = 0;
    if (l_bcopt != 10) {
        // Row ends need no special case: at the first point of a row am1[p - 1] is the cleared
        // upper-face coupling of the row before, and at the last point am1[p] itself is cleared.
        // The y and z faces work the same way.
        for (std::int64_t p = 0; p < n; ++p) {
            rv[p] = bv[p] + am1[p - 1] * x[p - 1] + am1[p] * x[p + 1] + am2[p - nx] * x[p - nx] +
                    am2[p] * x[p + nx] + am3[p - nxny] * x[p - nxny] + am3[p] * x[p + nxny] -
                    ad[p] * x[p];
            norm += std::abs(rv[p]);
        }
        return norm;
    }
    const auto o = map_offset(l);
    for (std::int64_t i = 1; i <= e.nz; ++i)
        for (std::int64_t j = 1; j <= e.ny; ++j)
            for (std::int64_t k = 1; k <= e.nx; ++k) {
                auto idx = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                    return std::int64_t{pl_ind3d(o[0] + a, o[1] + b, o[2] + c)} - 1;
                };
                const std::int64_t p = idx(k, j, i), xl = idx(k - 1, j, i), xu = idx(k + 1, j, i),
                                   yl = idx(k, j - 1, i), yu = idx(k, j + 1, i),
                                   zl = idx(k, j, i - 1), zu = idx(k, j, i + 1);
                // A coupling is stored at the lower of its two points, so lower neighbours use the
                // entry at their own index and upper neighbours the one at p.
                rv[p] = bv[p] + am1[xl] * x[xl] + am1[p] * x[xu] + am2[yl] * x[yl] +
                        am2[p] * x[yu] + am3[zl] * x[zl] + am3[p] * x[zu] - ad[p] * x[p];
                norm += std::abs(rv[p]);
            }
    return norm;
}

// Smoothing of level gid: Gauss-Seidel sweeps checked every ncyc, or (ncyc < 1) an SOR solve
// with factor 1.9 checked every 10 sweeps, both stopping at 1000 sweeps.
void relax(std::int32_t ncyc, double accept, double& onorm) {
    const std::int32_t l = gid;
    const Extent e = level_extent(l);
    const std::int64_t nx = e.nx, nxny = plane(l), n = e.points();
    double* const x = solution(l);
    const double *am1 = couplings(l_am1, l), *am2 = couplings(l_am2, l), *am3 = couplings(l_am3, l),
                 *ad = at_point(l_ad, l), *bv = at_point(l_bv, l);
    double* const rv = at_point(l_rv, l);
    // All levels share this scratch from its first entry, and prolong overwrites it, so the
    // reciprocal diagonal must be built anew on each call.
    double* const zv = l_zv.at(1);
    const bool solve = ncyc < 1;
    const std::int32_t interval = solve ? 10 : ncyc;
    // With w = 1 the old value drops out and the sweep is plain Gauss-Seidel; with w = 1.9 the old
    // value enters with weight -0.9.
    const double w = solve ? 1.9 : 1.0, w1 = 1 - w;
    constexpr std::int32_t limit = 1000;
    double bnorm = 0;
    for (std::int64_t p = 0; p < n; ++p) {
        bnorm += std::abs(bv[p]);
        zv[p] = 1.0 / ad[p];
    }
    const bool periodic = l_bcopt == 10;
    const auto o = periodic ? map_offset(l) : std::array<std::int64_t, 3>{0, 0, 0};
    std::int32_t itn = 0;
    double norm = 0;
    for (;;) {
        if (!periodic) {
            // x is updated in place, so lower neighbours already hold this sweep's values and
            // upper ones still the previous sweep's. The order of the loop is part of the method.
            for (std::int64_t p = 0; p < n; ++p)
                x[p] = w * zv[p] *
                           (bv[p] + am1[p - 1] * x[p - 1] + am1[p] * x[p + 1] +
                            am2[p - nx] * x[p - nx] + am2[p] * x[p + nx] +
                            am3[p - nxny] * x[p - nxny] + am3[p] * x[p + nxny]) +
                       w1 * x[p];
        } else {
            for (std::int64_t i = 1; i <= e.nz; ++i)
                for (std::int64_t j = 1; j <= e.ny; ++j)
                    for (std::int64_t k = 1; k <= e.nx; ++k) {
                        auto idx = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                            return std::int64_t{pl_ind3d(o[0] + a, o[1] + b, o[2] + c)} - 1;
                        };
                        const std::int64_t p = idx(k, j, i), xl = idx(k - 1, j, i),
                                           xu = idx(k + 1, j, i), yl = idx(k, j - 1, i),
                                           yu = idx(k, j + 1, i), zl = idx(k, j, i - 1),
                                           zu = idx(k, j, i + 1);
                        x[p] = w * zv[p] *
                                   (bv[p] + am1[xl] * x[xl] + am1[p] * x[xu] + am2[yl] * x[yl] +
                                    am2[p] * x[yu] + am3[zl] * x[zl] + am3[p] * x[zu]) +
                               w1 * x[p];
                    }
        }
        ++itn;
        // Tests fall only on multiples of interval, so the sweep limit can be overrun slightly:
        // with ncyc = 3 the first test at or past 1000 comes at 1002.
        if (itn % interval != 0)
            continue;
        // The loop is left only after this call with no sweep in between, so rv holds the residual
        // of the final x. The restriction and the cycle norm in pb_mg rely on that.
        norm = residual(l, x, am1, am2, am3, ad, bv, rv);
        // A NaN fails both norm comparisons below and would keep the sweeps going up to the limit.
        if (!std::isfinite(norm))
            solver_bomb(routine,
                        "residual norm of multigrid grid " + std::to_string(l) + " is not finite");
        // On the way down onorm is 9.9e99, so one batch of ncyc sweeps is enough; on the way up it
        // is the norm from the way down, and batches repeat until the residual falls below it. The
        // last test uses <= so that a zero right-hand side with zero residual also ends a solve.
        if (itn >= limit || (ncyc > 0 && itn >= ncyc && onorm > norm) || norm <= accept * bnorm)
            break;
    }
    // Only the sweep limit or the accept test can end a smoothing with norm above onorm; the run
    // stops here instead of passing on a level whose residual grew.
    if (ncyc > 0 && itn >= ncyc && norm > onorm) {
        units::write_line(
            6, ffmt::format("(a,3i6,2f12.4)", {"SOLVIX BOMB: in MG: ncyc, itn, gid, norm, onorm",
                                               ncyc, itn, gid, norm, onorm}));
        mexit(6, 1);
    }
    if (ncyc > 0)
        onorm = norm;
    if (itn >= limit)
        units::write_line(6, "SOLVIX WARNING: in MG: SOR maxitn exceeded!");
}

// Adds level l + 1's correction to level l's solution, checking the pair's sizes.
void prolong(std::int32_t l) {
    const Extent c = level_extent(l + 1), f = level_extent(l);
    const bool periodic = l_bcopt == 10;
    // interpolate derives its indices from this ratio and checks no bounds, so a mismatched pair
    // must not reach it.
    if (!pb_transfer::in_ratio(c, f, periodic)) {
        units::write_line(6, " Interpolation failed because of incorrect dimension");
        units::write_line(6, ffmt::format("(1x,3i8)", {c.nx, c.ny, c.nz}));
        units::write_line(6, ffmt::format("(1x,3i8)", {f.nx, f.ny, f.nz}));
        mexit(6, 1);
    }
    pb_transfer::interpolate(solution(l + 1), c, solution(l), f, couplings(l_am1, l),
                             couplings(l_am2, l), couplings(l_am3, l), at_point(l_bz, l), l_epsout,
                             periodic, l_zv.at(1));
}

// The restriction of a neutral residual is neutral; what rounding leaves would make the singular
// salt-free periodic system of the coarse level inconsistent, and its solve could not converge.
void remove_mean(double* b, std::int64_t n) {
    double s = 0;
    for (std::int64_t p = 0; p < n; ++p)
        s += b[p];
    const double m = s / static_cast<double>(n);
    for (std::int64_t p = 0; p < n; ++p)
        b[p] -= m;
}

} // namespace

// Works in a fixed order: check, clear, fill level 1, build the levels from fine to coarse, then
// the image maps if periodic. xs starts with a guard plane of P entries, while bv and saltgrd
// start at the first point.
void assemble_multigrid(std::span<const double> epsx, std::span<const double> epsy,
                        std::span<const double> epsz, std::span<const double> bv,
                        std::span<const double> saltgrd, std::span<const double> xs) {
    check_levels();
    const std::int64_t N = l_xmymzm, P = l_xmym;
    const std::int32_t L = mg_nlevel;
    const bool periodic = l_bcopt == 10;
    // This also zeroes the guard planes, which the copies and set_am_ad below do not write but the
    // non-periodic sweeps read.
    for (Vec* a : {&l_ad, &l_am1, &l_am2, &l_am3, &l_iv, &l_bv, &l_rv, &l_zv, &l_xv})
        a->fill(0.0);
    for (std::int64_t n = 1; n <= N; ++n) {
        l_xv(P + n) = xs[static_cast<std::size_t>(P + n - 1)];
        l_bv(n) = bv[static_cast<std::size_t>(n - 1)];
        l_iv(n) = saltgrd[static_cast<std::size_t>(n - 1)];
    }
    // Edge maps of every level, level l from mg_index(l).
    const std::size_t H = static_cast<std::size_t>(mg_index(L + 1) - 1);
    // The edge maps are kept apart from the couplings because set_am_ad clears the upper-face
    // couplings of a non-periodic level, while restrict_eps_map still needs those edges: the last
    // of 7 coarse points reads fine edges 14 and 15.
    std::vector<double> lepsx(H), lepsy(H), lepsz(H);
    const poisson_boltzmann::Grid_dims g{l_xm, l_ym, l_zm};
    std::size_t n = 0;
    for (std::int64_t k = 1; k <= l_zm; ++k)
        for (std::int64_t j = 1; j <= l_ym; ++j)
            for (std::int64_t i = 1; i <= l_xm; ++i, ++n) {
                lepsx[n] = epsx[static_cast<std::size_t>(g.x_edge(i, j, k))];
                lepsy[n] = epsy[static_cast<std::size_t>(g.y_edge(i, j, k))];
                lepsz[n] = epsz[static_cast<std::size_t>(g.z_edge(i, j, k))];
            }
    auto map = [&](std::vector<double>& m, std::int32_t l) { return m.data() + (mg_index(l) - 1); };
    // The couplings are not divided by the squared spacing, so it appears as a factor in the salt
    // term instead. Each level doubles the spacing and multiplies this by 4: 0.01 becomes 0.04,
    // then 0.16.
    double factor = l_epsout * (l_pbkappa * l_h) * (l_pbkappa * l_h);
    for (std::int32_t l = 1; l <= L; ++l) {
        if (l > 1) {
            pb_transfer::restrict_eps_map(map(lepsx, l - 1), map(lepsy, l - 1), map(lepsz, l - 1),
                                          level_extent(l - 1), map(lepsx, l), map(lepsy, l),
                                          map(lepsz, l), level_extent(l), periodic);
            pb_transfer::restrict_iv(at_point(l_iv, l - 1), level_extent(l - 1), at_point(l_iv, l),
                                     level_extent(l), periodic);
            factor *= 4;
        }
        pb_transfer::set_am_ad(map(lepsx, l), map(lepsy, l), map(lepsz, l), at_point(l_iv, l),
                               couplings(l_am1, l), couplings(l_am2, l), couplings(l_am3, l),
                               at_point(l_ad, l), nullptr, at_point(l_bz, l), level_extent(l),
                               factor, l_epsout, periodic);
    }
    if (!periodic)
        return;
    for (std::int32_t l = 1; l <= L; ++l) {
        const auto o = map_offset(l);
        const std::int64_t nx = mg_size(1, l), ny = mg_size(2, l), nz = mg_size(3, l);
        // Adding n before the remainder keeps index 0 from going negative: with nx = 4, ii = 0
        // gives 3 % 4 + 1 = 4 and ii = 5 gives 8 % 4 + 1 = 1. Entries count from 1 within their
        // level.
        for (std::int64_t kk = 0; kk <= nz + 1; ++kk)
            for (std::int64_t jj = 0; jj <= ny + 1; ++jj)
                for (std::int64_t ii = 0; ii <= nx + 1; ++ii)
                    pl_ind3d(o[0] + ii, o[1] + jj, o[2] + kk) = static_cast<std::int32_t>(
                        (nx + ii - 1) % nx + 1 + nx * ((ny + jj - 1) % ny) +
                        nx * ny * ((nz + kk - 1) % nz));
    }
}

// Cycles until the L1 residual of level 1 is at most l_accept times that of the right-hand side or
// l_itn reaches l_maxitn. Reaching the limit only prints a warning, and the last iterate is still
// returned.
void pb_mg(std::span<double> phi, std::span<double> xs_block) {
    const std::int64_t N = l_xmymzm, P = l_xmym;
    const std::int32_t L = mg_nlevel;
    const bool periodic = l_bcopt == 10;
    double* const xs = xs_block.data() + P;
    double* const bv = at_point(l_bv, 1);
    // Without salt a constant lies in the null space of the periodic operator, so the system is
    // solvable only if the right-hand side sums to zero.
    if (periodic && l_pbkappa == 0) {
        double s = 0;
        for (std::int64_t p = 0; p < N; ++p)
            s += bv[p];
        const double m = s / static_cast<double>(N);
        if (std::abs(m) > 1e-9) {
            units::write_line(6, " PB Info: System net charge detected and removed for bcopt=10");
            for (std::int64_t p = 0; p < N; ++p)
                bv[p] -= m;
        }
    }
    // Taken after the mean is removed, so the stop test measures against the system that is really
    // solved.
    double inorm = 0;
    for (std::int64_t p = 0; p < N; ++p)
        inorm += std::abs(bv[p]);
    l_inorm = inorm;
    if (zero_right_hand_side(routine, phi, xs))
        return;
    for (;;) {
        // Reset in every cycle; otherwise the first smoothing on the way down would have to beat
        // the norm left by the cycle before.
        for (std::int32_t l = 1; l <= L; ++l)
            mg_onorm(l) = 9.9e99;
        for (std::int32_t l = 1; l < L; ++l) {
            gid = l;
            relax(ncyc_before, l_accept, mg_onorm(l));
            pb_transfer::restrict_bv(at_point(l_rv, l), level_extent(l), at_point(l_bv, l + 1),
                                     level_extent(l + 1), periodic);
            if (periodic && l_pbkappa == 0)
                remove_mean(at_point(l_bv, l + 1), level_extent(l + 1).points());
            // The coarse unknown is a correction, so it starts from zero in each cycle. The range
            // includes the guard planes and needs an mg_x_idx entry one past level L.
            l_xv.fill(mg_x_idx(l + 1), mg_x_idx(l + 2) - 1, 0.0);
        }
        gid = L;
        // A negative count selects the SOR solve, which neither reads nor changes the norm passed
        // to it.
        relax(-1, l_accept, mg_onorm(L));
        for (std::int32_t l = L - 1; l >= 1; --l) {
            gid = l;
            prolong(l);
            relax(ncyc_after, l_accept, mg_onorm(l));
        }
        ++l_itn;
        double norm = 0;
        const double* const rv = at_point(l_rv, 1);
        for (std::int64_t p = 0; p < N; ++p)
            norm += std::abs(rv[p]);
        l_norm = norm;
        need_finite_norm(routine, norm, "residual norm");
        if (norm <= l_accept * l_inorm || l_itn >= l_maxitn)
            break;
    }
    if (l_itn >= l_maxitn)
        units::write_line(6, "SOLVIX WARNING: maxitn exceeded!");
    const double* const x = solution(1);
    double shift = 0;
    for (std::int64_t p = 0; p < N; ++p) {
        xs[p] = x[p];
        shift += x[p];
    }
    // The salt-free periodic potential is fixed only up to a constant: phi receives the version
    // with zero mean, while xs keeps the solution unshifted.
    shift = periodic && l_pbkappa == 0 ? shift / static_cast<double>(N) : 0.0;
    for (std::int64_t p = 0; p < N; ++p)
        phi[static_cast<std::size_t>(p)] = xs[p] - shift;
}

} // namespace kestro::pb_lsolver
