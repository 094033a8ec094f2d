// Solvent-excluded surface area: the surface at the probe radius inside the boundary of the
// atoms' spheres enlarged by the probe (the accessible surface), its area the volume of a thin
// shell about it over the shell's thickness, the volume counted on a grid.
#pragma once

#include "pair_grid.h"

#include <span>
#include <vector>

namespace lorimax::molsurf {

struct Work {
    Pair_grid atoms, points;
    std::vector<double> sas, big, circles, r;
    std::vector<int> near, stamp, start, over;
};

// The area (Å²) of atoms at xyz (3 values each) with van der Waals radii `radii`, for a probe of
// radius `probe`, the grid's spacing `h` (the shell 4 h thick). Without a box.
double excluded_area(std::span<const double> xyz, std::span<const double> radii, double probe,
                     double h, Work& work);

} // namespace lorimax::molsurf
