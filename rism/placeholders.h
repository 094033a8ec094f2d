// Entry points of 3D-RISM output that the thermodynamics calculation calls before the output is
// built. A call stops the run naming the missing method (not_implemented) and never returns as
// if it had written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "rism/rism3d.h"
#include "rism/rism3d_volumetric.h"
#include "rism/rism_thermo_maps.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

// The volumetric distributions of step `step` from the solver's solution.
void rism_writevolumetricdata(rism3d_c::Rism3d& solver, std::int32_t step);

} // namespace kestro::kestro_rism_interface

namespace kestro::rism3d_c {

// Overwrites `electron_map` with the smeared electron density of solvent site `site` (1-based):
// `rdf` the site's electron radial distribution on spacing `dr`, `ne` its electron count, `rhov`
// its bulk number density.
void createelectrondensitymap(Rism3d& solver, std::int32_t site, std::span<const double> rdf,
                              double dr, std::int32_t ne, double rhov,
                              safemem::Tracked3<double>& electron_map);

// Maps the density of solvent site 2 of the (x, y, z, site) map onto the positions of site
// `target` (water's molecular reconstruction), in place.
void rism3d_map_site_to_site_3d(Rism3d& solver, safemem::Tracked4<double>& map,
                                std::int32_t target);

} // namespace kestro::rism3d_c
