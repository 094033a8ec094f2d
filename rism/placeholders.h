// Entry points of 3D-RISM output that the thermodynamics calculation calls before the output is
// built. A call stops the run naming the missing method (not_implemented) and never returns as
// if it had written.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "rism/rism3d.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism3d_volumetric.h"
#include "rism/rism_thermo_maps.h"
#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

// The volumetric distributions of step `step` from the solver's solution.
void rism_writevolumetricdata(rism3d_c::Rism3d& solver, std::int32_t step);

} // namespace kestro::kestro_rism_interface
