#include "kestro/api/exports.h"

#include <optional>

namespace api = kestro::kestro_api;

extern "C" {

void ext_gas_kestro_input_(api::Kestro_input* input, const std::int32_t* gb) {
    api::gas_kestro_input(*input, gb ? std::optional<std::int32_t>(*gb) : std::nullopt);
}

void ext_pme_kestro_input_(api::Kestro_input* input) {
    api::pme_kestro_input(*input);
}

void ext_qm_kestro_input_(kestro::qmmm_module::Qmmm_input_options* options) {
    api::qm_kestro_input(*options);
}

} // extern "C"
