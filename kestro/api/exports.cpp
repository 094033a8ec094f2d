/*
 * Unwraps pointer arguments into the references and optional that the C++ procedures take; only
 * the thread-count call reports a status.
 */
#include "kestro/api/exports.h"

#include <optional>

#include "lib/threads.h"

namespace api = kestro::kestro_api;

extern "C" {

void ext_gas_kestro_input_(api::Kestro_input* input, const std::int32_t* gb) {
    // A null gb becomes an empty optional, which stays distinct from a pointer to 0.
    api::gas_kestro_input(*input, gb ? std::optional<std::int32_t>(*gb) : std::nullopt);
}

void ext_pme_kestro_input_(api::Kestro_input* input) {
    api::pme_kestro_input(*input);
}

void ext_qm_kestro_input_(kestro::qmmm_module::Qmmm_input_options* options) {
    api::qm_kestro_input(*options);
}

void ext_set_threads_(const std::int32_t* n, std::int32_t* ierr) {
    *ierr = kestro::threads::set_count(*n) ? 0 : 2;
}

} // extern "C"
