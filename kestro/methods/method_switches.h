// Switches of the sampling methods that the force routine reads (charge relocation, accelerated
// and scaled MD, soft-core free energies; the path-integral records are in pimd_vars.h). Each
// starts off; the methods' own folders set them from their option groups.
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
