// Reader of a topology file into the in-memory topology record: every section the record holds,
// located by name and read with its own layout, in a fixed order. The file stays open on the
// topology unit after a successful read.
#pragma once

#include <cstdint>

#include "kestro/core/prmtop_type.h"

namespace kestro::prmtop_type {

// `filename` is a 256-character field (blank- or NUL-padded). ierr: 0 success; 1 the file cannot
// be opened (record untouched); -1 the topology cannot be read, or a count gives a section longer
// than 32-bit lengths allow, or the file holds the AMOEBA force field (record emptied). A record
// that already holds arrays is emptied before the read. Faults in the file's section structure
// end the run through the section locator.
void read_prmtop_file(const char* filename, Prmtop_struct& record, std::int32_t& ierr);

} // namespace kestro::prmtop_type
