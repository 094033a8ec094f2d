/*
 * Evaluates polynomials with their slopes over whole lists, builds unit normals and perpendiculars
 * from 3-vectors, finds table intervals and interpolates within a grid cell. The routines keep no
 * state and can be called in any order. Only the interpolation is layered: am_val_bcuint1 gets its
 * coefficients from am_val_bcucof, which applies the shared CMAP weight matrix to scaled corner
 * data. The two vector routines report degenerate input by returning false before any output is
 * written.
 */
#include "kestro/amoeba/am_val_math.h"

#include <cassert>
#include <cmath>

#include "kestro/core/cmap_grid.h"

namespace kestro {

void am_val_ftab_eval_f_df(std::span<const double> c, std::span<const double> x,
                           std::span<double> f, std::span<double> df) {
    // With NDEBUG this check disappears, so callers must keep to it: the loops write x.size()
    // entries to f and df, and an empty c would give degree -1.
    assert(!c.empty() && f.size() == x.size() && df.size() == x.size());
    const std::size_t n = x.size();
    const double* xp = x.data();
    double* fp = f.data();
    double* dp = df.data();
    const int degree = static_cast<int>(c.size()) - 1;
    // The degrees of the bond and angle terms, unrolled so the loops vectorise.
    switch (degree) {
    case 2: {
        const double c0 = c[0], c1 = c[1], c2 = c[2];
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            const double t = xp[i];
            fp[i] = (c2 * t + c1) * t + c0;
            // For c = {1, 2, 3} and t = 2 the value is (3 * 2 + 2) * 2 + 1 = 17 and the slope 3 *
            // 4 + 2 = 14.
            dp[i] = c2 * (2 * t) + c1;
        }
        return;
    }
    case 3: {
        const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            const double t = xp[i];
            fp[i] = ((c3 * t + c2) * t + c1) * t + c0;
            dp[i] = (c3 * (3 * t) + 2 * c2) * t + c1;
        }
        return;
    }
    case 4: {
        const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            const double t = xp[i];
            fp[i] = (((c4 * t + c3) * t + c2) * t + c1) * t + c0;
            dp[i] = ((c4 * (4 * t) + 3 * c3) * t + 2 * c2) * t + c1;
        }
        return;
    }
    default:
        // Coefficient by coefficient over the whole list: the same operations per entry.
        for (std::size_t i = 0; i < n; ++i) {
            // Constants, straight lines and degrees above 4 come here; for a constant the loop
            // over k never runs and the slope stays 0.
            fp[i] = c[static_cast<std::size_t>(degree)];
            dp[i] = 0;
        }
        for (int k = degree - 1; k >= 0; --k) {
            const double ck = c[static_cast<std::size_t>(k)];
#pragma omp simd
            for (std::size_t i = 0; i < n; ++i) {
                const double t = xp[i];
                // The slope must be updated first, because it needs the value from before ck is
                // added.
                dp[i] = dp[i] * t + fp[i];
                fp[i] = fp[i] * t + ck;
            }
        }
    }
}

