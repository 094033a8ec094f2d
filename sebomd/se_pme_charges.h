// Atomic charges of the Ewald term inside the SCF, from the current density: Mulliken charges,
// or CM1 charges with their derivatives with respect to the density (the diagonal blocks of
// the Ewald part of the Fock matrix, the pair coefficients A1 and A2) and the pairs' bond orders.
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// Mulliken charges of the atoms with orbitals into q (atom i at q[i - 1]); the others untouched.
void se_pme_mulliken(double* q);
// Mulliken charges into all three charge sets of se_xyzcrd; atoms of atomic number 0 keep theirs.
void se_pme_calcchg();
// Mulliken charges into the first and second sets, then the CM1 charges into the second set;
// the diagonal derivatives into se_glbmat1.xdiag, half the pair derivatives of the two atoms into
// a1 and a2, and the bond order of each listed pair into bond_order (by its pair position).
void se_pme_calccm1();
// One atom's CM1 step: c = c_z, dprime = c_z q0_i + d_z + dsum; the second set of atom i gains
// bsum dprime and every atom j loses dprime bvec[j - 1].
void se_pme_calccm1p(std::int32_t i, std::int32_t z, double dsum, double bsum, const double* bvec,
                     double& c, double& dprime);
// d = the hydrogen bond parameter of a partner of element zb when za is hydrogen, else 0.
void se_pme_getdhk(std::int32_t za, std::int32_t zb, double& d);
// acc += the hydrogen bond parameter of element zb times bvec[j - 1] when za is hydrogen.
void se_pme_getcm1p(std::int32_t za, std::int32_t j, std::int32_t zb, double& acc,
                    const double* bvec);

} // namespace kestro::sebomd
