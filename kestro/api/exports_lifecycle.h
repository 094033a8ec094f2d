// Plain C entry points of the single-system life cycle: set-up from a topology file, positions,
// box, energy and forces, clean-up and the two queries. Every argument is passed by address;
// file names are 256-character fields, blank- or NUL-padded.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"
#include "kestro/core/state.h"
#include "lib/export.h"

extern "C" {

// qmmm_options may be null. coordinates: 3 * natom reals; box: a, b, c, alpha, beta, gamma.
KESTRO_EXPORT void ext_kestro_setup_(const char* prmname, const double* coordinates,
                                     const double* box,
                                     const kestro::kestro_api::Kestro_input* input,
                                     const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                                     std::int32_t* ierr);
// ext_kestro_setup_ that also takes the number of coordinates the caller holds (ncoord) and
// refuses the set-up unless it is 3 * natom of the topology.
KESTRO_EXPORT void ext_kestro_setup_checked_(
    const char* prmname, const double* coordinates, const std::int64_t* ncoord, const double* box,
    const kestro::kestro_api::Kestro_input* input,
    const kestro::qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t* ierr);
KESTRO_EXPORT void ext_set_positions_(const double* positions);
KESTRO_EXPORT void ext_get_positions_(double* positions);
KESTRO_EXPORT void ext_set_box_(const double* a, const double* b, const double* c,
                                const double* alpha, const double* beta, const double* gamma);
KESTRO_EXPORT void ext_get_box_(double* a, double* b, double* c, double* alpha, double* beta,
                                double* gamma);
KESTRO_EXPORT void ext_energy_forces_(kestro::state::Potential_energy_rec* energy, double* forces);
// 9 reals: the virial of the last energy call's periodic sum (kestro_api::last_virial).
KESTRO_EXPORT void ext_get_virial_(double* virial);
KESTRO_EXPORT void ext_kestro_cleanup_();
KESTRO_EXPORT void ext_kestro_natom_(std::int32_t* natom);
KESTRO_EXPORT void ext_is_setup_(std::int32_t* flag);

} // extern "C"
