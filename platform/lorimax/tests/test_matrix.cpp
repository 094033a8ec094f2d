// Eigen-decomposition and rotations of the 3x3 matrix against their defining equations.
#include "lorimax/matrix_3x3.h"
#include "lorimax/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using lorimax::Matrix_3x3;
using lorimax::Vec3;

namespace {

// Q^T diag(l) Q for a random orthonormal Q: a symmetric matrix with the given spectrum.
Matrix_3x3 with_spectrum(std::mt19937_64& rng, double l0, double l1, double l2) {
    // The axis need not be of unit length, since CalcRotationMatrix normalises it. The angle lies
    // between -3 and 3 radians.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix_3x3 q;
    q.CalcRotationMatrix(Vec3(u(rng), u(rng), u(rng)), 3.0 * u(rng));
    // The rows of q are the eigenvectors: for row q_i, q maps it to the unit vector i, the
    // diagonal scales that by l_i, and the transpose turns it back to l_i q_i.
    return q.TransposeMult(Matrix_3x3(l0, l1, l2) * q);
}

// A v_i = l_i v_i for every row i, and the rows orthonormal.
void expect_eigensystem(const Matrix_3x3& a, const Matrix_3x3& vecs, const Vec3& vals,
                        const std::string& name) {
    // The residual's bound grows with the largest eigenvalue, as rounding does: for 1e6 it is
    // 1e-6. The floor of 1 keeps the bound above zero for the zero matrix.
    const double scale =
        std::max({std::fabs(vals[0]), std::fabs(vals[1]), std::fabs(vals[2]), 1.0});
    const Vec3 rows[3] = {vecs.Row1(), vecs.Row2(), vecs.Row3()};
    for (int i = 0; i < 3; ++i) {
        const Vec3 r = a * rows[i] - rows[i] * vals[i];
        EXPECT_LT(std::sqrt(r.Magnitude2()), 1e-12 * scale) << name << " row " << i;
        // Runs over every pair, the row with itself included, so it checks unit length as well as
        // right angles.
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(rows[i] * rows[j], i == j ? 1.0 : 0.0, 1e-12) << name << " " << i << j;
    }
}

struct Spectrum {
    const char* name;
    double l0, l1, l2;
};

// With equal eigenvalues the eigenvectors are not unique, and any orthonormal set in their plane
// or space will do. The test therefore checks the defining equations instead of comparing with the
// rows of q.
const std::vector<Spectrum> spectra = {
    {"distinct", 3.0, -1.5, 0.25}, {"two equal", 2.0, 2.0, -7.0}, {"all equal", 4.0, 4.0, 4.0},
    {"rank one", 0.0, 0.0, 5.0},   {"zero", 0.0, 0.0, 0.0},       {"wide range", 1e6, 1e-6, -3.0},
};

} // namespace

