// Successive over-relaxation on the seven-point system, lexicographic and in place, and the
// periodic variant whose neighbours come from the image map one layer around the box.
#include <cmath>
#include <string>

#include "lib/units.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_lsolver_checks.h"

namespace kestro::pb_lsolver {

namespace {

constexpr const char* limit_line = "SOLVIX WARNING: SOR maxitn exceeded!";

// Sum of absolute values, the same norm the residual uses, so that the two can be compared in the
// stopping test.
double right_hand_norm() {
    double s = 0;
    for (std::int64_t n = 1; n <= l_xmymzm; ++n)
        s += std::abs(l_bv(n));
    return s;
}

// Done once per solve so that the sweeps multiply instead of divide; no diagonal entry may be
// zero.
void reciprocal_diagonal() {
    for (std::int64_t n = 1; n <= l_xmymzm; ++n)
        l_zv(n) = 1.0 / l_ad(n);
}

} // namespace

void pb_sor(std::span<double> phi_span, std::span<double> xs_block) {
    const std::int64_t N = l_xmymzm, P = l_xmym, xm = l_xm;
    // Skips one xy plane of padding, so that xs[n - P] stays inside the block for points of the
    // first plane.
    double* const xs = xs_block.data() + P;
    double* const phi = phi_span.data();
    const double *ad = l_ad.at(1), *am1 = l_am1.at(1), *am2 = l_am2.at(1), *am3 = l_am3.at(1),
                 *bv = l_bv.at(1);
    double* const zv = l_zv.at(1);
    l_inorm = right_hand_norm();
    if (zero_right_hand_side("pb_sor", phi_span, xs))
        return;
    const double w = l_wsor, w1 = 1 - l_wsor;
    reciprocal_diagonal();
    // A coupling is stored at the lower point of its pair, so the lower neighbour's term reads
    // am1[n - 1] and the arrays need entries before point 1. At a row end xs[n + 1] is the next
    // row's first point, so that coupling must be zero, as setupper in pb_stencil.h makes it.
    auto neighbours = [&](std::int64_t n) {
        return am1[n - 1] * xs[n - 1] + am1[n] * xs[n + 1] + am2[n - xm] * xs[n - xm] +
               am2[n] * xs[n + xm] + am3[n - P] * xs[n - P] + am3[n] * xs[n + P];
    };
    for (;;) {
        // Updating in place lets later points use the new values of earlier ones. With w = 1.5, zv
        // = 1/6, a bracket of 12 and an old value of 1, the new value is 3 - 0.5 = 2.5.
        for (std::int64_t n = 0; n < N; ++n)
            xs[n] = zv[n] * ((bv[n] + neighbours(n)) * w) + xs[n] * w1;
        ++l_itn;
        double norm = 0;
        // phi serves as residual storage until the solution is copied into it after the loop.
        for (std::int64_t n = 0; n < N; ++n) {
            phi[n] = bv[n] + neighbours(n) - xs[n] * ad[n];
            norm += std::abs(phi[n]);
        }
        l_norm = norm;
        // Has to precede the stopping test, where a NaN norm would compare false and keep the loop
        // running to l_maxitn.
        need_finite_norm("pb_sor", norm, "residual norm");
        if (norm <= l_inorm * l_accept || l_itn >= l_maxitn)
            break;
    }
    if (l_itn >= l_maxitn)
        units::write_line(6, limit_line);
    for (std::int64_t n = 0; n < N; ++n)
        phi[n] = xs[n];
}

void pb_psor(std::span<double> phi_span, std::span<double> xs_block) {
    const std::int64_t N = l_xmymzm, P = l_xmym;
    double* const xs = xs_block.data() + P;
    double* const phi = phi_span.data();
    // Without the l_pbkappa term the periodic system fixes the potential only up to a constant and
    // needs a right-hand side of zero mean: 1, 2, 3, 2 becomes -1, 0, 1, 0. This changes l_bv
    // itself and must precede the norm below.
    if (l_pbkappa == 0) {
        double s = 0;
        for (std::int64_t n = 1; n <= N; ++n)
            s += l_bv(n);
        const double m = s / static_cast<double>(N);
        if (std::abs(m) > 1e-9) {
            units::write_line(6, " PB Info: System net charge detected and removed for bcopt=10");
            for (std::int64_t n = 1; n <= N; ++n)
                l_bv(n) -= m;
        }
    }
    l_inorm = right_hand_norm();
    if (zero_right_hand_side("pb_psor", phi_span, xs))
        return;
    const double w = l_wsor, w1 = 1 - l_wsor;
    reciprocal_diagonal();
    const double *ad = l_ad.at(1), *am1 = l_am1.at(1), *am2 = l_am2.at(1), *am3 = l_am3.at(1),
                 *bv = l_bv.at(1), *zv = l_zv.at(1);
    // Image map with strides, so a neighbour is one load from the table; its point numbers
    // count from 1, the arrays here from 0.
    const std::int32_t* const map = pl_ind3d.at(0, 0, 0);
    // The table has one extra layer on each side: with l_xm = l_ym = 4, sy is 6 and sz is 36, so
    // point (1, 1, 1) sits at 43 and its lower x image at 42.
    const std::int64_t sx = 1, sy = l_xm + 2, sz = sy * (l_ym + 2);
    auto neighbours = [&](std::int64_t c) {
        const std::int64_t xl = map[c - sx] - 1, xu = map[c + sx] - 1, yl = map[c - sy] - 1,
                           yu = map[c + sy] - 1, zl = map[c - sz] - 1, zu = map[c + sz] - 1;
        const std::int64_t u = map[c] - 1;
        return am1[xl] * xs[xl] + am1[u] * xs[xu] + am2[yl] * xs[yl] + am2[u] * xs[yu] +
               am3[zl] * xs[zl] + am3[u] * xs[zu];
    };
    for (;;) {
        for (std::int64_t n = 1; n <= N; ++n) {
            // The sweep order comes from pl_ind, which must list each point once; the residual
            // pass below can use plain order because it does not change xs.
            const std::int64_t c = pl_ind(n, 1) + sy * pl_ind(n, 2) + sz * pl_ind(n, 3);
            const std::int64_t u = map[c] - 1;
            xs[u] = zv[u] * ((bv[u] + neighbours(c)) * w) + xs[u] * w1;
        }
        ++l_itn;
        double norm = 0;
        for (std::int64_t k = 1; k <= l_zm; ++k)
            for (std::int64_t j = 1; j <= l_ym; ++j)
                for (std::int64_t i = 1; i <= l_xm; ++i) {
                    const std::int64_t c = i + sy * j + sz * k;
                    const std::int64_t u = map[c] - 1;
                    phi[u] = bv[u] + neighbours(c) - xs[u] * ad[u];
                    norm += std::abs(phi[u]);
                }
        l_norm = norm;
        need_finite_norm("pb_psor", norm, "residual norm");
        if (norm <= l_inorm * l_accept || l_itn >= l_maxitn)
            break;
    }
    if (l_itn >= l_maxitn)
        units::write_line(6, limit_line);
    // Fixes the free constant by giving phi zero mean: 3, 5, 7 becomes -2, 0, 2. xs keeps its
    // unshifted values.
    double shift = 0;
    if (l_pbkappa == 0) {
        for (std::int64_t n = 0; n < N; ++n)
            shift += xs[n];
        shift /= static_cast<double>(N);
    }
    for (std::int64_t n = 0; n < N; ++n)
        phi[n] = xs[n] - shift;
}

} // namespace kestro::pb_lsolver
