// The placing of atoms in the position check's grid of cells: a vector loop (lib/point_cells_simd)
// beside the scalar one it matches bit for bit.
#pragma once

#include "lib/export.h"

#include <cstddef>
#include <cstdint>

namespace kestro::point_checks {

struct Cell_grid {
    const double* recip = nullptr; // fractional j = sum over i of x_i recip[i + 3 j]
    double quanta[3] = {1, 1, 1};  // cells along each axis
    double band[3] = {-1, -1, -1}; // the width, in cells, of the band along a face that is near
    double shift = 0;              // the grid's faces lie at fractional (k - shift) / quanta
};

// Where atoms first to last lie: along each axis j, the fractional coordinate s reduced into
// [0, 1) as the full search reduces it, held as fixed[j][i] = floor(s 2^32) - 2^31 (so that the
// difference of two, taken modulo 2^32, is their separation across the axis's planes in units of
// 2^-32, to within 1); the cell; and near: bit 2j when the atom is within the band of its cell's
// lower face along axis j, bit 2j + 1 its upper one. False, and the arrays partly filled, when a
// position is beyond coordinate_limit or not finite.
struct Cell_places {
    std::int32_t* fixed[3];
    std::int32_t* cell;
    std::uint8_t* near;
};
KESTRO_EXPORT bool place_in_cells(const double* xyz, std::size_t first, std::size_t last,
                                  const Cell_grid& grid, const Cell_places& out);
// The same, one atom at a time.
KESTRO_EXPORT bool place_in_cells_one_by_one(const double* xyz, std::size_t first, std::size_t last,
                                             const Cell_grid& grid, const Cell_places& out);

// The atoms (in ascending order) whose cell lies in [first, last): their count, the atoms in
// atoms[0, count). `atoms` has room for n entries and a vector more.
KESTRO_EXPORT std::size_t atoms_in_cells(const std::int32_t* cell, std::size_t n,
                                         std::int32_t first, std::int32_t last,
                                         std::uint32_t* atoms);

// Whether atoms first to last each lie within `reach` (Angstrom) of their place in `reference`,
// with positions within coordinate_limit (so finite).
KESTRO_EXPORT bool within_reach(const double* xyz, const double* reference, std::size_t first,
                                std::size_t last, double reach);
// The same, one atom at a time.
KESTRO_EXPORT bool within_reach_one_by_one(const double* xyz, const double* reference,
                                           std::size_t first, std::size_t last, double reach);

} // namespace kestro::point_checks
