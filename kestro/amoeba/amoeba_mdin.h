// Options of the AMOEBA model that other subsystems read: its switch, its bead count and its
// integrator choice.
#pragma once

#include <cstdint>

namespace kestro::amoeba_mdin {

inline std::int32_t iamoeba = 0;  // cntrl option; > 0: the AMOEBA model is on
inline std::int32_t am_nbead = 1; // beads of a path-integral run; per-atom blocks are this long
inline std::int32_t beeman_integrator = 0; // 1: the Beeman integrator moves the atoms

} // namespace kestro::amoeba_mdin

namespace kestro::amoeba_mdin {

// Reads the amoeba group from `unit`. The AMOEBA model is not in the engine yet: a run that asks
// for it stops here, naming the group.
void amoeba_read_mdin(int unit);

} // namespace kestro::amoeba_mdin
