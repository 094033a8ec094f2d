// Shrake-Rupley solvent-accessible surface: each atom's sphere (its radius plus the probe's)
// sampled by points of a golden-section spiral; a point counts when no neighbour's sphere holds
// it.
#pragma once

#include "lorimax/box.h"
#include "pair_grid.h"

#include <span>
#include <vector>

namespace lorimax::sasa {

// Radius (Å) by atomic number: Bondi's for the common elements, 1.8 for the rest.
double element_radius(int z);

// n points spread evenly on the unit sphere, 3 values each.
std::vector<double> sphere_points(int n);

struct Work {
    Pair_grid grid;
    std::vector<int> near;
    std::vector<double> near_xyz, near_r2;
};

// Area (Å²) of each atom into `area`: `xyz` 3 values an atom, `radii` the atoms' radii with
// the probe's already added; the minimum image when `box` has one.
void areas(std::span<const double> xyz, std::span<const double> radii,
           std::span<const double> points, const Box& box, Work& work, std::span<double> area);

} // namespace lorimax::sasa
