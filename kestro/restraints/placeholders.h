// Switches and entry points of the NMR-type, targeted-MD and X-ray restraint terms
// that the force routine reads and calls before the subsystem is built. Each switch starts off; a
// call made with its switch on stops the run naming the missing method (not_implemented) and never
// returns zeros as if it had computed. Building the subsystem replaces these.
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

