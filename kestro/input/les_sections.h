// The LES part of a topology: the five LES sections of a file or the LES fields of a record, read
// into lesi and lesr once the standard sections are in, then the LES adjust pair list. Only the
// LES build reads them (its file of the same name); the standard build, which refuses NPARM 1
// in the first topology step, leaves the LES records untouched and refuses an LES part found
// under another NPARM.
//
// Skipped (the LES records keep what they held) unless NPARM is 1 and AMOEBA is off. Each refusal
// writes its message on unit 6, sets ierr to 1 and returns false.
#pragma once

#include <cstdint>

#include "kestro/core/prmtop_type.h"
#include "kestro/input/topology_sections.h"

namespace kestro::les_sections {

// "LES_NTYP", "LES_TYPE", "LES_FAC", "LES_CNUM", "LES_ID" from the topology file, in this order.
bool read_les_sections(topology_read::Sections& s, std::int32_t& ierr);

// The record's LES type count and its four LES arrays.
bool copy_les_fields(const prmtop_type::Prmtop_struct& record, std::int32_t& ierr);

} // namespace kestro::les_sections
