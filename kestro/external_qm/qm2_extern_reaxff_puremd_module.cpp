/*
 * Each entry point stops the run through one shared helper, naming itself in the message, and uses
 * none of its arguments.
 */
#include "kestro/external_qm/qm2_extern_reaxff_puremd_module.h"

#include "kestro/core/input_checks.h"

namespace kestro::qm2_extern_reaxff_puremd_module {

namespace {
// Callers are declared [[noreturn]] too, so control must not come back from here; returning from
// them would be undefined behaviour.
[[noreturn]] void not_enabled(std::string_view routine) {
    kestro_bomb(routine, "reaxff-puremd is not enabled",
                "Check your installation or reconfigure with the -reaxff-puremd option.");
}
} // namespace

void get_reaxff_puremd_forces(std::int32_t, std::span<const double>, std::span<const std::int32_t>,
                              std::span<const double>, std::int32_t, std::span<const double>,
                              std::span<const std::int32_t>, double&, std::span<double>,
                              std::span<double>, std::int32_t) {
    not_enabled("get_reaxff_puremd_forces");
}

void reaxff_puremd_finalize() {
    not_enabled("reaxff_puremd_finalize");
}

} // namespace kestro::qm2_extern_reaxff_puremd_module