TEST(Matrix_3x3, DiagonalizeRandomAndDegenerateSymmetricMatrices) {
    std::mt19937_64 rng(7);
    for (const auto& s : spectra)
        for (int trial = 0; trial < 20; ++trial) {
            const Matrix_3x3 a = with_spectrum(rng, s.l0, s.l1, s.l2);
            const std::string name = std::string(s.name) + " #" + std::to_string(trial);

            // Diagonalize replaces the matrix by its eigenvectors, one in each row, so it works on
            // a copy and a stays for the check. The values come in ascending order here.
            Matrix_3x3 m(a);
            Vec3 vals;
            ASSERT_EQ(m.Diagonalize(vals), 0) << name;
            expect_eigensystem(a, m, vals, name);
            EXPECT_LE(vals[0], vals[1]) << name;
            EXPECT_LE(vals[1], vals[2]) << name;
            // The trace is the sum of the eigenvalues, so a value found twice in place of another
            // is caught even though each pair satisfies its own equation.
            EXPECT_NEAR(vals[0] + vals[1] + vals[2], s.l0 + s.l1 + s.l2, 1e-9) << name;

            // The sorted form gives the values in descending order, and the rows have to move with
            // them or the equations fail.
            Matrix_3x3 sorted(a);
            ASSERT_EQ(sorted.Diagonalize_Sort(vals), 0) << name;
            expect_eigensystem(a, sorted, vals, name + " sorted");
            EXPECT_GE(vals[0], vals[1]) << name;
            EXPECT_GE(vals[1], vals[2]) << name;

            Matrix_3x3 frame(a);
            ASSERT_EQ(frame.Diagonalize_Sort_Chirality(vals, 0), 0) << name;
            expect_eigensystem(a, frame, vals, name + " chiral");
            EXPECT_GE(vals[0], vals[1]) << name;
            // The third row must be the cross product of the first two, which makes the axes
            // right-handed. Reversing an eigenvector leaves it an eigenvector, so the equations
            // alone would also pass a left-handed set.
            const Vec3 r3 = frame.Row1().Cross(frame.Row2());
            for (int k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(frame.Row3()[k], r3[k]) << name;
        }
}

TEST(Matrix_3x3, DiagonalizeRefusesNonFiniteAndLeavesBothUnchanged) {
    Matrix_3x3 m(1.0, 2.0, 3.0);
    // The middle of the diagonal; the other elements stay finite, so one bad element is enough for
    // a refusal.
    m[4] = NAN;
    // Values no diagonalisation of this matrix would give, so any write to the output before the
    // refusal shows.
    Vec3 vals(9, 9, 9);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.Diagonalize_Sort_Chirality(vals, 0), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("not finite"), std::string::npos) << err;
    EXPECT_EQ(vals[0], 9.0);
    EXPECT_EQ(m[0], 1.0);

    // Suppression silences the message but not the return value. It is switched off again at the
    // end because later tests count the lines written to stderr.
    lorimax::SuppressErrorMsg(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.Diagonalize(vals), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    lorimax::SuppressErrorMsg(false);
}

namespace {
// Rodrigues' formula element by element: R_ij = cos(t) d_ij + (1 - cos(t)) k_i k_j - sin(t) e_ijk
// k_k.
double rodrigues(const Vec3& k, double t, int i, int j) {
    // The permutation symbol: e[0][1][2] is 1 and e[0][2][1] is -1. For a quarter turn about z
    // this gives R_01 = -1 and R_10 = 1, so x turns to y.
    const int e[3][3][3] = {{{0, 0, 0}, {0, 0, 1}, {0, -1, 0}},
                            {{0, 0, -1}, {0, 0, 0}, {1, 0, 0}},
                            {{0, 1, 0}, {-1, 0, 0}, {0, 0, 0}}};
    double r = (i == j ? std::cos(t) : 0.0) + (1.0 - std::cos(t)) * k[i] * k[j];
    for (int l = 0; l < 3; ++l)
        r -= std::sin(t) * e[i][j][l] * k[l];
    return r;
}
} // namespace

TEST(Matrix_3x3, AxisAngleRotationMatchesClosedFormAndIsRecovered) {
    struct Case {
        const char* name;
        Vec3 axis;
        double theta;
    };
    const std::vector<Case> cases = {
        {"z quarter turn", {0, 0, 1}, M_PI / 2}, {"x small", {2, 0, 0}, 1e-3},
        {"oblique", {1, -2, 0.5}, 1.2},          {"near half turn", {0.3, 0.4, -1}, M_PI - 1e-7},
        {"half turn", {1, 1, 1}, M_PI},          {"half turn negative axis", {-1, 2, -3}, M_PI},
    };
    for (const auto& c : cases) {
        Matrix_3x3 r;
        ASSERT_EQ(r.CalcRotationMatrix(c.axis, c.theta), 0) << c.name;
        // The formula needs a unit axis, while the method is given the raw one: {2, 0, 0} must
        // give the same rotation as {1, 0, 0}.
        Vec3 k(c.axis);
        k.Normalize();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r[3 * i + j], rodrigues(k, c.theta, i, j), 1e-14) << c.name;
        // Angle and axis have looser bounds than the elements. The trace is 1 + 2 cos(theta),
        // which hardly changes near zero or a half turn, so small rounding there means a larger
        // error in the angle.
        const double theta = r.RotationAngle();
        EXPECT_NEAR(theta, c.theta, 1e-7) << c.name;
        const Vec3 axis = r.AxisOfRotation(theta);
        // At a half turn the axis is known only up to its sign.
        const double sign = (c.theta == M_PI && axis * k < 0.0) ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sign * axis[i], k[i], 1e-6) << c.name;
        // The axis is left where it is.
        const Vec3 fixed = r * k;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(fixed[i], k[i], 1e-14) << c.name;
    }
    // The three-value constructor fills the diagonal, so this is the identity. No axis is defined
    // for it, and the zero vector is expected.
    Matrix_3x3 id(1.0, 1.0, 1.0);
    EXPECT_EQ(id.RotationAngle(), 0.0);
    EXPECT_TRUE(id.AxisOfRotation(0.0).IsZero());
}

