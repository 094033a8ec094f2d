#include "molsurf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lorimax::molsurf {

double bondi_radius(int z) {
    switch (z) {
    case 1:
        return 1.20;
    case 6:
        return 1.70;
    case 7:
        return 1.55;
    case 8:
        return 1.52;
    case 9:
        return 1.47;
    case 15:
        return 1.80;
    case 16:
        return 1.80;
    case 17:
        return 1.75;
    case 35:
        return 1.85;
    default:
        return 1.80;
    }
}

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
    for (int k : around)
        if (k != a && k != b && k != c &&
            dist(p, s[static_cast<std::size_t>(k)].c) < s[static_cast<std::size_t>(k)].r - 1e-9)
            return true;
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
    std::vector<int>& near;
    std::vector<int>& stamp; // per sphere: the call that marked it near
    int& call;

    std::span<const int> around(int j) const {
        return {over.data() + start[static_cast<std::size_t>(j)],
                over.data() + start[static_cast<std::size_t>(j) + 1]};
    }

    // Signed distance of x to the boundary of the spheres' union (positive inside), exact,
    // but capped at `limit` inside: candidates farther are not looked at.
    double operator()(const double* x, double limit) const {
        near.clear();
        ++call;
        double outside = std::numeric_limits<double>::infinity();
        bool inside = false;
        atoms.near(x, [&](int j, double, double, double, double r2) {
            const double r = std::sqrt(r2);
            const Sphere& sj = s[static_cast<std::size_t>(j)];
            if (std::abs(r - sj.r) < limit) {
                near.push_back(j);
                stamp[static_cast<std::size_t>(j)] = call;
            }
            if (r < sj.r)
                inside = true;
            outside = std::min(outside, r - sj.r);
        });
        if (!inside)
            return -outside;
        double best = limit;
        // Nearest points of the spheres.
        for (int j : near) {
            const Sphere& sj = s[static_cast<std::size_t>(j)];
            const double r = dist(x, sj.c);
            const double d = std::abs(sj.r - r);
            if (d >= best || r == 0.0)
                continue;
            double p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = sj.c[i] + sj.r * (x[i] - sj.c[i]) / r;
            if (!buried(p, s, around(j), j, -1, -1))
                best = d;
        }
        // Nearest points of the circles where two spheres meet.
        for (int ja : near)
            for (int jb : around(ja)) {
                if (jb <= ja || stamp[static_cast<std::size_t>(jb)] != call)
                    continue;
                const Sphere& sa = s[static_cast<std::size_t>(ja)];
                const Sphere& sb = s[static_cast<std::size_t>(jb)];
                if (std::max(std::abs(sa.r - dist(x, sa.c)), std::abs(sb.r - dist(x, sb.c))) >=
                    best)
                    continue;
                double m[3], u[3], rho;
                if (!circle(sa, sb, m, u, rho))
                    continue;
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
        // Exposed points where three spheres meet.
        vertices.near(x, [&](int, double, double, double, double r2) {
            best = std::min(best, std::sqrt(r2));
        });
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
    w.atoms.build(w.big, rmax + limit + 1e-6, none);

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
    int call = 0;
    const Field d{s, w.atoms, w.points, w.start, w.over, w.near, w.stamp, call};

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
                const double dm = d(mid, limit);
                if (dm >= limit || dm < probe - t - diag)
                    continue;
                for (int i = 0; i < block; ++i)
                    for (int j = 0; j < block; ++j)
                        for (int k = 0; k < block; ++k) {
                            const double p[3] = {o[0] + i * h, o[1] + j * h, o[2] + k * h};
                            const double dp = d(p, probe + t + h);
                            if (std::abs(dp - probe) < t)
                                ++count;
                        }
            }
    // The shell between the parallel surfaces at -t and +t holds 2 t A + (2/3) t^3 times the
    // integral of the Gaussian curvature, 4 pi for a closed surface of one piece.
    const double volume = static_cast<double>(count) * h * h * h;
    return (volume - 8.0 * std::numbers::pi * t * t * t / 3.0) / (2.0 * t);
}

} // namespace lorimax::molsurf
