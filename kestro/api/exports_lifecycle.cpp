/*
 * Turns the pointer-only C calls of the single-system life cycle into kestro_api calls: scalars
 * are dereferenced, while arrays and the optional QM/MM options stay pointers. No handle passes
 * through these signatures, so every call acts on the one system held behind kestro_api, which a
 * set-up call has to create first.
 */
#include "kestro/api/exports_lifecycle.h"

#include <algorithm>

#include "kestro/api/lifecycle.h"
#include "kestro/api/setup.h"

namespace api = kestro::kestro_api;

extern "C" {

void ext_kestro_setup_(const char* prmname, const double* coordinates, const double* box,
                       const api::Kestro_input* input,
                       const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                       std::int32_t* ierr) {
    api::kestro_setup(prmname, coordinates, box, *input, qmmm_options, *ierr);
}

void ext_kestro_setup_checked_(const char* prmname, const double* coordinates,
                               const std::int64_t* ncoord, const double* box,
                               const api::Kestro_input* input,
                               const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                               std::int32_t* ierr) {
    // The name field is converted to a file name here, whereas ext_kestro_setup_ hands prmname on
    // unchanged.
    api::kestro_setup_checked(api::file_name_from_field(prmname), coordinates, *ncoord, box, *input,
                              qmmm_options, *ierr);
}

void ext_set_positions_(const double* positions) {
    // This signature has no status, so the bool from set_positions is dropped;
    // ext_set_positions_guarded_ reports it through ierr.
    api::set_positions(positions);
}

void ext_get_positions_(double* positions) {
    api::get_positions(positions);
}

void ext_set_box_(const double* a, const double* b, const double* c, const double* alpha,
                  const double* beta, const double* gamma) {
    api::set_box(*a, *b, *c, *alpha, *beta, *gamma);
}

void ext_get_box_(double* a, double* b, double* c, double* alpha, double* beta, double* gamma) {
    api::get_box(*a, *b, *c, *alpha, *beta, *gamma);
}

void ext_energy_forces_(kestro::state::Potential_energy_rec* energy, double* forces) {
    api::energy_forces(*energy, forces);
}

void ext_get_virial_(double* virial) {
    const auto& v = api::last_virial();
    // The copy length comes from v and not from the caller, so virial must have room for all 9
    // reals.
    std::copy(v.begin(), v.end(), virial);
}

void ext_kestro_cleanup_() {
    api::kestro_cleanup();
}

void ext_kestro_natom_(std::int32_t* natom) {
    *natom = api::kestro_natom();
}

void ext_is_setup_(std::int32_t* flag) {
    *flag = 0;
    if (api::is_setup())
        *flag = 1;
}

} // extern "C"
