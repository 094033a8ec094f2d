#include "molsurf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lorimax::molsurf {

namespace {
struct Sphere {
    double c[3];
    double r;
};

double dist(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Whether p lies inside one of the spheres `around` other than those skipped.
bool buried(const double* p, const std::vector<Sphere>& s, std::span<const int> around, int a,
            int b, int c) {
    for (int k : around) {
        const Sphere& sk = s[static_cast<std::size_t>(k)];
        const double dx = p[0] - sk.c[0], dy = p[1] - sk.c[1], dz = p[2] - sk.c[2];
        const double in = sk.r - 1e-9;
        if (dx * dx + dy * dy + dz * dz < in * in && k != a && k != b && k != c)
            return true;
    }
    return false;
}

// The circle where spheres a and b meet: centre, unit axis, radius; false when they do not.
bool circle(const Sphere& a, const Sphere& b, double* m, double* u, double& rho) {
    const double d = dist(a.c, b.c);
    if (d >= a.r + b.r || d <= std::abs(a.r - b.r) || d == 0.0)
        return false;
    const double along = (d * d + a.r * a.r - b.r * b.r) / (2.0 * d);
    rho = std::sqrt(std::max(0.0, a.r * a.r - along * along));
    for (int i = 0; i < 3; ++i) {
        u[i] = (b.c[i] - a.c[i]) / d;
        m[i] = a.c[i] + along * u[i];
    }
    return true;
}

// The points where three spheres meet (0 or 2).
int triple(const Sphere& a, const Sphere& b, const Sphere& c, double* p, double* q) {
    double ex[3], ey[3], ez[3], t[3];
    const double d = dist(a.c, b.c);
    if (d == 0.0)
        return 0;
    for (int k = 0; k < 3; ++k) {
        ex[k] = (b.c[k] - a.c[k]) / d;
        t[k] = c.c[k] - a.c[k];
    }
    const double i = ex[0] * t[0] + ex[1] * t[1] + ex[2] * t[2];
    for (int k = 0; k < 3; ++k)
        ey[k] = t[k] - i * ex[k];
    const double ny = std::sqrt(ey[0] * ey[0] + ey[1] * ey[1] + ey[2] * ey[2]);
    if (ny < 1e-12)
        return 0;
    for (double& v : ey)
        v /= ny;
    ez[0] = ex[1] * ey[2] - ex[2] * ey[1];
    ez[1] = ex[2] * ey[0] - ex[0] * ey[2];
    ez[2] = ex[0] * ey[1] - ex[1] * ey[0];
    const double j = ey[0] * t[0] + ey[1] * t[1] + ey[2] * t[2];
    const double x = (a.r * a.r - b.r * b.r + d * d) / (2.0 * d);
    const double y = (a.r * a.r - c.r * c.r + i * i + j * j - 2.0 * i * x) / (2.0 * j);
    const double z2 = a.r * a.r - x * x - y * y;
    if (z2 <= 0.0)
        return 0;
    const double z = std::sqrt(z2);
    for (int k = 0; k < 3; ++k) {
        p[k] = a.c[k] + x * ex[k] + y * ey[k] + z * ez[k];
        q[k] = a.c[k] + x * ex[k] + y * ey[k] - z * ez[k];
    }
    return 2;
}

struct Field {
    const std::vector<Sphere>& s;
    const Pair_grid& atoms;
    const Pair_grid& vertices;
    const std::vector<int>& start; // each sphere's overlapping spheres, from start[j]
    const std::vector<int>& over;
    const std::vector<double>& circles; // per entry of `over`: centre, axis, radius (7 values)
    std::vector<int>& near;
    std::vector<int>& stamp; // per sphere: the call that marked it near
    std::vector<double>& r;  // per sphere marked near: its centre's distance from x
    int& call;

    std::span<const int> around(int j) const {
        return {over.data() + start[static_cast<std::size_t>(j)],
                over.data() + start[static_cast<std::size_t>(j) + 1]};
    }

    double reach; // the atoms grid's cutoff less the largest radius

    // Bounds of the signed distance at x from the spheres alone: at least the depth inside the
    // deepest sphere; outside every sphere, at most minus the distance to the nearest.
    void bounds(const double* x, double& depth, double& outside) const {
        depth = -std::numeric_limits<double>::infinity();
        outside = reach;
        atoms.near(x, [&](int j, double, double, double, double r2) {
            const double rj = std::sqrt(r2);
            depth = std::max(depth, s[static_cast<std::size_t>(j)].r - rj);
            outside = std::min(outside, rj - s[static_cast<std::size_t>(j)].r);
        });
    }

    // Signed distance of x to the boundary of the spheres' union (positive inside), exact,
    // but inside only up to `limit` (at least `limit` returned beyond): candidates farther are
    // not looked at.
    double operator()(const double* x, double limit) const {
        near.clear();
        ++call;
        double outside = reach, depth = 0.0;
        bool inside = false;
        atoms.near(x, [&](int j, double, double, double, double r2) {
            const double rj = std::sqrt(r2);
            const Sphere& sj = s[static_cast<std::size_t>(j)];
            if (std::abs(rj - sj.r) < limit) {
                near.push_back(j);
                stamp[static_cast<std::size_t>(j)] = call;
                r[static_cast<std::size_t>(j)] = rj;
            }
            if (rj < sj.r)
                inside = true;
            depth = std::max(depth, sj.r - rj);
            outside = std::min(outside, rj - sj.r);
        });
        if (!inside)
            return -outside;
        if (depth >= limit)
            return depth;
        double best = limit;
        // Exposed points where three spheres meet, then the nearest points of the spheres and
        // of the circles where two meet (a circle is no nearer than either sphere).
        vertices.near(x, [&](int, double, double, double, double r2) {
            best = std::min(best, std::sqrt(r2));
        });
        for (int j : near) {
            const Sphere& sj = s[static_cast<std::size_t>(j)];
            const double rj = r[static_cast<std::size_t>(j)];
            const double d = std::abs(sj.r - rj);
            if (d >= best || rj == 0.0)
                continue;
            double p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = sj.c[i] + sj.r * (x[i] - sj.c[i]) / rj;
            if (!buried(p, s, around(j), j, -1, -1))
                best = d;
        }
        // Nearest points of the circles where two spheres meet.
        for (int ja : near) {
            if (std::abs(s[static_cast<std::size_t>(ja)].r - r[static_cast<std::size_t>(ja)]) >=
                best)
                continue;
            for (int e = start[static_cast<std::size_t>(ja)];
                 e < start[static_cast<std::size_t>(ja) + 1]; ++e) {
                const int jb = over[static_cast<std::size_t>(e)];
                if (jb <= ja || stamp[static_cast<std::size_t>(jb)] != call)
                    continue;
                const double* c = &circles[7 * static_cast<std::size_t>(e)];
                const double rho = c[6];
                if (rho < 0.0 || std::max(std::abs(s[static_cast<std::size_t>(ja)].r -
                                                   r[static_cast<std::size_t>(ja)]),
                                          std::abs(s[static_cast<std::size_t>(jb)].r -
                                                   r[static_cast<std::size_t>(jb)])) >= best)
                    continue;
                const double* m = c;
                const double* u = c + 3;
                double w[3], along = 0.0;
                for (int i = 0; i < 3; ++i)
                    along += (x[i] - m[i]) * u[i];
                double nw = 0.0;
                for (int i = 0; i < 3; ++i) {
                    w[i] = x[i] - m[i] - along * u[i];
                    nw += w[i] * w[i];
                }
                nw = std::sqrt(nw);
                if (nw < 1e-12)
                    continue; // on the axis: every point of the circle is as near
                double p[3];
                for (int i = 0; i < 3; ++i)
                    p[i] = m[i] + rho * w[i] / nw;
                const double d = dist(x, p);
                if (d < best && !buried(p, s, around(ja), ja, jb, -1))
                    best = d;
            }
        }
        return best;
    }
};
} // namespace

double excluded_area(std::span<const double> xyz, std::span<const double> radii, double probe,
                     double h, Work& w) {
    const std::size_t n = radii.size();
    if (n == 0)
        return 0.0;
    std::vector<Sphere> s(n);
    double rmax = 0.0, lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
        lo[i] = std::numeric_limits<double>::infinity();
        hi[i] = -lo[i];
    }
    w.big.assign(xyz.begin(), xyz.end());
    for (std::size_t k = 0; k < n; ++k) {
        for (int i = 0; i < 3; ++i)
            s[k].c[i] = xyz[3 * k + static_cast<std::size_t>(i)];
        s[k].r = radii[k] + probe;
        rmax = std::max(rmax, s[k].r);
        for (int i = 0; i < 3; ++i) {
            lo[i] = std::min(lo[i], s[k].c[i] - s[k].r);
            hi[i] = std::max(hi[i], s[k].c[i] + s[k].r);
        }
    }
    const double t = 2.0 * h;                             // the shell's half thickness
    const int block = 8;                                  // grid points a block side
    const double diag = std::sqrt(3.0) * 0.5 * block * h; // block centre to corner
    const double limit = probe + t + diag;
    const Box none;
    const double cutoff = rmax + limit + 1e-6;
    w.atoms.build(w.big, cutoff, none);

