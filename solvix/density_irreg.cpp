/*
 * Finds, for each grid node next to the interface phi = 0, a nearby point on that interface, a
 * local frame and the curvatures there. irreg_init must run first: it allocates the shared module
 * arrays, sets the node coordinates and classifies the nodes. num_irreg_grd then takes each
 * boundary node through project, a least-squares quadratic fit about the projected point, frame
 * and curvatures, and stores the 15 results in a column of cirreg. Input that does not fit the
 * grid stops in fatal_line, while geometry that cannot be resolved ends in dead_end.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "lib/lapack.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_print.h"

namespace kestro::density_surface {

namespace {

using poisson_boltzmann::Grid_dims;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// The single-precision 1e-20 widened to double, so it differs from the double literal in its
// trailing digits. Gradient and tangent lengths below it count as zero before they are divided by.
constexpr double tiny = double(1e-20f);

// The geometric dead ends write their line and end the run with status 1.
[[noreturn]] void dead_end(const std::string& line) {
    units::write(6, "(a)", {line});
    mexit(6, 1);
}

// Bounded_array::allocate refuses an array that is already allocated, so the old storage is
// released first; this lets irreg_init run again for another grid. The old contents are lost.
template <class A, class L, class H> void renew(A& a, const L& lo, const H& hi, int line) {
    if (a.allocated() && !a.release())
        croak("solvix/density", line);
    if (!a.allocate(lo, hi))
        croak("solvix/density", line);
}

// nint: halves away from zero.
std::int64_t nint(double v) {
    return static_cast<std::int64_t>(std::llround(v));
}

// Builds a view, not a copy: the coordinate spans point into the module arrays x, y and z, nodes 0
// to xm + 1 on the x axis. It needs irreg_init to have run, and a later irreg_init leaves the view
// dangling.
Level_set module_level_set(const poisson_boltzmann::Level_grid& g, std::span<const double> phi) {
    Level_set ls;
    ls.xm = g.xm;
    ls.ym = g.ym;
    ls.zm = g.zm;
    ls.h = g.h;
    ls.phi = phi;
    ls.x = std::span<const double>(x.at(0), at(g.xm + 2));
    ls.y = std::span<const double>(y.at(0), at(g.ym + 2));
    ls.z = std::span<const double>(z.at(0), at(g.zm + 2));
    return ls;
}

// Each boundary point takes four entries of iepsav, the first three being its i, j, k. They must
// lie in 1 .. xm, ym, zm, because index and index2 have no elements outside that range.
void check_points(const char* routine, const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                  std::span<const std::int32_t> iepsav, std::size_t phi_size) {
    const Grid_dims d{g.xm, g.ym, g.zm};
    // Written as !(h > 0) so that a NaN spacing is rejected as well.
    if (g.xm < 1 || g.ym < 1 || g.zm < 1 || !(g.h > 0) || !std::isfinite(g.h))
        fatal_line(std::string(" PB Bomb in ") + routine + "(): the grid is invalid");
    if (nbnd < 0 || iepsav.size() < 4 * at(nbnd) || phi_size < at(d.extended_count()))
        fatal_line(std::string(" PB Bomb in ") + routine +
                   "(): the boundary count or the maps do not fit the grid");
    for (std::int32_t p = 0; p < nbnd; ++p) {
        const std::int64_t i = iepsav[4 * at(p)], j = iepsav[4 * at(p) + 1],
                           k = iepsav[4 * at(p) + 2];
        if (i < 1 || i > g.xm || j < 1 || j > g.ym || k < 1 || k > g.zm)
            fatal_line(std::string(" PB Bomb in ") + routine + "(): boundary point " +
                       std::to_string(p + 1) + " lies outside the interior grid");
    }
}

// The crossing coordinate between node c and its neighbour in direction dir (+1 / -1) along one
// axis (grid line `line`, values f(v)): from the quadratic through three nodes when asked and
// found, else by linear interpolation.
template <class F>
double axis_crossing(const double* line, F&& f, std::int64_t c, std::int64_t dir, double h,
                     bool quadratic) {
    if (quadratic) {
        std::int32_t flag = 0;
        double root = 0;
        auto fit = [&](std::int64_t a, std::int32_t on) {
            flag = on;
            update(line[a], line[a + 1], line[a + 2], f(a), f(a + 1), f(a + 2), flag, root);
        };
        // The three nodes must exist and enclose the wanted interval. Going up from c = 5 uses
        // nodes 4, 5, 6 and searches the second interval, 5 to 6; at c = 0 there is no node below,
        // so nodes 0, 1, 2 and the first interval serve. Going down from c = 1 also uses 0, 1, 2
        // with the first interval.
        if (dir > 0)
            c != 0 ? fit(c - 1, 1) : fit(0, 0);
        else
            c == 1 ? fit(0, 0) : fit(c - 2, 1);
        if (flag == 1)
            return root;
    }
    // The caller has found opposite signs at the two nodes, so the denominator is not zero and the
    // crossing falls between them. With f(c) = 1, f(c + 1) = -3 and h = 0.5 it lies 0.125 above
    // node c.
    return dir > 0 ? line[c] + f(c) * h / (f(c) - f(c + 1))
                   : line[c] - f(c) * h / (f(c) - f(c - 1));
}

// The first of the six neighbours (+x, -x, +y, -y, +z, -z) whose phi has the other sign: p
// becomes the node with that axis moved to the crossing. False when none changes sign.
bool neighbour_crossing(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k,
                        bool quadratic, double p[3]) {
    // A node exactly on the interface has f0 = 0, so no product below is negative and the result
    // is false.
    const double f0 = ls(i, j, k);
    const std::int64_t idx[3] = {i, j, k};
    const std::int64_t top[3] = {ls.xm + 1, ls.ym + 1, ls.zm + 1};
    const std::span<const double> lines[3] = {ls.x, ls.y, ls.z};
    for (int ax = 0; ax < 3; ++ax)
        for (std::int64_t dir : {1, -1}) {
            auto value = [&](std::int64_t v) {
                std::int64_t q[3] = {i, j, k};
                q[ax] = v;
                return ls(q[0], q[1], q[2]);
            };
            const std::int64_t nb = idx[ax] + dir;
            if (nb < 0 || nb > top[ax] || !(f0 * value(nb) < 0))
                continue;
            // p is written only once a crossing is found; project relies on its earlier point
            // surviving a false return.
            p[0] = ls.x[at(i)];
            p[1] = ls.y[at(j)];
            p[2] = ls.z[at(k)];
            p[ax] = axis_crossing(lines[ax].data(), value, idx[ax], dir, ls.h, quadratic);
            return true;
        }
    return false;
}

} // namespace

// Solves c0 + c1 x + c2 x^2 = 0. nroot is 2 or 1 for real roots, 0 when all coefficients are
// negligible, -1 when only c0 is left and -2 for a negative discriminant. r1 and r2 are set only
// for a positive nroot, and a single root is stored in both.
void rootp2(double c0, double c1, double c2, double& r1, double& r2, std::int32_t& nroot) {
    constexpr double eps = 1e-10;
    if (std::abs(c2) <= eps) {
        if (std::abs(c1) <= eps) {
            nroot = std::abs(c0) <= eps ? 0 : -1;
            return;
        }
        nroot = 1;
        r1 = r2 = -c0 / c1;
        return;
    }
    const double D = c1 * c1 - 4 * c2 * c0;
    if (D < 0) {
        nroot = -2;
        return;
    }
    nroot = 2;
    const double q = std::sqrt(D);
    // The sign is picked so that c1 and q add in magnitude, which avoids cancellation. The other
    // root follows from the product c0 / c2: for 2 - 3x + x^2, q = 1 gives r1 = 2 and r2 = 2 / (2
    // * 1) = 1. A nonzero q also keeps r1 away from zero.
    r1 = c1 >= 0 ? (-c1 - q) / (2 * c2) : (q - c1) / (2 * c2);
    if (q != 0) {
        r2 = c0 / (r1 * c2);
    } else {
        nroot = 1;
        r2 = r1;
    }
}

// Newton's divided differences, expanded into powers of x. The three abscissas must be distinct.
// Values 0, 1, 4 at 0, 1, 2 give a = 1, c2 = (3 - 1) / 2 = 1, c1 = 0 and c0 = 0, which is x^2.
void newint(double x1, double x2, double x3, double f1, double f2, double f3, double& c0,
            double& c1, double& c2) {
    const double a = (f2 - f1) / (x2 - x1);
    c2 = ((f3 - f2) / (x3 - x2) - a) / (x3 - x1);
    c1 = a - (x2 + x1) * c2;
    c0 = f1 + x2 * x1 * c2 - x1 * a;
}

// flag works both ways: on entry 0 selects the interval x1 .. x2 and any other value x2 .. x3; on
// return 1 means a root was found there and 0 that none was, in which case root is left alone.
void update(double x1, double x2, double x3, double f1, double f2, double f3, std::int32_t& flag,
            double& root) {
    double c0, c1, c2, r1 = 0, r2 = 0;
    std::int32_t nroot = 0;
    newint(x1, x2, x3, f1, f2, f3, c0, c1, c2);
    rootp2(c0, c1, c2, r1, r2, nroot);
    if (nroot <= 0) {
        flag = 0;
        return;
    }
    constexpr double eps = double(1e-15f);
    const double lo = (flag == 0 ? x1 : x2) - eps, hi = (flag == 0 ? x2 : x3) + eps;
    // If both roots lie in the interval, r1 wins.
    if (r1 >= lo && r1 <= hi) {
        root = r1;
        flag = 1;
    } else if (r2 >= lo && r2 <= hi) {
        root = r2;
        flag = 1;
    } else {
        flag = 0;
    }
}

// Central differences inside the grid and three-point one-sided differences on its outer planes,
// so no node outside 0 .. top is read. Both forms are second order.
void phidv1(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double grad[3]) {
    const std::int64_t idx[3] = {i, j, k};
    const std::int64_t top[3] = {ls.xm + 1, ls.ym + 1, ls.zm + 1};
    const double h = ls.h;
    for (int ax = 0; ax < 3; ++ax) {
        auto f = [&](std::int64_t v) {
            std::int64_t q[3] = {i, j, k};
            q[ax] = v;
            return ls(q[0], q[1], q[2]);
        };
        const std::int64_t c = idx[ax];
        if (c > 0 && c < top[ax])
            grad[ax] = (f(c + 1) - f(c - 1)) / (2 * h);
        else if (c == 0)
            grad[ax] = (4 * f(1) - 3 * f(0) - f(2)) / (2 * h);
        else
            grad[ax] = (3 * f(c) - 4 * f(c - 1) + f(c - 2)) / (2 * h);
    }
}

// The order is xx, yy, zz, xy, xz, yz. On the outer planes the stencil would leave the grid, so
// hess is not touched and the caller must have initialized it.
void phidv2(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double hess[6]) {
    if (i < 1 || j < 1 || k < 1 || i > ls.xm || j > ls.ym || k > ls.zm)
        return;
    const double h = ls.h, c = ls(i, j, k);
    hess[0] = (ls(i + 1, j, k) + ls(i - 1, j, k) - 2 * c) / h / h;
    hess[1] = (ls(i, j + 1, k) + ls(i, j - 1, k) - 2 * c) / h / h;
    hess[2] = (ls(i, j, k + 1) + ls(i, j, k - 1) - 2 * c) / h / h;
    hess[3] =
        (ls(i + 1, j + 1, k) + ls(i - 1, j - 1, k) - ls(i + 1, j - 1, k) - ls(i - 1, j + 1, k)) /
        (4 * h * h);
    hess[4] =
        (ls(i + 1, j, k + 1) + ls(i - 1, j, k - 1) - ls(i + 1, j, k - 1) - ls(i - 1, j, k + 1)) /
        (4 * h * h);
    hess[5] =
        (ls(i, j + 1, k + 1) + ls(i, j - 1, k - 1) - ls(i, j + 1, k - 1) - ls(i, j - 1, k + 1)) /
        (4 * h * h);
}

void project(const Level_set& ls, std::int64_t i, std::int64_t j, std::int64_t k, double p[3]) {
    // H starts at zero because phidv2 returns without writing on an outer plane; the step along
    // the normal is then linear.
    double g3[3], H[6] = {0, 0, 0, 0, 0, 0};
    phidv1(ls, i, j, k, g3);
    phidv2(ls, i, j, k, H);
    const double g = std::sqrt(g3[0] * g3[0] + g3[1] * g3[1] + g3[2] * g3[2]);
    if (g < tiny)
        dead_end("   Error: phn1 = 0.0 in project()!");
    const double n[3] = {g3[0] / g, g3[1] / g, g3[2] / g};
    const double nHn = n[0] * n[0] * H[0] + n[1] * n[1] * H[1] + n[2] * n[2] * H[2] +
                       2 * (n[0] * n[1] * H[3] + n[0] * n[2] * H[4] + n[1] * n[2] * H[5]);
    const double f0 = ls(i, j, k);
    double r1 = 0, r2 = 0;
    std::int32_t nroot = 0;
    // Along X - s n the level set is approximately f0 - g s + (nHn / 2) s^2, and its root s is the
    // signed distance to travel. With f0 = 0.2, g = 1 and nHn = 0, s = 0.2, a move against the
    // gradient.
    rootp2(f0, -g, 0.5 * nHn, r1, r2, nroot);
    const double X[3] = {ls.x[at(i)], ls.y[at(j)], ls.z[at(k)]};
    double dist = 0;
    bool placed = false;
    if (nroot > 0) {
        const double rmin = std::min(r1, r2), rmax = std::max(r1, r2);
        double s;
        // A positive f0 calls for a step down the gradient (s >= 0), a negative one for a step up
        // (s <= 0). Of the roots with the wanted sign the nearer is taken; if neither has it, the
        // one closest to zero.
        if (f0 >= 0)
            s = rmin >= 0 ? rmin : rmax;
        else
            s = rmax <= 0 ? rmax : rmin;
        for (int a = 0; a < 3; ++a)
            p[a] = X[a] - s * n[a];
        dist = std::abs(s);
        placed = true;
    }
    // Without a real root, or with one more than two spacings away, the local quadratic gives way
    // to a sign change along a grid axis. If there is no such change, a far point found above is
    // kept.
    if (nroot < 1 || dist > 2 * ls.h) {
        if (neighbour_crossing(ls, i, j, k, true, p))
            placed = true;
    }
    if (!placed)
        dead_end("PB Bomb in project(): grid point " + std::to_string(i) + " " + std::to_string(j) +
                 " " + std::to_string(k) + " cannot be projected onto the interface");
    // A point a full spacing or more away on any axis is replaced by the linear crossing, which
    // stays between two adjacent nodes. If no neighbour changes sign, p remains as it is.
    if (std::abs(p[0] - X[0]) >= ls.h || std::abs(p[1] - X[1]) >= ls.h ||
        std::abs(p[2] - X[2]) >= ls.h)
        neighbour_crossing(ls, i, j, k, false, p);
}

// Fits a ten-term quadratic about p to the level set at up to 27 nodes around (i0, j0, k0), by
// least squares through a singular value decomposition. Parts of the result that were not asked
// for come back as zero.
Fit grtopr(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0,
           std::int64_t k0, bool want0, bool want1, bool want2) {
    constexpr int rows = 10, max_points = 27, lwork = 1000;
    double A[rows * max_points], U[rows * rows], VT[max_points * max_points], s[rows], work[lwork],
        f[max_points];
    std::int64_t kept[max_points][3];
    int n = 0;
    for (std::int64_t a = -1; a <= 1; ++a)
        for (std::int64_t b = -1; b <= 1; ++b)
            for (std::int64_t c = -1; c <= 1; ++c) {
                // Only interior nodes enter the fit. A centre on one face of the interior keeps 18
                // points, on an edge 12, and at a corner 8, which is too few for the test below.
                const std::int64_t i = i0 + a, j = j0 + b, k = k0 + c;
                if (i < 1 || i > ls.xm || j < 1 || j > ls.ym || k < 1 || k > ls.zm)
                    continue;
                const double dx = ls.x[at(i)] - p[0], dy = ls.y[at(j)] - p[1],
                             dz = ls.z[at(k)] - p[2];
                quadratic_row(dx, dy, dz, A + rows * n);
                kept[n][0] = i;
                kept[n][1] = j;
                kept[n][2] = k;
                f[n] = ls(i, j, k);
                ++n;
            }
    if (n <= 11)
        dead_end("   nsub is too small in GrToPr()!");
    for (int q = 0; q < n; ++q)
        if (f[q] > 999) {
            units::write(6, "(a,3i5,f12.4)",
                         {"unexcepted grid", kept[q][0], kept[q][1], kept[q][2], f[q]});
            units::write(6, "(3i5)", {i0, j0, k0});
            units::write(6, "(3f12.4)", {p[0], p[1], p[2]});
            mexit(6, 1);
        }
    // The points are the columns of A, so the system solved is A^T c = f. With A = U S V^T its
    // least-squares solution is U S+ V^T f. dgesvd overwrites A; the two trailing ones are the
    // Fortran lengths of the job strings.
    const int m = rows, lda = rows, ldu = rows, ldvt = max_points, lw = lwork;
    int info = 0;
    dgesvd_("A", "A", &m, &n, A, &lda, s, U, &ldu, VT, &ldvt, work, &lw, &info, 1, 1);
    if (info != 0)
        dead_end(" " + std::to_string(info) + " - ssvdc() or sgesvd() failed in GrToPr!");
    constexpr double cut = double(1e-14f);
    // c = U S+ V^T f: only the rows asked for.
    double vf[rows];
    for (int kk = 0; kk < rows; ++kk) {
        vf[kk] = 0;
        // Directions with a negligible singular value are dropped rather than divided by, so a
        // point set that does not determine all ten terms still gives a finite solution.
        if (!(std::abs(s[kk]) > cut))
            continue;
        for (int q = 0; q < n; ++q)
            vf[kk] += VT[kk + ldvt * q] * f[q];
        vf[kk] /= s[kk];
    }
    double c[rows] = {};
    auto row = [&](int r) {
        for (int kk = 0; kk < rows; ++kk)
            if (std::abs(s[kk]) > cut)
                c[r] += U[r + ldu * kk] * vf[kk];
    };
    if (want0)
        row(0);
    if (want1)
        for (int r = 1; r <= 3; ++r)
            row(r);
    if (want2)
        for (int r = 4; r <= 9; ++r)
            row(r);
    Fit out;
    out.f0 = c[0];
    out.g[0] = c[1];
    out.g[1] = c[2];
    out.g[2] = c[3];
    for (int r = 0; r < 6; ++r)
        out.hess[r] = c[4 + r];
    return out;
}

// Fills T with three unit vectors, row by row: the normal along g, then two tangents. Before
// scaling t2 equals g x t1, so the frame is orthogonal and right-handed.
void frame(const double g[3], double T[9]) {
    const double fx = g[0], fy = g[1], fz = g[2];
    const double tp1 = std::sqrt(fx * fx + fy * fy + fz * fz);
    if (tp1 < tiny)
        dead_end("   Error: tp1 = 0.0 in transf()!");
    double t1[3], t2[3];
    // A gradient along y would make the other branch's t1 zero. For g = (0, 2, 0) this branch
    // gives the normal (0, 1, 0) and tangents (1, 0, 0) and (0, 0, -1).
    if (fx == 0 && fz == 0) {
        t1[0] = fy;
        t1[1] = -fx;
        t1[2] = 0;
        t2[0] = fx * fz;
        t2[1] = fy * fz;
        t2[2] = -fx * fx - fy * fy;
    } else {
        t1[0] = fz;
        t1[1] = 0;
        t1[2] = -fx;
        t2[0] = -fx * fy;
        t2[1] = fx * fx + fz * fz;
        t2[2] = -fy * fz;
    }
    const double tp2 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    if (tp2 < tiny)
        dead_end("   Error: tp2 = 0.0 in transf()!");
    const double tp3 = std::sqrt(t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2]);
    if (tp3 < tiny)
        dead_end("   Error: tp3 = 0.0 in transf()!");
    for (int a = 0; a < 3; ++a) {
        T[a] = g[a] / tp1;
        T[3 + a] = t1[a] / tp2;
        T[6 + a] = t2[a] / tp3;
    }
}

void transf(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0,
            std::int64_t k0, double T[9]) {
    frame(grtopr(ls, p, i0, j0, k0, true, true, false).g, T);
}

namespace {

// Treats the interface as a height over its tangent plane, whose second derivatives are minus the
// tangential second derivatives of phi over its normal derivative. kappa holds the two tangent
// directions, then the mixed term. For phi = r - 2, a sphere of radius 2, exact derivatives give
// -0.5, -0.5 and 0.
void curvatures(const Fit& fit, const double T[9], double kappa[3]) {
    const double phin = fit.g[0] * T[0] + fit.g[1] * T[1] + fit.g[2] * T[2];
    if (std::abs(phin) < tiny)
        dead_end("   Error: phieps = 0.0 in curv()!");
    const double* hs = fit.hess;
    const double H[3][3] = {{hs[0], hs[3], hs[4]}, {hs[3], hs[1], hs[5]}, {hs[4], hs[5], hs[2]}};
    auto form = [&](const double* a, const double* b) {
        double v = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                v += a[r] * H[r][c] * b[c];
        return v;
    };
    kappa[0] = -form(T + 3, T + 3) / phin;
    kappa[1] = -form(T + 6, T + 6) / phin;
    kappa[2] = -form(T + 3, T + 6) / phin;
}

} // namespace

void curv(const Level_set& ls, const double p[3], std::int64_t i0, std::int64_t j0, std::int64_t k0,
          const double T[9], double kappa[3]) {
    curvatures(grtopr(ls, p, i0, j0, k0, true, true, true), T, kappa);
}

// Sizes the module arrays for this grid and clears what an earlier grid left. With nbnd = 0 cirreg
// is allocated but empty, which num_irreg_grd accepts.
void irreg_init(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> insas, std::span<const std::int32_t> iepsav,
                std::span<const double> lvlset) {
    check_points("irreg_init", g, nbnd, iepsav, lvlset.size());
    const Grid_dims d{g.xm, g.ym, g.zm};
    if (insas.size() < at(d.extended_count()))
        fatal_line(" PB Bomb in irreg_init(): the region map does not fit the grid");
    using B3 = std::array<std::int64_t, 3>;
    using B1 = std::array<std::int64_t, 1>;
    renew(index, B3{1, 1, 1}, B3{d.xm, d.ym, d.zm}, __LINE__);
    renew(index2, B3{1, 1, 1}, B3{d.xm, d.ym, d.zm}, __LINE__);
    renew(x, B1{0}, B1{d.xm + 1}, __LINE__);
    renew(y, B1{0}, B1{d.ym + 1}, __LINE__);
    renew(z, B1{0}, B1{d.zm + 1}, __LINE__);
    renew(cirreg, std::array<std::int64_t, 2>{1, 1}, std::array<std::int64_t, 2>{15, nbnd},
          __LINE__);
    for (std::int64_t i = 0; i <= d.xm + 1; ++i)
        x(i) = g.gox + g.h * static_cast<double>(i);
    for (std::int64_t j = 0; j <= d.ym + 1; ++j)
        y(j) = g.goy + g.h * static_cast<double>(j);
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        z(k) = g.goz + g.h * static_cast<double>(k);
    // The region codes, 1 or 5, go in first because the boundary loop below overwrites them at its
    // own nodes.
    for (std::int64_t k = 1; k <= d.zm; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i <= d.xm; ++i)
                index(i, j, k) = insas[at(d.extended(i, j, k))] > 0 ? 1 : 5;
    index2.fill(0);
    for (std::int32_t p = 1; p <= nbnd; ++p) {
        const std::size_t o = 4 * at(p - 1);
        const std::int64_t i = iepsav[o], j = iepsav[o + 1], k = iepsav[o + 2];
        const double f = lvlset[at(d.extended(i, j, k))];
        index2(i, j, k) = p;
        // Boundary nodes are coded by the sign of phi: 2 below zero, 3 exactly on the interface, 4
        // above. index2 maps the node back to its 1-based point number, with 0 meaning not a
        // boundary node; if a node is listed twice, the later number stays.
        index(i, j, k) = f > 0 ? 4 : f < 0 ? 2 : 3;
    }
}

void num_irreg_grd(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                   std::span<const std::int32_t> iepsav, std::span<const double> lvlset) {
    check_points("num_irreg_grd", g, nbnd, iepsav, lvlset.size());
    if (!x.allocated() || x.last() != g.xm + 1 || y.last() != g.ym + 1 || z.last() != g.zm + 1 ||
        !cirreg.allocated() || cirreg.last(1) < nbnd)
        fatal_line(" PB Bomb in num_irreg_grd(): irreg_init has not run for this grid");
    const Level_set ls = module_level_set(g, lvlset);
    for (std::int32_t p = 1; p <= nbnd; ++p) {
        const std::size_t o = 4 * at(p - 1);
        double q[3], T[9], kappa[3];
        project(ls, iepsav[o], iepsav[o + 1], iepsav[o + 2], q);
        // The fit is centred on the node nearest the projected point, which need not be the
        // boundary node itself. With x(0) = -5, h = 0.5 and q[0] = -3.3 the quotient is 3.4, so i0
        // = 3.
        const std::int64_t i0 = nint((q[0] - x(0)) / g.h), j0 = nint((q[1] - y(0)) / g.h),
                           k0 = nint((q[2] - z(0)) / g.h);
        // The frame and the curvatures fit the same points about the same centre: one fit
        // serves both (each coefficient's row is the same whichever others are asked for).
        const Fit fit = grtopr(ls, q, i0, j0, k0, true, true, true);
        frame(fit.g, T);
        curvatures(fit, T, kappa);
        for (int r = 0; r < 3; ++r) {
            // Column p holds the projected point in rows 1 to 3, the curvatures in 4 to 6 and the
            // frame in 7 to 15, normal first.
            cirreg(1 + r, p) = q[r];
            cirreg(4 + r, p) = kappa[r];
        }
        for (int r = 0; r < 9; ++r)
            cirreg(7 + r, p) = T[r];
    }
}

} // namespace kestro::density_surface
