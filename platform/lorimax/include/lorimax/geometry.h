// Distances and angles on points given as three consecutive doubles or as vectors.
#pragma once

#include "lorimax/export.h"
#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

namespace lorimax {

LORIMAX_EXPORT double DIST2_NoImage(const double* a1, const double* a2);
LORIMAX_EXPORT double DIST2_NoImage(const Vec3& a1, const Vec3& a2);
// The lattice of a periodic cell in a reduced basis (short, nearly orthogonal vectors spanning
// the same lattice), made once per cell, for the exact shortest image of a separation in a cell
// of any shape. A cell with sharp angles has images closer than its 26 neighbours hold.
class LORIMAX_EXPORT Reduced_cell {
public:
    // No cell: separations are kept as they are.
    Reduced_cell() = default;
    // Rows of `ucell`: the cell vectors. A cell of zero volume is taken as no cell.
    explicit Reduced_cell(const Matrix_3x3& ucell);
    bool HasCell() const { return cell_; }
    // The shortest vector d + n1 a + n2 b + n3 c over all integers n.
    Vec3 Shortest(const Vec3& d) const;

private:
    Vec3 basis_[3];
    Vec3 dual_[3]; // dual_[i] * basis_[j] is 1 for i == j, else 0
    double dual_len_[3] = {0, 0, 0};
    bool cell_ = false;
};

// Minimum-image squared distance in a cell whose rows of `ucell` are the cell vectors (`recip`,
// the reciprocal vectors, is not needed: the search works on the reduced cell).
LORIMAX_EXPORT double DIST2_ImageNonOrtho(const Vec3& a1, const Vec3& a2, const Matrix_3x3& ucell,
                                          const Matrix_3x3& recip);
// Dihedral angle a1-a2-a3-a4 in radians, in (-pi, pi]; positive clockwise looking from a2 to a3;
// 0 when three points are collinear.
LORIMAX_EXPORT double Torsion(const double* a1, const double* a2, const double* a3,
                              const double* a4);
// Angle a1-a2-a3 at a2 in radians, in [0, pi]; 0 when a1 or a3 coincides with a2.
LORIMAX_EXPORT double CalcAngle(const double* a1, const double* a2, const double* a3);

} // namespace lorimax
