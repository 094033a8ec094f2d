// Options of the nonpolar (cavity and dispersion) term, set by pb_read. The force routine calls
// the term when npopt is not 0.
#pragma once

#include <cstdint>

namespace kestro::dispersion_cavity {

inline std::int32_t npopt = 0, decompopt = 0, use_rmin = 0, use_sav = 0, donpsa = 0;
inline double rhow_effect = 0, cavity_surften = 0, cavity_offset = 0;

} // namespace kestro::dispersion_cavity
