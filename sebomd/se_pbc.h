// Periodic images in an orthorhombic box decided by residue centres, so that the atoms of one
// residue cross the box faces together, and a dihedral angle across images.
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// The image of atom j to be used with atom i (atoms from 1).
void se_pbcxyz(std::int32_t i, std::int32_t j, double& x, double& y, double& z);
// d = r_i - r_j with r_j the image above when pbc is on, else atom j itself.
void se_pair_vector(std::int32_t i, std::int32_t j, double d[3]);
// The image of atom j's residue centre nearest to atom i's residue centre.
void se_pbcgcres(std::int32_t i, std::int32_t j, double& x, double& y, double& z);
// The dihedral angle i-j-k-l in radians, in [-pi, pi]; with pbc non-zero j, k and l are taken
// as seen from i.
void se_dihedrpbc(std::int32_t pbc, const double* xyz, std::int32_t i, std::int32_t j,
                  std::int32_t k, std::int32_t l, double& phi);

} // namespace kestro::sebomd
