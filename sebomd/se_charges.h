// Atomic charges from the converged density: Mulliken charges, and the CM1 and CM2 corrections
// of them under AM1 and PM3 (the Mulliken set elsewhere), from the pairs' bond indices; and the
// molecular dipole from the Mulliken charges and the atoms' s-p hybridisation.
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// The three charge sets of se_xyzcrd (Mulliken, CM1, CM2); atoms of atomic number 0 keep theirs.
void se_atmchg();
// The atoms' dipole contributions (Debye) into se_xyzcrd and, with prtsub on, the dipole line.
void se_dipole();

// The pair parameters of the charge corrections, exposed for the tests: the CM1 coefficients
// (c, d) of element z, the hydrogen term t of a partner of element z, and the CM2 pair term of
// elements zlo < zhi (D, C); am1 selects the AM1 models, otherwise the PM3 ones.
struct Cm1_element {
    double c = 0, d = 0;
};
Cm1_element cm1_element(bool am1, std::int32_t z);
double cm1_hydrogen(bool am1, std::int32_t z);
struct Cm2_pair {
    double d = 0, c = 0;
};
Cm2_pair cm2_pair(bool am1, std::int32_t zlo, std::int32_t zhi);

} // namespace kestro::sebomd
