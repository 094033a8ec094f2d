// The LES generalized Born terms over the run's records: the copy numbers and options they
// read, and when the standard kernels serve.
#pragma once

#include <cstdint>

#include "kestro_les/gb_les.h"

namespace kestro::genbornles {

// One copy and no multiplied atom, outside path integrals: the standard terms are the LES ones.
bool without_copies(std::int32_t natom);

// ncopy, copy numbers, rdt and the scalar OBC/GBn options of the run; the per-slot arrays
// must be laid out for natom atoms and ncopy copies.
Les_gb_input run_les_input(std::int32_t natom);

} // namespace kestro::genbornles
