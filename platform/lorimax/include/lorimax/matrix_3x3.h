// 3x3 matrix of the analysis library: nine doubles, row-major, element (i, j) at 3*i + j.
#pragma once

#include "lorimax/export.h"
#include "lorimax/vec3.h"

namespace lorimax {

class LORIMAX_EXPORT Matrix_3x3 {
public:
    // Zero-filled.
    Matrix_3x3();
    // All nine elements d.
    explicit Matrix_3x3(double d);
    // Diagonal a, b, c; zero elsewhere.
    Matrix_3x3(double a, double b, double c);
    // Nine row-major elements.
    explicit Matrix_3x3(const double* p);
    Matrix_3x3(const Matrix_3x3&) = default;
    Matrix_3x3& operator=(const Matrix_3x3&) = default;

    double& operator[](int i) { return M_[i]; }
    double operator[](int i) const { return M_[i]; }
    double* Dptr() { return M_; }
    const double* Dptr() const { return M_; }

    Vec3 Row1() const { return Vec3(M_); }
    Vec3 Row2() const { return Vec3(M_ + 3); }
    Vec3 Row3() const { return Vec3(M_ + 6); }
    Vec3 Col1() const { return Vec3(M_[0], M_[3], M_[6]); }
    Vec3 Col2() const { return Vec3(M_[1], M_[4], M_[7]); }
    Vec3 Col3() const { return Vec3(M_[2], M_[5], M_[8]); }
    Vec3 operator*(const Vec3& v) const {
        return Vec3((M_[0] * v[0] + M_[1] * v[1]) + M_[2] * v[2],
                    (M_[3] * v[0] + M_[4] * v[1]) + M_[5] * v[2],
                    (M_[6] * v[0] + M_[7] * v[1]) + M_[8] * v[2]);
    }

    Matrix_3x3 operator*(const Matrix_3x3& rhs) const;
    Matrix_3x3& operator*=(const Matrix_3x3& rhs);
    // Transpose of this times rhs.
    Matrix_3x3 TransposeMult(const Matrix_3x3& rhs) const;
    void Zero();
    void Transpose();

    // Eigen-decomposition of the symmetric part of the matrix: eigenvalues into `vals`, unit
    // eigenvectors into the rows (row i belongs to vals[i]). Diagonalize gives ascending
    // eigenvalues, Diagonalize_Sort descending, Diagonalize_Sort_Chirality descending with row 3
    // set to row 1 x row 2 (a right-handed frame); a `debug` above 0 reports a flipped row 3 on
    // the ordinary output. Return 0, or 1 with one error line when an element is not finite
    // (the matrix and `vals` are then unchanged).
    int Diagonalize(Vec3& vals);
    int Diagonalize_Sort(Vec3& vals);
    int Diagonalize_Sort_Chirality(Vec3& vals, int debug);

    // Rotation about z taking the direction (x, y, .) onto +x; (0, 0) gives the identity.
    void RotationAroundZ(double x, double y);
    // Rotation about y taking the direction (x, ., z) onto +x; (0, 0) gives the identity.
    void RotationAroundY(double x, double z);
    // Right-handed rotation by theta radians about `axis` (any length). Return 0, or 1 with one
    // error line for a zero or non-finite axis or angle (the matrix unchanged).
    int CalcRotationMatrix(const Vec3& axis, double theta);
    // Rz(z) * Ry(y) * Rx(x), angles in radians: x applied first.
    void CalcRotationMatrix(double x, double y, double z);
    // Angle of the rotation this matrix holds, radians in [0, pi].
    double RotationAngle() const;
    // Unit axis of the rotation this matrix holds, given its angle theta (RotationAngle); the
    // zero vector when theta is 0 (every axis fits).
    Vec3 AxisOfRotation(double theta) const;

private:
    double M_[9];
};

} // namespace lorimax
