// Switches and entry points of the sampling methods (charge relocation, the switches of
// accelerated and scaled MD, energy decomposition, MUSIC; the path-integral records are in
// pimd_vars.h) that the force routine reads and calls before the subsystem is built. Each switch
// starts off; a call made with its switch on stops the run naming the missing method
// (not_implemented) and never returns zeros as if it had computed. Building the subsystem replaces
// these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/core/state.h"
#include "kestro/methods/nfe_switches.h"
#include "kestro/methods/pimd_vars.h"

namespace kestro::crg_reloc {

inline std::int32_t ifcr = 0;

} // namespace kestro::crg_reloc

namespace kestro::amd_mod {

inline std::int32_t iamd = 0;
inline double amd_dih_noh = 0;
inline double amd_dih_h = 0;

} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {

inline std::int32_t scaledmd = 0;
inline double scaledmd_lambda = 1.0;

} // namespace kestro::scaledmd_mod

namespace kestro::softcore {

inline std::int32_t ifsc = 0; // soft-core free-energy run

} // namespace kestro::softcore
