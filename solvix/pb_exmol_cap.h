// The dielectric model of a solvent cap: the grid maps of a sphere at epsin in epsout.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// The cap sphere in grid units (centre C, radius R), the permittivities (PB unit) and the edge
// rule: smoothopt 1 the series mix of the parts on each side of the crossing, otherwise the
// harmonic mean.
struct Cap_model {
    Grid_dims d;
    double C[3] = {0, 0, 0}, R = 0;
    double epsin = 0, epsout = 0;
    std::int32_t smoothopt = 1;
};
struct Cap_maps {
    std::span<std::int32_t> insas, atmsas;
    std::span<double> zv, epsx, epsy, epsz;
    std::span<std::int32_t> iepsav;
};

// insas 2 in the closed ball, -2 elsewhere; atmsas 1 and zv the squared centre distance in the
// ball; the boundary points (owner -1) into iepsav with their count nbnd; the edge maps.
void exmol_cap(const Cap_model& c, const Cap_maps& m, std::int32_t& nbnd);
// Boundary points of a flag map (solute 1, 2 next to solvent -1, -2), owner -1; their count.
std::int32_t epsbnd_cap(const Grid_dims& d, std::span<const std::int32_t> insas,
                        std::span<std::int32_t> iepsav);
// The same from the module state: the current level, the cap entry of gcrd and radi.
void pb_exmol_cap(bool verbose_flag, std::int32_t cap_mode);

} // namespace kestro::poisson_boltzmann
