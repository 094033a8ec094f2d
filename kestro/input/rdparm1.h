// First stage of the topology reader: the title and the POINTERS counts, stored in the shared
// records, checked before anything is sized from them; the polarisation model and the CHARMM and
// CMAP switches taken from the topology.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestro {

// Reads the head of the topology open on `unit`. ierr is 1 when a required section is missing,
// the topology was prepared for locally enhanced sampling, or a count cannot be used (a message
// names it); the counts read so far stay in place. Other faults end the run.
void rdparm1(int unit, std::int32_t& ierr);

// After a search for a required section: true (with ierr 1 and a message on unit 6) when the
// section is absent; ierr 0 and false for any other status.
bool need_to_bail(int status, std::string_view flag, std::int32_t& ierr);

} // namespace kestro
