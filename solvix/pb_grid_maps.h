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

} // namespace kestro::poisson_boltzmann
