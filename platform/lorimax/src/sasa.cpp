/*
 * Computes each atom's exposed area by counting the unit-sphere points, scaled to the atom's
 * radius, that lie inside no neighbouring sphere. For each atom, areas gathers the overlapping
 * neighbours from a grid into flat arrays kept in Work, pads them to whole vector blocks and hands
 * them to exposed_points. The scalar counter here gives the same count one neighbour at a time.
 * Work is overwritten by each call, so calls running at once need one each.
 */
#include "sasa.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lorimax::sasa {

double element_radius(int z) {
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
    case 11:
        return 2.27;
    case 12:
        return 1.73;
    case 15:
        return 1.80;
    case 16:
        return 1.80;
    case 17:
        return 1.75;
    case 19:
        return 2.75;
    case 35:
        return 1.85;
    default:
        return 1.80;
    }
}

// Slices of equal height cut equal areas from a sphere, so heights at the slice middles give each
// point the same share: n = 4 gives y = -0.75, -0.25, 0.25, 0.75. The golden angle between
// successive points keeps them from lining up.
std::vector<double> sphere_points(int n) {
    std::vector<double> p(3 * static_cast<std::size_t>(n));
    const double step = std::numbers::pi * (3.0 - std::sqrt(5.0));
    const double off = 2.0 / n;
    for (int k = 0; k < n; ++k) {
        const double y = k * off - 1.0 + off / 2.0;
        const double r = std::sqrt(std::max(0.0, 1.0 - y * y));
        const double phi = k * step;
        p[3 * static_cast<std::size_t>(k)] = std::cos(phi) * r;
        p[3 * static_cast<std::size_t>(k) + 1] = y;
        p[3 * static_cast<std::size_t>(k) + 2] = std::sin(phi) * r;
    }
    return p;
}

std::size_t exposed_points_scalar(const double* ux, const double* uy, const double* uz,
                                  std::size_t npts, double r, const Neighbours& near) {
    std::size_t exposed = 0, last = 0;
    const std::size_t m = near.n;
    for (std::size_t k = 0; k < npts; ++k) {
        const double px = r * ux[k], py = r * uy[k], pz = r * uz[k];
        bool buried = false;
        // The neighbour that covered the last point likely covers this one.
        for (std::size_t t = 0; t < m && !buried; ++t) {
            // Starts at the last coverer and wraps: last = 5 of m = 8 visits 5, 6, 7, 0, 1 and so
            // on. With m = 0 the loop never runs, so there is no remainder by zero.
            const std::size_t q = (last + t) % m;
            const double dx = px - near.x[q], dy = py - near.y[q], dz = pz - near.z[q];
            // Strictly less, so a point exactly on a neighbour's surface stays exposed.
            if (dx * dx + dy * dy + dz * dz < near.r2[q]) {
                buried = true;
                last = q;
            }
        }
        if (!buried)
            ++exposed;
    }
    return exposed;
}

void areas(std::span<const double> xyz, std::span<const double> radii,
           std::span<const double> points, const Box& box, Work& w, std::span<double> area) {
    const std::size_t n = radii.size();
    const std::size_t npts = points.size() / 3;
    double rmax = 0.0;
    for (double r : radii)
        rmax = std::max(rmax, r);
    // Returns with `area` as the caller passed it.
    if (n == 0 || rmax <= 0.0)
        return;
    w.ux.resize(npts);
    w.uy.resize(npts);
    w.uz.resize(npts);
    for (std::size_t k = 0; k < npts; ++k) {
        w.ux[k] = points[3 * k];
        w.uy[k] = points[3 * k + 1];
        w.uz[k] = points[3 * k + 2];
    }
    // Two spheres can meet only when their centres are closer than ri + rj, which is at most 2
    // rmax.
    w.grid.build(xyz, 2.0 * rmax, box);
    for (std::size_t i = 0; i < n; ++i) {
        const double ri = radii[i];
        // Neighbours whose spheres meet this one, as vectors from the atom.
        w.near_x.clear();
        w.near_y.clear();
        w.near_z.clear();
        w.near_r2.clear();
        w.grid.near(&xyz[3 * i], [&](int j, double dx, double dy, double dz, double r2) {
            const double rj = radii[static_cast<std::size_t>(j)];
            if (static_cast<std::size_t>(j) == i || r2 >= (ri + rj) * (ri + rj))
                return;
            w.near_x.push_back(dx);
            w.near_y.push_back(dy);
            w.near_z.push_back(dz);
            w.near_r2.push_back(rj * rj);
        });
        // Padding lets the vector loop load whole blocks: 13 neighbours become 16. An atom without
        // neighbours stays at 0 and keeps its full sphere.
        while (w.near_x.size() % pad_lanes != 0) {
            w.near_x.push_back(0.0);
            w.near_y.push_back(0.0);
            w.near_z.push_back(0.0);
            w.near_r2.push_back(-1.0);
        }
        const Neighbours near{w.near_x.data(), w.near_y.data(), w.near_z.data(), w.near_r2.data(),
                              w.near_x.size()};
        const std::size_t exposed =
            exposed_points(w.ux.data(), w.uy.data(), w.uz.data(), npts, ri, near);
        // The sphere's area times the exposed share: radius 3.1 with 46 of 92 points exposed gives
        // about 60.4.
        area[i] = 4.0 * std::numbers::pi * ri * ri * static_cast<double>(exposed) /
                  static_cast<double>(npts);
    }
}

} // namespace lorimax::sasa
