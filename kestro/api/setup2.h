// Set-up of one system from a topology record held in memory: the steps of the file road, with
// the title, counts and sections copied from the record instead of read from a file. The record
// is only read; the caller may destroy it as soon as the set-up returns.
#pragma once

#include <cstdint>

#include "kestro/api/kestro_input.h"
#include "kestro/core/prmtop_type.h"

namespace kestro::kestro_api {

// coordinates: 3 * natom reals; box: a, b, c, alpha, beta, gamma; qmmm_options may be null.
// ierr 0 on success, else 1. The force field is judged from the record alone: no topology file
// is opened or searched, whatever is open on the topology unit.
void kestro_setup2(const prmtop_type::Prmtop_struct& parm, const double* coordinates,
                   const double* box, const Kestro_input& input,
                   const qmmm_module::Qmmm_input_options* qmmm_options, std::int32_t& ierr);

} // namespace kestro::kestro_api
