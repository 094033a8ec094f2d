// Grid transfers of the multigrid PB solvers.
#include "solvix/pb_mg_transfer.h"

namespace kestro::pb_transfer {

namespace {

// Moves maps, residuals and corrections between a fine grid and the next coarser one, and builds a
// level's matrix from its edge maps. A level is set up by restricting the edge and ion maps and
// passing them to set_am_ad; in a cycle restrict_bv carries the residual down and interpolate
// brings the correction back, using the couplings and bz that set_am_ad wrote. Grid indices count
// from 1 and are turned into offsets from 0 at each access. Sizes are not checked here, so callers
// must first confirm the pair with in_ratio.
inline std::int64_t wrap(std::int64_t t, std::int64_t n) {
    return t < 1 ? t + n : (t > n ? t - n : t);
}

// Two edges in series, so the smaller one dominates: 80 and 2 give 320 / 82, about 3.9. They must
// not sum to zero.
inline double hmav(double a, double b) {
    return 2 * a * b / (a + b);
}

// Fine index of the point a step s in {-1, 0, +1} from the fine point under coarse index k.
struct Map {
    bool periodic;
    std::int64_t nf;
    // Non-periodic, 3 coarse points lie on fine points 2, 4 and 6 of 7, so a step to either side
    // stays inside. Periodic, 4 lie on 1, 3, 5 and 7 of 8, and the step below point 1 wraps to 8.
    std::int64_t centre(std::int64_t k) const { return periodic ? 2 * k - 1 : 2 * k; }
    std::int64_t side(std::int64_t k, std::int64_t s) const {
        const std::int64_t t = centre(k) + s;
        return periodic ? wrap(t, nf) : t;
    }
};

// The 27-point 1-2-1 sum of v around each coarse point, divided by div.
void restrict_121(const double* v, Extent f, double* out, Extent c, bool periodic, double div) {
    const Map mx{periodic, f.nx}, my{periodic, f.ny}, mz{periodic, f.nz};
    // The weights of the 27 points add up to 4 * 4 * 4 = 64, so a constant field is multiplied by
    // 64 / div.
    const double w[3] = {1, 2, 1};
    std::int64_t p = 0;
    for (std::int64_t i = 1; i <= c.nz; ++i)
        for (std::int64_t j = 1; j <= c.ny; ++j)
            for (std::int64_t k = 1; k <= c.nx; ++k, ++p) {
                double s = 0;
                for (int ci = 0; ci < 3; ++ci) {
                    const std::int64_t zi = mz.side(i, ci - 1) - 1;
                    for (int bj = 0; bj < 3; ++bj) {
                        const std::int64_t yj = my.side(j, bj - 1) - 1;
                        const double* row = v + (zi * f.ny + yj) * f.nx;
                        for (int ak = 0; ak < 3; ++ak)
                            s += w[ci] * w[bj] * w[ak] * row[mx.side(k, ak - 1) - 1];
                    }
                }
                out[p] = s / div;
            }
}

} // namespace

// The coarse extent comes first; swapping the two rejects valid pairs such as 7 and 15.
bool in_ratio(Extent c, Extent f, bool periodic) {
    auto ok = [&](std::int64_t nc, std::int64_t nf) {
        return periodic ? nf == 2 * nc : nf == 2 * nc + 1;
    };
    return ok(c.nx, f.nx) && ok(c.ny, f.ny) && ok(c.nz, f.nz);
}

void set_am_ad(const double* epsx, const double* epsy, const double* epsz, const double* iv,
               double* am1, double* am2, double* am3, double* ad, double* ad1, double* bz, Extent e,
               double factor, double epsout, bool periodic) {
    const std::int64_t nx = e.nx, nxny = e.nx * e.ny, n = e.points();
    if (n == 0) // an empty coarsest level
        return;
    for (std::int64_t p = 0; p < n; ++p) {
        am1[p] = epsx[p];
        am2[p] = epsy[p];
        am3[p] = epsz[p];
    }
    std::int64_t p = 0;
    for (std::int64_t i = 1; i <= e.nz; ++i)
        for (std::int64_t j = 1; j <= e.ny; ++j)
            for (std::int64_t k = 1; k <= e.nx; ++k, ++p) {
                // The periodic lower neighbour is the last point of the same line: with nx = 4,
                // the point at p = 0 takes the edge stored at 3.
                const double x0 = k > 1 ? am1[p - 1] : (periodic ? am1[p + nx - 1] : epsout);
                const double y0 = j > 1 ? am2[p - nx] : (periodic ? am2[p + nxny - nx] : epsout);
                const double z0 = i > 1 ? am3[p - nxny] : (periodic ? am3[p + n - nxny] : epsout);
                ad[p] = am1[p] + x0 + y0 + am2[p] + z0 + am3[p];
            }
    // The copy must come before bz is added below, or ad1 would contain the salt term.
    if (ad1)
        for (std::int64_t q = 0; q < n; ++q)
            ad1[q] = ad[q];
    for (std::int64_t q = 0; q < n; ++q) {
        bz[q] = factor * iv[q];
        ad[q] += bz[q];
    }
    if (periodic)
        return;
    // Must follow the diagonal, which keeps the boundary edges. Left in place, these couplings
    // would tie the end of a row to the start of the next: with nx = 7, offsets 6 and 7 are not
    // neighbours.
    for (std::int64_t q = nx - 1; q < n; q += nx)
        am1[q] = 0;
    for (std::int64_t i = 0; i < e.nz; ++i)
        for (std::int64_t k = 0; k < nx; ++k)
            am2[i * nxny + (e.ny - 1) * nx + k] = 0;
    for (std::int64_t q = n - nxny; q < n; ++q)
        am3[q] = 0;
}

void restrict_eps_map(const double* fx, const double* fy, const double* fz, Extent f, double* cx,
                      double* cy, double* cz, Extent c, bool periodic) {
    const Map m[3] = {{periodic, f.nx}, {periodic, f.ny}, {periodic, f.nz}};
    auto at = [&](const double* v, std::int64_t k, std::int64_t j, std::int64_t i) {
        return v[(k - 1) + f.nx * ((j - 1) + f.ny * (i - 1))];
    };
    // Weights v(0) = 1/2, v(+-1) = 1/4 on each transverse axis.
    const double v[3] = {0.25, 0.5, 0.25};
    std::int64_t p = 0;
    for (std::int64_t i = 1; i <= c.nz; ++i)
        for (std::int64_t j = 1; j <= c.ny; ++j)
            for (std::int64_t k = 1; k <= c.nx; ++k, ++p) {
                // The coarse edge leaving point k covers the fine edges stored at K and K + 1. K +
                // 1 never exceeds the fine size, so only the transverse steps need side() and its
                // wrap.
                const std::int64_t K = m[0].centre(k), J = m[1].centre(j), I = m[2].centre(i);
                double sx = 0, sy = 0, sz = 0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        // The nine weights sum to 1, so a uniform edge map stays uniform on every
                        // level.
                        const double wt = v[a] * v[b];
                        // x edges: lines through (K, J + a, I + b).
                        {
                            const std::int64_t jj = m[1].side(j, a - 1), ii = m[2].side(i, b - 1);
                            sx += wt * hmav(at(fx, K, jj, ii), at(fx, K + 1, jj, ii));
                        }
                        {
                            const std::int64_t kk = m[0].side(k, a - 1), ii = m[2].side(i, b - 1);
                            sy += wt * hmav(at(fy, kk, J, ii), at(fy, kk, J + 1, ii));
                        }
                        {
                            const std::int64_t jj = m[1].side(j, a - 1), kk = m[0].side(k, b - 1);
                            sz += wt * hmav(at(fz, kk, jj, I), at(fz, kk, jj, I + 1));
                        }
                    }
                cx[p] = sx;
                cy[p] = sy;
                cz[p] = sz;
            }
}

