// Residual chemical-shift anisotropies: a shielding tensor per nucleus in the frame of two
// neighbouring atoms, contracted with an alignment tensor of the dipolar-coupling input; the
// reader and the term with its report on scratch unit 58.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::restraints {

inline constexpr int max_csa = 200;

struct Csa_rec {
    std::array<double, max_csa> cobsu{}, cobsl{};
    double ccut = 0;
    std::array<double, max_csa> cwt{};
    std::array<std::array<double, 9>, max_csa> sigma{}; // row-major 3x3, symmetric, traceless
    std::array<double, max_csa> field{};
    std::int32_t ncsa = 0;
    std::array<std::int32_t, max_csa> icsa{}, jcsa{}, kcsa{}, datasetc{};
};
inline Csa_rec csa;

inline constexpr int csa_report_unit = 58;

} // namespace kestro::restraints

namespace kestro {

// Reads the CSA file at set-up, after the alignment input, which it needs.
void csaread();

// The anisotropy penalty into the seventh energy of wremar, forces on the three atoms of each
// restraint and on the tensor variables; the report on unit 58 on report steps.
void csa1(std::int32_t natom, const double* x, double* f);

} // namespace kestro
