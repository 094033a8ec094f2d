// Options of the AMOEBA model that other subsystems read: its switch and its bead count.
#pragma once

#include <cstdint>

namespace kestro::amoeba_mdin {

inline std::int32_t iamoeba = 0;  // cntrl option; > 0: the AMOEBA model is on
inline std::int32_t am_nbead = 1; // beads of a path-integral run; per-atom blocks are this long

} // namespace kestro::amoeba_mdin
