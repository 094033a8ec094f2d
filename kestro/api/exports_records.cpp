/*
 * Forwards to the file readers and to the set-up that starts from a topology already in memory.
 * ext_read_prmtop_file_ fills the Prmtop_struct that ext_kestro_setup2_ then takes, and
 * ext_get_inpcrd_natom_ gives the atom count for sizing the coordinates before
 * ext_read_inpcrd_file_ fills them.
 */
#include "kestro/api/exports_records.h"

#include "kestro/api/inpcrd_reader.h"
#include "kestro/api/prmtop_reader.h"
#include "kestro/api/setup2.h"

namespace api = kestro::kestro_api;

extern "C" {

void ext_read_prmtop_file_(const char* filename, kestro::prmtop_type::Prmtop_struct* parm,
                           std::int32_t* ierr) {
    *ierr = 0;
    // *ierr is cleared beforehand, so it reads 0 unless the reader sets it.
    kestro::prmtop_type::read_prmtop_file(filename, *parm, *ierr);
}

void ext_kestro_setup2_(const kestro::prmtop_type::Prmtop_struct* parm, const double* coordinates,
                        const double* box, const api::Kestro_input* input,
                        const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                        std::int32_t* ierr) {
    api::kestro_setup2(*parm, coordinates, box, *input, qmmm_options, *ierr);
}

void ext_read_inpcrd_file_(const char* filename, double* coordinates, double* box,
                           std::int32_t* ierr) {
    api::read_inpcrd_file(filename, coordinates, box, *ierr);
}

void ext_get_inpcrd_natom_(const char* filename, std::int32_t* natom) {
    api::get_inpcrd_natom(filename, *natom);
}

} // extern "C"
