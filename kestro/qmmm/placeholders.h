// The QM/MM records that the force routine and the MD loop read through this header; every QM/MM
// entry point they call is built.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/fixed_text.h"
