// Plain C entry points of the topology record and the coordinate files: reading a topology file
// into a record, set-up from a record, and reading a coordinate or restart file. Every argument
// is passed by address; file names are 256-character fields, blank- or NUL-padded.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"
#include "kestro/core/prmtop_type.h"
#include "lib/export.h"

extern "C" {

// ierr: 0 read, 1 the file cannot be opened (record untouched), -1 not readable (record empty).
KESTRO_EXPORT void ext_read_prmtop_file_(const char* filename,
                                         kestro::prmtop_type::Prmtop_struct* parm,
                                         std::int32_t* ierr);
// qmmm_options may be null. coordinates: 3 * natom reals; box: a, b, c, alpha, beta, gamma.
KESTRO_EXPORT void ext_kestro_setup2_(const kestro::prmtop_type::Prmtop_struct* parm,
                                      const double* coordinates, const double* box,
                                      const kestro::kestro_api::Kestro_input* input,
                                      const kestro::qmmm_module::Qmmm_input_options* qmmm_options,
                                      std::int32_t* ierr);
// coordinates: 3 * natom reals of the file's natom; box: 6 reals; ierr 0, 1 (unread) or 2 (the
// box is no periodic cell).
KESTRO_EXPORT void ext_read_inpcrd_file_(const char* filename, double* coordinates, double* box,
                                         std::int32_t* ierr);
// natom -1 when the file cannot be read.
KESTRO_EXPORT void ext_get_inpcrd_natom_(const char* filename, std::int32_t* natom);

} // extern "C"
