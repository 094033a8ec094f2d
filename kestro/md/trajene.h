// Re-evaluation of a stored trajectory frame by frame (the file file_io_dat::inptraj, formatted
// or NetCDF, told apart by probing it): trajene minimises every frame and reports its energy and
// rms gradient, trajmd starts a dynamics run from every frame. Both run on the system the engine
// holds after its set-up; the engine itself never calls them.
#pragma once

#include <cstdint>

#include "kestro/core/state.h"
#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro::trajenemod {

// xx, ix, ih, ipairs: the engine's work arrays and pair list. ener holds each frame's minimised
// energy (its total potential energy at slot 24). done is 1 when the trajectory was read to its
// end, 0 after a read error or when the file could not be opened or set up.
KESTRO_EXPORT void trajene(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs,
                           state::State_rec& ener, std::int32_t& done, std::int32_t& qsetup);

// The same frames as starts of dynamics runs of nstlim steps: with the frame's velocities when a
// NetCDF file has them, else with velocities at tempi; the generator restarts for every frame.
KESTRO_EXPORT void trajmd(double* xx, std::int32_t* ix, Word4* ih, std::int32_t* ipairs,
                          std::int32_t& done, std::int32_t& qsetup);

} // namespace kestro::trajenemod
