/*
 * Arithmetic, symmetric eigendecomposition and rotations for a 3x3 matrix held row by row in M_,
 * element (i, j) at 3 * i + j. The three eigen methods build on one another: the plain solve, then
 * the descending sort, then the right-handed third row, each stopping with 1 if the step before it
 * fails. The rotation builders overwrite the whole matrix and act on column vectors. Angle and
 * axis are read back in two calls, since the axis method needs the angle.
 */
#include "lorimax/matrix_3x3.h"

#include "lib/lapack.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lorimax {

Matrix_3x3::Matrix_3x3() : M_{} {}

Matrix_3x3::Matrix_3x3(double d) {
    std::fill(M_, M_ + 9, d);
}

Matrix_3x3::Matrix_3x3(double a, double b, double c) : M_{a, 0, 0, 0, b, 0, 0, 0, c} {}

Matrix_3x3::Matrix_3x3(const double* p) {
    std::copy(p, p + 9, M_);
}

Matrix_3x3 Matrix_3x3::operator*(const Matrix_3x3& rhs) const {
    Matrix_3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.M_[3 * i + j] = (M_[3 * i] * rhs.M_[j] + M_[3 * i + 1] * rhs.M_[3 + j]) +
                              M_[3 * i + 2] * rhs.M_[6 + j];
    return r;
}

// The product is built in a separate matrix before it is assigned, so rhs may be this same matrix.
Matrix_3x3& Matrix_3x3::operator*=(const Matrix_3x3& rhs) {
    *this = *this * rhs;
    return *this;
}

Matrix_3x3 Matrix_3x3::TransposeMult(const Matrix_3x3& rhs) const {
    Matrix_3x3 t(*this);
    t.Transpose();
    return t * rhs;
}

void Matrix_3x3::Zero() {
    std::fill(M_, M_ + 9, 0.0);
}

void Matrix_3x3::Transpose() {
    std::swap(M_[1], M_[3]);
    std::swap(M_[2], M_[6]);
    std::swap(M_[5], M_[7]);
}

// Leaves the unit eigenvectors in the rows and their eigenvalues, ascending, in vals. The solver
// works on a copy, so a refusal leaves both the matrix and vals as they were.
int Matrix_3x3::Diagonalize(Vec3& vals) {
    for (double m : M_)
        if (!std::isfinite(m))
            return refuse("Error: Matrix_3x3::Diagonalize: element is not finite.");
    // Row-major and column-major storage agree for a symmetric matrix; LAPACK's eigenvectors
    // come back as its columns, which are our rows.
    double a[9];
    // Averaging mirrored elements makes the input exactly symmetric: 2 and 4 across the diagonal
    // both become 3.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[3 * i + j] = 0.5 * (M_[3 * i + j] + M_[3 * j + i]);
    const int n = 3, lwork = 64;
    double w[3], work[64];
    int info = 0;
    dsyev_("V", "U", &n, a, &n, w, work, &lwork, &info, 1, 1);
    if (info != 0)
        return refuse("Error: Matrix_3x3::Diagonalize: eigensolver failed (info " +
                      std::to_string(info) + ").");
    std::copy(a, a + 9, M_);
    vals.SetVec(w[0], w[1], w[2]);
    return 0;
}

int Matrix_3x3::Diagonalize_Sort(Vec3& vals) {
    if (Diagonalize(vals) != 0)
        return 1;
    // Ascending to descending: swap the first and last eigenpairs.
    std::swap(vals[0], vals[2]);
    for (int k = 0; k < 3; ++k)
        std::swap(M_[k], M_[6 + k]);
    return 0;
}

