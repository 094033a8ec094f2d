// Entry points of QM/MM that the force routine calls before the subsystem is built: a call stops
// the run naming the missing method (not_implemented) and never returns zeros as if it had
// computed. Building the subsystem replaces these.
#pragma once

#include <cstdint>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_module {

// QM/MM with variable QM solvent. The bonded lists are read from the work integers at the offsets
// of memory.
void qmmm_vsolv_update(std::int32_t nstep, std::int32_t natom, bool& qsetup, double* charge,
                       double* x, std::int32_t* ix);

} // namespace kestro::qmmm_module

