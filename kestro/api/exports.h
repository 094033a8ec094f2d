// Plain C entry points of the engine library. Every argument is passed by address; each entry
// point forwards to its kestro_api procedure and never lets an exception out.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"
#include "lib/export.h"

extern "C" {

// `gb` may be null: no generalized-Born model given.
KESTRO_EXPORT void ext_gas_kestro_input_(kestro::kestro_api::Kestro_input* input,
                                         const std::int32_t* gb);
KESTRO_EXPORT void ext_pme_kestro_input_(kestro::kestro_api::Kestro_input* input);
KESTRO_EXPORT void ext_qm_kestro_input_(kestro::qmmm_module::Qmmm_input_options* options);

// Threads of every later energy call (it starts from OMP_NUM_THREADS). *ierr is 0, or 2 when
// *n is below 1, which leaves the count as it was.
KESTRO_EXPORT void ext_set_threads_(const std::int32_t* n, std::int32_t* ierr);

} // extern "C"
