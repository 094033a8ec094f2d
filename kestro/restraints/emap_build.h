// Density maps made from atoms: a mass map spread with B-splines, and a boundary map that walls
// a group of atoms in.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestro/restraints/emap_records.h"

namespace kestro::emap {

// Builds map `mapid` (from 1) from the atoms' masses and positions (x, y, z per atom) with
// B-splines of order `border` on a grid of spacing 2 * resolution / border; reports on `unit`
// when it is > 0. No atoms, a resolution that is not positive or a non-finite position stops.
void cor2map(std::int32_t mapid, double resolution, std::span<const double> mass,
             std::span<const double> crd, int unit);

// Builds the boundary map `mapid`: 100 on its outer layer, 20 on the next and outside the inner
// ellipsoid, 0 inside; `grids` gives the box size along x, y, z and the axes the inner region is
// not bounded along. The masses are not used.
void boundarymap(std::int32_t mapid, double gridsize, const std::array<std::int32_t, 6>& grids,
                 std::span<const double> mass, std::span<const double> crd, int unit);

// Makes `out` a copy of `in` moved by the rotation `rot` (column-major) about the input's centre
// and then by `tran`, resampled with B-splines of order `border` when resolution > 0, else
// linearly. `out` may be `in`.
void mapcast(Emapobject& out, const Emapobject& in, const std::array<double, 3>& tran,
             const std::array<double, 9>& rot, double resolution);

// The element mass of an atom name by its first letters (1.008 for names no rule matches).
double element_mass(std::string_view atom_name);

} // namespace kestro::emap
