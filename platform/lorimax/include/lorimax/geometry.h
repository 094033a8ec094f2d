// Distances and angles on points given as three consecutive doubles or as vectors.
#pragma once

#include "lorimax/export.h"
#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

namespace lorimax {

LORIMAX_EXPORT double DIST2_NoImage(const double* a1, const double* a2);
LORIMAX_EXPORT double DIST2_NoImage(const Vec3& a1, const Vec3& a2);
// Minimum-image squared distance in a cell whose rows of `ucell` are the cell vectors and whose
// rows of `recip` are the reciprocal vectors (recip = inverse of ucell transposed): the
// fractional difference is wrapped into [-1/2, 1/2] and the 27 neighbour images searched.
LORIMAX_EXPORT double DIST2_ImageNonOrtho(const Vec3& a1, const Vec3& a2, const Matrix_3x3& ucell,
                                          const Matrix_3x3& recip);
// Dihedral angle a1-a2-a3-a4 in radians, in (-pi, pi]; positive clockwise looking from a2 to a3;
// 0 when three points are collinear.
LORIMAX_EXPORT double Torsion(const double* a1, const double* a2, const double* a3,
                              const double* a4);
// Angle a1-a2-a3 at a2 in radians, in [0, pi]; 0 when a1 or a3 coincides with a2.
LORIMAX_EXPORT double CalcAngle(const double* a1, const double* a2, const double* a3);

} // namespace lorimax
