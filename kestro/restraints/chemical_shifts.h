// Proton chemical-shift restraints: ring currents, backbone electrostatics, peptide-group
// anisotropy and a constant per proton kind, held within a window of the observed shifts
// (averaged over groups of equivalent protons); the report on scratch unit 82.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::restraints {

inline constexpr int shift_report_unit = 82;

// Unit normal of the plane through p1, p2, p3, oriented as (p2 - p1) x (p3 - p1), its
// derivatives dn[a][i][j] = d n_i / d (p_a)_j, and the centroid. False for collinear points.
struct Plane {
    std::array<double, 3> n{}, centre{};
    std::array<std::array<std::array<double, 3>, 3>, 3> dn{};
};
bool plane(const std::array<double, 3>& p1, const std::array<double, 3>& p2,
           const std::array<double, 3>& p3, Plane& out);

} // namespace kestro::restraints

namespace kestro {

// The penalty into the fourth energy of wremar and the forces into f; reads the SHIFTS input on
// the first call of a set-up.
void cshf(std::int32_t natom, const double* x, double* f);

// The next call reads the input again (a new system).
void cshf_reset();

} // namespace kestro
