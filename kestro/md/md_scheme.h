// Velocity operations of the MD loop: the thermostat step of the middle integration scheme and
// the velocity quench. The scheme's option variables live in md_options.h.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/md_options.h"

namespace kestro::md_scheme {

// Langevin velocity step (ithermostat 1) or whole-system Maxwell reassignment with probability
// 1 - exp(-therm_par dt) (ithermostat 2) on atoms istart..iend (1-based, inclusive). dt is in
// internal time units. nskip_before and nskip_after unit deviates are drawn and discarded around
// the atoms, so that processes holding other atoms or beads stay at the same stream position.
// The LES build with a separate LES bath (temp0les >= 0) draws the copies' velocities (copy
// number above 0) at temp0les, every other atom's at temp0.
void thermostat_step(std::span<double> v, std::span<const double> winv, double dt,
                     std::int32_t istart, std::int32_t iend, std::int64_t nskip_before,
                     std::int64_t nskip_after);

} // namespace kestro::md_scheme

namespace kestro {

// Keeps only the velocity component along the force over the 3*natom coordinates; a component
// against the force is scaled by the option vfac.
void quench(std::span<const double> f, std::span<double> v);

} // namespace kestro
