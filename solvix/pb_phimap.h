// The potential map of the finest focusing level: a binary map in kT/e, a commented text table
// or an OpenDX field in kcal/(mol e), written on unit 64.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// "solvix_phi.phi" for phiform 0 and 1, "solvix_phi.dx" for any other value.
std::string phimap_name(std::int32_t phiform);

// The level's grid: node (i, j, k) at (gox + i h, ...), centre (cx, cy, cz), phi in internal
// units, x fastest.
struct Phimap_level {
    Grid_dims g;
    double h = 1, gox = 0, goy = 0, goz = 0, cx = 0, cy = 0, cz = 0;
    std::span<const double> phi;
};

// Writes the map of form phiform (0 binary, 1 text, 2 OpenDX) to `file`; another form gets two
// warning lines and no file. A map shorter than the grid or a file that cannot be opened stops
// the run.
void pb_write_phimap(std::int32_t phiform, const Phimap_level& lv, const std::string& file);

} // namespace kestro::poisson_boltzmann
