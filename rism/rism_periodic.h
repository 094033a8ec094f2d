// The early look at the rism group that decides the GB model of a 3D-RISM run.
#pragma once

#include <string_view>

#include "lib/fixed_text.h"

namespace kestro::kestro_rism_interface {

// The `periodic` setting of the rism group of the named option file (8 blanks when unset).
// Called by the option reader when irism /= 0, before any 3D-RISM set-up.
void rism_getperiodicpotential(std::string_view mdin, Fixed_text<8>& periodic);

} // namespace kestro::kestro_rism_interface
