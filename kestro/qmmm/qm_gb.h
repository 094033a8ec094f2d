// Generalized-Born data of the QM region: pair terms of the QM atoms, the GB potentials at the QM
// atoms, the dielectric and salt constants and the switches the run-option readers set.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::qmmm_module {

struct Qm_gb_structure {
    std::vector<double> qmqm_onefij;   // QM-QM pair terms 1/f, in the order of qmqm_gb_list
    std::vector<double> qmqm_kappafij; // salt screening factors of the same pairs (salt only)
    std::vector<double> gb_mm_pot;     // GB potential at each QM atom from the MM charges
    std::vector<double> gb_qm_pot;     // GB potential at each QM atom from the QM charges
    double intdiel_inv = 0;
    double extdiel_inv = 0;
    double kappa = 0;  // inverse Debye length (1/A)
    double mmcut2 = 0; // squared non-bonded cut-off (A^2)
    double one_arad_beta = 0;
    std::vector<std::int32_t> qmqm_gb_list; // (n+1, n): partner count, then partners
    std::int32_t salt_on = 0;               // saltcon is non-zero
    std::int32_t alpb_on = 0;               // alpb is 1
};

inline Qm_gb_structure qm_gb;

} // namespace kestro::qmmm_module