TEST(Matrix_3x3, AxisAngleRefusesZeroAxis) {
    // Fills all nine elements with 5, so the check of r[0] at the end shows that neither refused
    // call wrote to it.
    Matrix_3x3 r(5.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.CalcRotationMatrix(Vec3(0, 0, 0), 1.0), 1);
    EXPECT_EQ(r.CalcRotationMatrix(Vec3(1, 0, 0), INFINITY), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(r[0], 5.0);
}

TEST(Matrix_3x3, EulerFormIsZYXProductOfAxisRotations) {
    const double x = 0.3, y = -1.1, z = 2.0;
    Matrix_3x3 m, rx, ry, rz;
    m.CalcRotationMatrix(x, y, z);
    rx.CalcRotationMatrix(Vec3(1, 0, 0), x);
    ry.CalcRotationMatrix(Vec3(0, 1, 0), y);
    rz.CalcRotationMatrix(Vec3(0, 0, 1), z);
    // Vectors stand on the right of the matrix, so the turn about x is applied first and the one
    // about z last.
    const Matrix_3x3 expect = rz * ry * rx;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], expect[i], 1e-14) << i;
}

TEST(Matrix_3x3, RotationsAroundAxesBringDirectionOntoX) {
    Matrix_3x3 m;
    // Turns the direction (-3, 4) in the xy plane onto positive x: its length 5 lands in x, y
    // becomes 0 and z is untouched. RotationAroundY below takes x and z and does the same in the
    // xz plane.
    m.RotationAroundZ(-3.0, 4.0);
    Vec3 v = m * Vec3(-3.0, 4.0, 7.0);
    EXPECT_NEAR(v[0], 5.0, 1e-14);
    EXPECT_NEAR(v[1], 0.0, 1e-14);
    EXPECT_NEAR(v[2], 7.0, 1e-14);
    m.RotationAroundY(-3.0, 4.0);
    v = m * Vec3(-3.0, 7.0, 4.0);
    EXPECT_NEAR(v[0], 5.0, 1e-14);
    EXPECT_NEAR(v[1], 7.0, 1e-14);
    EXPECT_NEAR(v[2], 0.0, 1e-14);
}

TEST(Matrix_3x3, ConstructorsProductsAndTranspose) {
    const double e[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const Matrix_3x3 a(e), fill(2.5), diag(1.0, 2.0, 3.0), zero;
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(fill[i], 2.5);
        EXPECT_EQ(zero[i], 0.0);
        // Elements 0, 4 and 8 are the diagonal, and integer division gives them 1, 2 and 3.
        EXPECT_EQ(diag[i], i % 4 == 0 ? 1.0 + i / 4 : 0.0);
    }
    // A diagonal matrix on the right scales columns, not rows: element 5 becomes 6 * 3 = 18.
    const Matrix_3x3 p = a * diag;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(p[3 * i + j], e[3 * i + j] * (j + 1));
    Matrix_3x3 t(a);
    t.Transpose();
    // TransposeMult must equal transposing first and then multiplying. The entries are small
    // integers, so the products are exact and can be compared without a tolerance.
    const Matrix_3x3 tm = a.TransposeMult(a), expect = t * a;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(tm[i], expect[i]);
    Matrix_3x3 self(a);
    // Both operands are the same object, so an element overwritten before the product is complete
    // would spoil the ones after it.
    self *= self;
    const Matrix_3x3 sq = a * a;
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(self[i], sq[i]);
    // Rows and columns are counted from 1 in these names and from 0 in the index: Col2 is (2, 5,
    // 8) and Row3 is (7, 8, 10).
    const Vec3 c2 = a.Col2(), r3 = a.Row3();
    EXPECT_EQ(c2[2], 8.0);
    EXPECT_EQ(r3[2], 10.0);
}
