// The sectioned coordinate file of the AMOEBA model: recognised by its TITLE section and read by
// the AMOEBA integrator's reader (amoeba_runmd.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "kestro/amoeba/amoeba_runmd.h"

namespace kestro {

// True when the coordinate file `inpcrd` holds a TITLE section (the sectioned form); false for
// the old-style text form. The file is opened on a free unit and closed again.
bool amoeba_check_newstyle_inpcrd(std::string_view inpcrd);

} // namespace kestro