    // The spheres overlapping each sphere.
    w.start.assign(1, 0);
    w.over.clear();
    for (std::size_t a = 0; a < n; ++a) {
        w.atoms.near(s[a].c, [&](int j, double, double, double, double r2) {
            if (static_cast<std::size_t>(j) != a &&
                std::sqrt(r2) < s[a].r + s[static_cast<std::size_t>(j)].r)
                w.over.push_back(j);
        });
        std::sort(w.over.begin() + w.start.back(), w.over.end());
        w.start.push_back(static_cast<int>(w.over.size()));
    }
    // The circle of each overlapping pair (radius -1: none, one sphere inside the other).
    w.circles.assign(7 * w.over.size(), -1.0);
    for (std::size_t a = 0; a < n; ++a)
        for (int e = w.start[a]; e < w.start[a + 1]; ++e) {
            double* c = &w.circles[7 * static_cast<std::size_t>(e)];
            const std::size_t b = static_cast<std::size_t>(w.over[static_cast<std::size_t>(e)]);
            if (b < a || !circle(s[a], s[b], c, c + 3, c[6])) {
                c[6] = -1.0;
                continue;
            }
            // A circle inside one other sphere all round is never on the boundary.
            for (int e2 = w.start[a]; e2 < w.start[a + 1]; ++e2) {
                const Sphere& sk =
                    s[static_cast<std::size_t>(w.over[static_cast<std::size_t>(e2)])];
                if (static_cast<std::size_t>(w.over[static_cast<std::size_t>(e2)]) == b)
                    continue;
                double along = 0.0, perp2 = 0.0;
                for (int i = 0; i < 3; ++i)
                    along += (sk.c[i] - c[i]) * c[3 + i];
                for (int i = 0; i < 3; ++i) {
                    const double q = sk.c[i] - c[i] - along * c[3 + i];
                    perp2 += q * q;
                }
                const double far = std::sqrt(along * along +
                                             (c[6] + std::sqrt(perp2)) * (c[6] + std::sqrt(perp2)));
                if (far < sk.r) {
                    c[6] = -1.0;
                    break;
                }
            }
        }
    auto around = [&](std::size_t j) {
        return std::span<const int>(w.over.data() + w.start[j], w.over.data() + w.start[j + 1]);
    };
    // Exposed points where three spheres meet.
    w.sas.clear();
    for (std::size_t a = 0; a < n; ++a)
        for (int b : around(a))
            for (int c : around(a)) {
                if (static_cast<std::size_t>(b) <= a || c <= b)
                    continue;
                const Sphere& sb = s[static_cast<std::size_t>(b)];
                const Sphere& sc = s[static_cast<std::size_t>(c)];
                if (dist(sb.c, sc.c) >= sb.r + sc.r)
                    continue;
                double p[2][3];
                if (triple(s[a], sb, sc, p[0], p[1]) == 0)
                    continue;
                for (auto& v : p)
                    if (!buried(v, s, around(a), static_cast<int>(a), b, c))
                        w.sas.insert(w.sas.end(), v, v + 3);
            }
    if (w.sas.empty()) {
        // A grid needs a point: one far away stands in for none.
        w.sas = {lo[0] - 1e6, lo[1] - 1e6, lo[2] - 1e6};
    }
    w.points.build(w.sas, limit, none);
    w.stamp.assign(n, 0);
    w.r.assign(n, 0.0);
    int call = 0;
    const Field d{s,      w.atoms, w.points, w.start, w.over,       w.circles,
                  w.near, w.stamp, w.r,      call,    cutoff - rmax};

