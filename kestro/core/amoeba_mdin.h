// Options of the AMOEBA model that lower folders read: its switch, its bead count, its integrator
// choice and the real-space cut-off that an AMOEBA run with isotropic periodic sums takes as its
// radius. The rest of the option group lives with the model (kestro/amoeba/amoeba_mdin.h).
#pragma once

#include <cstdint>

namespace kestro::amoeba_mdin {

inline std::int32_t iamoeba = 0;  // cntrl option; 1: the AMOEBA model is on
inline std::int32_t am_nbead = 1; // beads of a path-integral run; per-atom blocks are this long
inline std::int32_t beeman_integrator = 0; // 1: the Beeman integrator moves the atoms
inline double ee_dsum_cut = 7.0;           // multipole direct-sum cut-off (A)

} // namespace kestro::amoeba_mdin
