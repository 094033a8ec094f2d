// The sectioned coordinate file of the AMOEBA model: recognised by its TITLE section. Reading it
// belongs to the AMOEBA integrator, which the engine does not have yet.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestro {

// True when the coordinate file `inpcrd` holds a TITLE section (the sectioned form); false for
// the old-style text form. The file is opened on a free unit and closed again.
bool amoeba_check_newstyle_inpcrd(std::string_view inpcrd);

} // namespace kestro

namespace kestro::amoeba_runmd {

// Coordinates, velocities, time and box from the sectioned form: stops naming the method.
[[noreturn]] void am_runmd_get_coords(std::int32_t natom, double& t, std::int32_t irest,
                                      std::int32_t ntb, double* x, double* v);

} // namespace kestro::amoeba_runmd
