// Extents, storage order and value meanings of the PB grid maps of one focusing level.
//
// Grid point (i, j, k) lies at (gox + i h, goy + j h, goz + k h). The interior grid runs
// i = 1..xm, j = 1..ym, k = 1..zm (xm ym zm points); the extended grid adds one layer on every
// face, i = 0..xm+1 and so on. Every map is stored x fastest, then y, then z, from its lowest
// index. The maps are allocated once for the largest level; each level uses their leading
// entries with its own dimensions.
//
// Maps and their extents:
//   phi, chgrd, saltgrd, ioncrg, bv, cphi  interior grid (reals)
//   insas, atmsas                          extended grid (32-bit integers)
//   lvlset, mlvlset, zv                    extended grid (reals)
//   epsx  over (0:xm, 1:ym, 1:zm): the edge from (i,j,k) to (i+1,j,k); epsy over (1:xm, 0:ym,
//         1:zm), epsz over (1:xm, 1:ym, 0:zm) alike
//   iepsav (1:4, 1:nbnd): boundary points i, j, k and the owner
//   iepsavx (1:4, 1:nbndx) with fedgex (1:nbndx): edges along x that cross the boundary, the lower
//         end i, j, k, the owner and the crossing as a fraction of h; y and z alike
// Region flags in insas: > 0 solute (2 inside an atom sphere, 1 reentrant solute), < 0 solvent
// (-1 inside a probe sphere, -2 solvent near the solute, -3 ion-excluded work value, -4 all other
// points). Owners in atmsas and row 4 of the boundary lists: an atom number (> 0), minus a
// solvent-probe position number (< 0), or 0 for none.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestro::poisson_boltzmann {

// 0-based positions of map entries for a level of xm x ym x zm interior points.
struct Grid_dims {
    std::int64_t xm = 0, ym = 0, zm = 0;

    std::int64_t interior_count() const { return xm * ym * zm; }
    std::int64_t extended_count() const { return (xm + 2) * (ym + 2) * (zm + 2); }
    // Interior point (i, j, k), 1-based indices.
    std::int64_t interior(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return (i - 1) + xm * ((j - 1) + ym * (k - 1));
    }
    // Extended point (i, j, k), indices from 0.
    std::int64_t extended(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return i + (xm + 2) * (j + (ym + 2) * k);
    }
    // Edges along x, y, z from (i, j, k): i from 0 for x, j from 0 for y, k from 0 for z.
    std::int64_t x_edge(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return i + (xm + 1) * ((j - 1) + ym * (k - 1));
    }
    std::int64_t y_edge(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return (i - 1) + xm * (j + (ym + 1) * (k - 1));
    }
    std::int64_t z_edge(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return (i - 1) + xm * ((j - 1) + ym * k);
    }
    std::int64_t x_edge_count() const { return (xm + 1) * ym * zm; }
    std::int64_t y_edge_count() const { return xm * (ym + 1) * zm; }
    std::int64_t z_edge_count() const { return xm * ym * (zm + 1); }
};

// Calls f(i, j, k) for the extended-grid nodes of the closed ball of radius R (grid units) about
// (cx, cy, cz), clipped to the grid, slice by slice (k, then j, then i ascending); each row's index
// range is computed directly, and rows that rounding leaves without a real half-width are skipped.
template <class F>
void for_each_in_ball(const Grid_dims& d, double cx, double cy, double cz, double R, F&& f) {
    const std::int64_t top[3] = {d.xm + 1, d.ym + 1, d.zm + 1};
    auto lower = [](double v) {
        return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(v)));
    };
    auto upper = [](double v, std::int64_t t) {
        return std::min<std::int64_t>(t, static_cast<std::int64_t>(std::floor(v)));
    };
    if (!(R >= 0.0) || cz + R < 0 || cz - R > top[2])
        return;
    for (std::int64_t k = lower(cz - R), k1 = upper(cz + R, top[2]); k <= k1; ++k) {
        const double rk = std::sqrt(R * R - (cz - k) * (cz - k));
        if (!(rk >= 0.0) || cy + rk < 0 || cy - rk > top[1])
            continue;
        for (std::int64_t j = lower(cy - rk), j1 = upper(cy + rk, top[1]); j <= j1; ++j) {
            const double rj = std::sqrt(rk * rk - (cy - j) * (cy - j));
            if (!(rj >= 0.0) || cx + rj < 0 || cx - rj > top[0])
                continue;
            for (std::int64_t i = lower(cx - rj), i1 = upper(cx + rj, top[0]); i <= i1; ++i)
                f(i, j, k);
        }
    }
}

} // namespace kestro::poisson_boltzmann
