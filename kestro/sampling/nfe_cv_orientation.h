// The variables of a group's best-fit orientation against its reference structure (codes 19 to
// 26: ORIENTATION_ANGLE, ORIENTATION_PROJ, SPINANGLE, TILT, QUATERNION0 to QUATERNION3): the
// mass-weighted fit of the centred reference onto the centred group as a unit quaternion q, the
// value a function of q (and of the axis), its gradient by first-order perturbation of the
// fitted eigenvector.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kestro/sampling/nfe_rmsd.h"

namespace kestro::nfe_cv_orientation {

// The value of type `code` for the fitted quaternion q, and G = d(value)/dq.
double value_of(std::int32_t code, const nfe_rmsd::Quaternion& q,
                const std::array<double, 3>& axis);
nfe_rmsd::Quaternion gradient_of(std::int32_t code, const nfe_rmsd::Quaternion& q,
                                 const std::array<double, 3>& axis);

// f(atom k) += fcv * d(value)/dx for a fit with eigenvalues lambda and eigenvectors Q (column 1
// the fitted quaternion), the atoms' masses and their centred reference coordinates; atoms from
// 1.
void add_force(std::int32_t code, double fcv, const std::array<double, 4>& lambda,
               const nfe_rmsd::Mat4& Q, std::span<const std::int32_t> atoms,
               std::span<const double> mass, std::span<const double> ref_crd,
               const std::array<double, 3>& axis, std::span<double> f);

// The coordinates of atoms 1..atoms_needed of a reference coordinate file (a title line, the
// atom count first on the second line, then six 12-column values a line). The types' refusals
// name the file: it cannot be opened, its count does not read or is below atoms_needed, or its
// values are short or unreadable.
std::vector<double> read_refcrd(std::string_view filename, std::int32_t atoms_needed);

} // namespace kestro::nfe_cv_orientation