int Matrix_3x3::Diagonalize_Sort_Chirality(Vec3& vals, int debug) {
    if (Diagonalize_Sort(vals) != 0)
        return 1;
    // The rows are orthonormal, so this product equals row 3 or its negative. Storing it in either
    // case makes the determinant +1, a proper rotation.
    const Vec3 r3 = Row1().Cross(Row2());
    if (r3 * Row3() < 0.0 && debug > 0)
        output_line("Diagonalize_Sort_Chirality: row 3 reversed.");
    std::copy(r3.Dptr(), r3.Dptr() + 3, M_ + 6);
    return 0;
}

// Turns the point (x, y) onto the positive x axis: for (3, 4), c = 0.6 and s = 0.8, giving (5, 0).
// A zero vector gives the identity.
void Matrix_3x3::RotationAroundZ(double x, double y) {
    const double r = std::hypot(x, y);
    const double c = r > 0.0 ? x / r : 1.0, s = r > 0.0 ? y / r : 0.0;
    // Rotation by -atan2(y, x) about z.
    const double m[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    std::copy(m, m + 9, M_);
}

void Matrix_3x3::RotationAroundY(double x, double z) {
    const double r = std::hypot(x, z);
    const double c = r > 0.0 ? x / r : 1.0, s = r > 0.0 ? z / r : 0.0;
    // Rotation by atan2(z, x) about y.
    const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    std::copy(m, m + 9, M_);
}

int Matrix_3x3::CalcRotationMatrix(const Vec3& axis, double theta) {
    Vec3 k(axis);
    const double len = k.Normalize();
    if (!(len > 0.0) || !std::isfinite(len) || !std::isfinite(theta))
        return refuse("Error: Matrix_3x3::CalcRotationMatrix: axis and angle must be finite and "
                      "the axis not zero.");
    // Rodrigues' formula. A quarter turn about z has c = 0, s = 1, t = 1 and takes x to y.
    const double c = std::cos(theta), s = std::sin(theta), t = 1.0 - c;
    const double x = k[0], y = k[1], z = k[2];
    const double m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::copy(m, m + 9, M_);
    return 0;
}

// Angles are in radians; a column vector is turned about x first, then y, then z.
void Matrix_3x3::CalcRotationMatrix(double x, double y, double z) {
    const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
    const double cz = std::cos(z), sz = std::sin(z);
    const double rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const double ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const double rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    *this = Matrix_3x3(rz) * Matrix_3x3(ry) * Matrix_3x3(rx);
}

double Matrix_3x3::RotationAngle() const {
    // A rotation's trace is 1 + 2 cos(angle), so a trace of 0 gives -0.5, or 120 degrees. Rounding
    // can push the value just past 1 or -1, where acos would return NaN, hence the clamp.
    const double c = 0.5 * (M_[0] + M_[4] + M_[8] - 1.0);
    return std::acos(std::clamp(c, -1.0, 1.0));
}

Vec3 Matrix_3x3::AxisOfRotation(double theta) const {
    if (theta == 0.0)
        return Vec3();
    // These differences equal 2 sin(theta) times the unit axis, so their length carries no
    // direction and is normalised away below.
    Vec3 axis(M_[7] - M_[5], M_[2] - M_[6], M_[3] - M_[1]);
    if (std::sin(theta) < 1e-4) {
        // Near pi the antisymmetric part vanishes: take the axis from the symmetric part
        // (R + I) / 2 = k k^T + O(pi - theta), from its largest column, signed by the remainder.
        int big = 0;
        for (int i = 1; i < 3; ++i)
            if (M_[4 * i] > M_[4 * big])
                big = i;
        // The largest diagonal element marks the axis's largest component, which keeps this column
        // well away from zero. A half turn about z has diagonal -1, -1, 1 and yields (0, 0, 2).
        Vec3 col(M_[big] + (big == 0 ? 1.0 : 0.0), M_[3 + big] + (big == 1 ? 1.0 : 0.0),
                 M_[6 + big] + (big == 2 ? 1.0 : 0.0));
        if (col * axis < 0.0)
            col.Neg();
        axis = col;
    }
    axis.Normalize();
    return axis;
}

} // namespace lorimax
