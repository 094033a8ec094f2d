// The four geometric kinds of the string-method variable set, each with its analytic gradient:
// distance of two atoms, angle at the middle of three, signed dihedral of four, and the signed
// distance of an atom from the plane of three others. Lengths in A, angles in degrees (factor
// 57.29578 per radian). Atom a sits at x[3a-3 .. 3a-1]; the atom numbers count from 1 and must
// lie within x (callers check them). Each kind zeroes the whole gradient (as long as x) and then
// stores the entries of its atoms.
#pragma once

#include "lib/export.h"

#include <array>
#include <cstdint>
#include <span>

namespace kestro::asm_cv {

inline constexpr double degrees_per_radian = 57.29578;

using Vec3 = std::array<double, 3>;

// Minimum image by the topology's box (rectangular, from the box lengths) when ifbox is set.
KESTRO_EXPORT void map_periodic(std::span<double, 3> v);
// r = |a - b|, ga the unit vector from b to a, gb = -ga.
KESTRO_EXPORT void dist(const Vec3& a, const Vec3& b, double& r, Vec3& ga, Vec3& gb);

KESTRO_EXPORT void cv_bond(std::span<const double> x, std::span<const std::int32_t> atoms,
                           double& value, std::span<double> gradient);
KESTRO_EXPORT void cv_angle(std::span<const double> x, std::span<const std::int32_t> atoms,
                            double& value, std::span<double> gradient);
KESTRO_EXPORT void cv_dihedral(std::span<const double> x, std::span<const std::int32_t> atoms,
                               double& value, std::span<double> gradient);
// Atom 1 the point, atoms 2, 3, 4 span the plane; positive on the side of (r3-r2) x (r4-r2).
KESTRO_EXPORT void cv_pointplane(std::span<const double> x, std::span<const std::int32_t> atoms,
                                 double& value, std::span<double> gradient);

} // namespace kestro::asm_cv
