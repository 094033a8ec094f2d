// What the constant-pH reader, the restart writer and the fuzz target share: the input group
// over the module's tables (with the charges from a table of the caller's), and the checks of a
// group just read.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/option_group.h"

namespace kestro::constantph {

// The cnstph (combined: cnstphe) group in the order of the input file; chrgdat is bound to
// `charges` (natchrg entries).
option_group::Group input_group(bool combined, std::span<double> charges);

// Refuses (message on the run log, status 1) a group that does not fit the capacities or the
// system of natom atoms, before any charge is used.
void check_input(std::int32_t natom);

// The explicit-solvent road of the reader: the solvent flags and the dump file.
void explicit_solvent_preparations(bool combined);

} // namespace kestro::constantph
