// The 3D-RISM output entry points that the engine's callers reach through this one header: the
// thermodynamic density maps and the site maps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "rism/rism3d.h"
#include "rism/rism3d_site_maps.h"
#include "rism/rism3d_volumetric.h"
#include "rism/rism_thermo_maps.h"
#include "rism/velmo_rism_interface.h"