namespace {
using V = std::array<double, 3>;
V load(const double* p) {
    return {p[0], p[1], p[2]};
}
void store(double* p, const V& v) {
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
}
double dot(const V& a, const V& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V scale(double s, const V& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
} // namespace

bool am_val_vec3d_get_perp_to_vecs(const double* ap, const double* bp, double* np, double* ga,
                                   double* gb) {
    const V a = load(ap), b = load(bp);
    const double aa = dot(a, a), bb = dot(b, b);
    // The negated tests also catch NaN, and the finite tests catch squares that overflow.
    if (!(aa > 0) || !(bb > 0) || !std::isfinite(aa) || !std::isfinite(bb))
        return false;
    // Dividing by the squared length leaves a1 with length 1/|a|, so m has length sin/(|a||b|),
    // which is why the threshold below carries the same factor.
    const V a1 = scale(1 / aa, a), b1 = scale(1 / bb, b);
    const V m = cross(a1, b1);
    const double len = std::sqrt(dot(m, m));
    // Parallel to rounding: the sine of the angle between a and b below 1e-12.
    if (!(len > 1e-12 / std::sqrt(aa * bb)))
        return false;
    const V n = scale(1 / len, m);
    // With b fixed, n can only turn within the plane at right angles to b, along bn; likewise
    // along na when a is fixed. For a = (2, 0, 0) and b = (0, 4, 0), n is (0, 0, 1) and ga is
    // (-0.5, 0, 0).
    const V bn = cross(b1, n), na = cross(n, a1);
    store(np, n);
    store(ga, scale(-1 / dot(a, bn), bn));
    store(gb, scale(-1 / dot(b, na), na));
    return true;
}

bool vec3d_unitperpto_unitvec(const double* ap, const double* up, double* pp) {
    const V a = load(ap), u = load(up);
    const V p = {a[0] - dot(a, u) * u[0], a[1] - dot(a, u) * u[1], a[2] - dot(a, u) * u[2]};
    const double len = std::sqrt(dot(p, p));
    // The limit is relative to the length of a, and a zero a fails too since 0 > 0 is false.
    if (!(len > 1e-12 * std::sqrt(dot(a, a))))
        return false;
    store(pp, scale(1 / len, p));
    return true;
}

int am_val_real_array_index(double x, std::span<const double> table) {
    int lower = 1, upper = static_cast<int>(table.size());
    // Entries at upper and beyond exceed x unless upper is still the table's end. For {0, 10, 20,
    // 30} and x = 20, lower goes 1, 2, 3 and 3 is returned.
    while (upper - lower > 1) {
        const int mid = (lower + upper) / 2;
        if (table[static_cast<std::size_t>(mid - 1)] > x)
            upper = mid;
        else
            lower = mid;
    }
    return lower;
}

Bicubic_coefficients am_val_bcucof(const Corner_values& y, const Corner_values& y1,
                                   const Corner_values& y2, const Corner_values& y12, double d1,
                                   double d2) {
    std::array<double, 16> x{};
    for (int k = 0; k < 4; ++k) {
        x[k] = y[k];
        // Slopes are rescaled to the unit cell: 0.2 per unit of x1 across a width of 15 becomes 3
        // per unit of t.
        x[k + 4] = d1 * y1[k];
        x[k + 8] = d2 * y2[k];
        x[k + 12] = d1 * d2 * y12[k];
    }
    const auto& w = ff11_mod::stencil_matrix();
    Bicubic_coefficients c{};
    for (int r = 0; r < 16; ++r) {
        double s = 0;
        for (int k = 0; k < 16; ++k)
            s += w[r][k] * x[k];
        // Row r holds the power of t in r / 4 and that of u in r % 4, so row 6 is the t u^2 term.
        c[r / 4][r % 4] = s;
    }
    return c;
}

Bicubic_value am_val_bcuint1(const Corner_values& y, const Corner_values& y1,
                             const Corner_values& y2, const Corner_values& y12, double x1l,
                             double x1u, double x2l, double x2u, double x1, double x2) {
    const double d1 = x1u - x1l, d2 = x2u - x2l;
    const Bicubic_coefficients c = am_val_bcucof(y, y1, y2, y12, d1, d2);
    // Nothing is clamped, so a point outside the cell is extrapolated; both widths must be
    // nonzero.
    const double t = (x1 - x1l) / d1, u = (x2 - x2l) / d2;
    Bicubic_value r;
    for (int i = 3; i >= 0; --i) {
        r.value = t * r.value + ((c[i][3] * u + c[i][2]) * u + c[i][1]) * u + c[i][0];
        r.d2value = t * r.d2value + (3 * c[i][3] * u + 2 * c[i][2]) * u + c[i][1];
        // Here i counts powers of u, not of t as in the two lines above, hence the swapped
        // indices.
        r.d1value = u * r.d1value + (3 * c[3][i] * t + 2 * c[2][i]) * t + c[1][i];
    }
    // The slopes so far are per unit of t and u; dividing by the widths returns them to x1 and x2.
    r.d1value /= d1;
    r.d2value /= d2;
    return r;
}

} // namespace kestro