void restrict_iv(const double* fine, Extent f, double* coarse, Extent c, bool periodic) {
    restrict_121(fine, f, coarse, c, periodic, 64.0);
}

void restrict_bv(const double* fine, Extent f, double* coarse, Extent c, bool periodic) {
    // A quarter of the full weight sum makes the result 4 times the average, matching the salt
    // factor that grows by 4 per level while the edges keep their scale.
    restrict_121(fine, f, coarse, c, periodic, 16.0);
}

void interpolate(const double* vc, Extent c, double* vf, Extent f, const double* am1,
                 const double* am2, const double* am3, const double* bz, double epsout,
                 bool periodic, double* u) {
    const std::int64_t n[3] = {f.nx, f.ny, f.nz};
    const std::int64_t stride[3] = {1, f.nx, f.nx * f.ny};
    const double* const am[3] = {am1, am2, am3};
    // A fine index lies between coarse points when it is odd (even when periodic).
    auto between = [&](std::int64_t t) { return periodic ? t % 2 == 0 : t % 2 == 1; };
    const std::int64_t N = f.points();
    // Classes must run in ascending order: a point between coarse points along cls axes reads u at
    // neighbours of class cls - 1, which the previous pass has filled.
    for (int cls = 0; cls <= 3; ++cls) {
        std::int64_t p = 0;
        for (std::int64_t i = 1; i <= f.nz; ++i)
            for (std::int64_t j = 1; j <= f.ny; ++j)
                for (std::int64_t k = 1; k <= f.nx; ++k, ++p) {
                    const std::int64_t t[3] = {k, j, i};
                    const bool b[3] = {between(k), between(j), between(i)};
                    if (b[0] + b[1] + b[2] != cls)
                        continue;
                    if (cls == 0) {
                        const std::int64_t ck = periodic ? (k + 1) / 2 : k / 2,
                                           cj = periodic ? (j + 1) / 2 : j / 2,
                                           ci = periodic ? (i + 1) / 2 : i / 2;
                        u[p] = vc[(ck - 1) + c.nx * ((cj - 1) + c.ny * (ci - 1))];
                        continue;
                    }
                    // bz enters only the denominator, so salt damps the correction. With bz = 0,
                    // couplings 80 and 2 and neighbour values 1 and 0, the point gets 80 / 82,
                    // about 0.98.
                    double num = 0, den = bz[p];
                    for (int a = 0; a < 3; ++a) {
                        if (!b[a])
                            continue;
                        const std::int64_t s = stride[a];
                        // Lower edge (t - 1, t) and upper edge (t, t + 1) of the point.
                        const double lo = t[a] > 1   ? am[a][p - s]
                                          : periodic ? am[a][p + s * (n[a] - 1)]
                                                     : epsout;
                        // The stored upper-face coupling of a non-periodic level has been cleared,
                        // so epsout stands in for it. The boundary adds to den but not to num,
                        // which amounts to a zero correction there.
                        const double hi = t[a] < n[a] || periodic ? am[a][p] : epsout;
                        den += lo + hi;
                        if (t[a] > 1)
                            num += lo * u[p - s];
                        else if (periodic)
                            num += lo * u[p + s * (n[a] - 1)];
                        if (t[a] < n[a])
                            num += hi * u[p + s];
                        else if (periodic)
                            num += hi * u[p - s * (n[a] - 1)];
                    }
                    u[p] = num / den;
                }
    }
    // Added only now, because the passes above need u to hold the bare correction, not the updated
    // solution.
    for (std::int64_t p = 0; p < N; ++p)
        vf[p] += u[p];
}

} // namespace kestro::pb_transfer
