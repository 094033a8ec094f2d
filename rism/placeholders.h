// Entry points of 3D-RISM thermodynamics that the energy reports and the solvation force call
// before thermodynamics are built. A call stops the run naming the missing method
// (not_implemented) and never returns zeros as if it had computed.
#pragma once

#include <cstdint>
#include <span>

#include "rism/velmo_rism_interface.h"

namespace kestro::kestro_rism_interface {

// The thermodynamics block for the 27 potential-energy terms.
void rism_thermo_print(bool description, std::span<const double> energies);
// Thermodynamics of the last solution; `writedist` adds the volumetric output of step `step`.
void rism_solvdist_thermo_calc(bool writedist, std::int32_t step);

} // namespace kestro::kestro_rism_interface
