// The optimiser's entry: one geometry optimisation job for the engine handed in.
#pragma once

#include <cstdint>

#include "zarku/src/vantor/vnt_engine.h"

namespace zarku {

// ierr is handed unchanged to the engine's gradient callback; master nonzero lets the job print
// and write files. On return the engine holds the last geometry.
void dl_find(int& ierr, int master, Vnt_engine& engine);

// Options and start geometry from the engine into the run record, with the interface checks.
void vnt_read_in(std::int32_t nvarin, std::int32_t nvarin2, std::int32_t nspec,
                 std::int32_t master);
void vnt_printheader();

} // namespace zarku
