// Switches and records of the NMR-type, targeted-MD and X-ray restraint terms that the force
// routine reads; each switch starts off until the restraint input sets it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kestro/core/state.h"
#include "kestro/restraints/alignment.h"
#include "kestro/restraints/chemical_shifts.h"
#include "kestro/restraints/csa.h"
#include "kestro/restraints/noesy.h"
#include "kestro/restraints/pcshift.h"
#include "kestro/restraints/restraint_tables.h"
#include "lib/fixed_text.h"