    int cells[3];
    for (int i = 0; i < 3; ++i)
        cells[i] = static_cast<int>(std::ceil((hi[i] - lo[i]) / (h * block))) + 1;
    long long count = 0;
    for (int bx = 0; bx < cells[0]; ++bx)
        for (int by = 0; by < cells[1]; ++by)
            for (int bz = 0; bz < cells[2]; ++bz) {
                const double o[3] = {lo[0] + bx * block * h, lo[1] + by * block * h,
                                     lo[2] + bz * block * h};
                const double mid[3] = {o[0] + 0.5 * (block - 1) * h, o[1] + 0.5 * (block - 1) * h,
                                       o[2] + 0.5 * (block - 1) * h};
                double depth, outside;
                d.bounds(mid, depth, outside);
                // Deeper than the shell everywhere, or outside every sphere everywhere and
                // farther out than the shell reaches.
                if (depth - diag >= probe + t || (outside > diag && diag - outside <= probe - t))
                    continue;
                // Along each line of the block, the distance changes by at most the step: a
                // point far from the shell's middle rules out its neighbours too.
                for (int i = 0; i < block; ++i)
                    for (int j = 0; j < block; ++j)
                        for (int k = 0; k < block;) {
                            const double p[3] = {o[0] + i * h, o[1] + j * h, o[2] + k * h};
                            const double off = std::abs(d(p, probe + t + 2.0 * h) - probe) - t;
                            if (off < 0.0) {
                                ++count;
                                ++k;
                            } else {
                                k += 1 + static_cast<int>(std::floor(off / h));
                            }
                        }
            }
    // The shell between the parallel surfaces at -t and +t holds 2 t A + (2/3) t^3 times the
    // integral of the Gaussian curvature, 4 pi for a closed surface of one piece.
    const double volume = static_cast<double>(count) * h * h * h;
    return (volume - 8.0 * std::numbers::pi * t * t * t / 3.0) / (2.0 * t);
}

} // namespace lorimax::molsurf
