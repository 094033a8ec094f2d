// Filling of the per-atom label table of the restraint and NMR-observable reports (nmr2).
#pragma once

#include "kestro/core/nmr_records.h"

namespace kestro::restraints {

// Fills the labels of atoms 1 .. min(natom, max_labelled_atoms) from the work-array views.
void fill_atom_labels();

} // namespace kestro::restraints
