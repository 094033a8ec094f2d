// Entry points for hosts that must outlive an engine stop, such as an interpreter: each runs its
// life-cycle call with the fatal exit caught. ierr is 0 on success, 2 when a value handed in was
// refused (a non-finite or out-of-range number, two atoms at one point; positions and box calls
// then leave the system as it was, a set-up sets nothing up; an energy call whose energies or
// forces are not finite: the outputs then hold them and the system stays set up; finite energies
// beyond the blown-up limit are returned with ierr 0 and a warning, ext_energy_warning_), and 1
// when the call failed
// otherwise: a set-up that reports failure, or any other call in which the engine stopped. After
// a stop the system is released, so the host sets up again.
//
// What the engine writes on standard output and standard error during the call still reaches
// them (a failed call's message too, unless ext_guarded_message_on_streams_ turned that off);
// the text of the last failed call is kept for ext_last_engine_message_.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"
#include "kestro/core/state.h"
#include "lib/export.h"

extern "C" {

// The checked set-up: `ncoord` must be 3 * natom of the topology.
KESTRO_EXPORT void ext_kestro_setup_guarded_(
    const char* prmname, const double* coordinates, const std::int64_t* ncoord, const double* box,
    const kestro::kestro_api::Kestro_input* input,
    const kestro::qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t* ierr);
KESTRO_EXPORT void ext_energy_forces_guarded_(kestro::state::Potential_energy_rec* energy,
                                              double* forces, std::int32_t* ierr);
KESTRO_EXPORT void ext_set_positions_guarded_(const double* positions, std::int32_t* ierr);
KESTRO_EXPORT void ext_get_positions_guarded_(double* positions, std::int32_t* ierr);
KESTRO_EXPORT void ext_set_box_guarded_(const double* a, const double* b, const double* c,
                                        const double* alpha, const double* beta,
                                        const double* gamma, std::int32_t* ierr);
KESTRO_EXPORT void ext_get_box_guarded_(double* a, double* b, double* c, double* alpha,
                                        double* beta, double* gamma, std::int32_t* ierr);
KESTRO_EXPORT void ext_kestro_cleanup_guarded_(std::int32_t* ierr);

// The message of the last failed guarded call: its last output lines, trimmed, empty lines
// dropped. At most *capacity bytes go to `buffer` (no terminating NUL); *length gets the full
// size, so a call with capacity 0 asks for the size.
// on 0: a failed call's message lines are kept off the streams, for a host that raises the
// message as its own error; on 1 (the default): they reach the streams like the rest.
KESTRO_EXPORT void ext_guarded_message_on_streams_(const std::int32_t* on);

KESTRO_EXPORT void ext_last_engine_message_(char* buffer, const std::int64_t* capacity,
                                            std::int64_t* length);

// The warning of the last energy call that succeeded with an energy beyond the blown-up limit
// (kestro_api::energy_warning), in the same way; *length 0 when its energies were within it.
KESTRO_EXPORT void ext_energy_warning_(char* buffer, const std::int64_t* capacity,
                                       std::int64_t* length);

} // extern "C"
