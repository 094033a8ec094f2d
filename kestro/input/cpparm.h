// The in-memory twin of the topology reader: counts, title and flags, then the arrays of a
// topology record copied into the engine state, leaving it as the file reader would for the same
// topology (except where the record road is documented to differ: no section search, the CHARMM
// switch from the CTITLE flag, the polarisation model taken as it stands, no vdwscale on the
// Lennard-Jones tables, zero SOLTY, "BLA " tree classification, zero join array).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/prmtop_type.h"
#include "lib/fixed_text.h"

namespace kestro {

// Copies the title, the POINTERS counts, the polarisation model and the CHARMM switch, as the
// first stage of the file reader does. ierr is 1 (after a message) for a topology prepared for
// locally enhanced sampling, counts that cannot size the arrays, or constraint counts that differ;
// what was copied before stays in place. Never ends the run.
void cpparm1(const prmtop_type::Prmtop_struct& record, std::int32_t& ierr);

// Copies the arrays into the laid-out, allocated and viewed work arrays x, ix, ih and the
// parameter tables, then derives what the file reader derives. ierr is 1 (after a message) when
// an array the run needs is absent or of the wrong length, an index or count in it cannot be
// used (the file reader's message), or the options and topology are incompatible. The record is
// left intact. Never ends the run.
void cpparm2(std::span<double> x, std::span<std::int32_t> ix, std::span<Word4> ih,
             const prmtop_type::Prmtop_struct& record, std::int32_t& ierr);

} // namespace kestro
