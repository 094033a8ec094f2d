// Long-range dispersion correction of a homogeneous periodic system: the r^-6 attraction beyond
// the cut-off as a constant energy and an isotropic virial, and its shares for the energy
// decomposition.
#pragma once

#include <cstdint>

#include "kestro/terms/term_links.h"

namespace kestro::ewald {

// ico: ntypes x ntypes type-pair indices (positive for Lennard-Jones pairs); nvdwcls: atoms of
// each type; cn2 by type pair at [ic - 1]. Energy = -(2 pi / (3 V rc^3)) sum_st N_s N_t B_st;
// virial (3x3, column by column) is -2 energy on the diagonal and 0 elsewhere.
void vdw_correction(const std::int32_t* ico, std::int32_t ntypes, const std::int32_t* nvdwcls,
                    double volume, double& energy, double* virial, const double* cn2,
                    double cutoffnb);

// The same energy split for the decomposition: pairwise (idecomp > 2) over atom pairs under
// term code -3, otherwise per atom (the atom passed twice) under code 3. `divisor` is the number of
// energy reports (see decomp_divisor).
void vdwdec_correction(std::int32_t natom, std::int32_t ntypes, const std::int32_t* iac,
                       const std::int32_t* ico, const std::int32_t* nvdwcls, const double* cn2,
                       double volume, double cutoffnb, std::int32_t idecomp, double divisor,
                       terms::Decpair_fn decpair);

} // namespace kestro::ewald
