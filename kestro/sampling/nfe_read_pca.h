// The four input files of a principal-component variable. Each reads the counts n_solute and
// n_pca from the variable's three integers and fills tables of exactly the sizes they give; a
// file that cannot be opened, is short, does not read or does not fit those counts ends the run
// with a message naming it.
#pragma once

#include <string_view>

#include "kestro/sampling/nfe_colvar_type.h"

namespace kestro::nfe_read_pca {

// n_solute triples of integers in free form (the first of each ignored): the fit flag and the
// PCA flag (0 or 1) of each solute atom; the flags set must number n_ref and n_pca. Fills
// ref_flags, pca_flags and pca_atoms.
void read_index(nfe_colvar_type::Colvar_t& cv, std::string_view file);
// Two lines skipped, then 3 n_solute reals six to a line, 12 columns each, into r.
void read_refcrd(nfe_colvar_type::Colvar_t& cv, std::string_view file);
// Two lines skipped, then 3 n_pca reals seven to a line, 11 columns each, into avgcrd / evec.
void read_avgcrd(nfe_colvar_type::Colvar_t& cv, std::string_view file);
void read_evec(nfe_colvar_type::Colvar_t& cv, std::string_view file);

} // namespace kestro::nfe_read_pca
