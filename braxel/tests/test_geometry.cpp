/*
 * Runs the point, angle and matrix functions of the geometry header, and the shared counter
 * UseCount. Expected values are worked out by hand or by a separate formula and compared through
 * expect_near. Angle results carry the library's rounded factors, 57.29578 degrees per radian and
 * 0.017453 radians per degree, so expectations are built with the same factors; exact ones would
 * miss the tight tolerances. Degenerate input, such as zero lengths, coincident points and a zero
 * weight, has defined results that are checked too.
 */
#include "braxel/geometry.h"
#include "braxel/use_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>

using braxel::Matrix4d;
using braxel::Point3d;

namespace {

constexpr double pi = 3.14159265358979323846;

// A tolerance of 0 demands equal values, yet -0.0 still matches 0.0, which matters where 0 is
// multiplied by -2. A NaN coordinate fails whatever the tolerance.
void expect_near(const Point3d& a, const Point3d& b, double tol, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Uses the stream's default number format, so 1.0 appears as 1 and 2.5 as 2.5.
template <class T> std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

} // namespace

TEST(Point3d, ZeroLengthsAndDivisorsLeaveThePointAlone) {
    Point3d zero;
    // Dividing by the length would give 0/0, a NaN, so a zero vector has to come back unchanged.
    expect_near(zero.normalize(), {0, 0, 0}, 0, "normalize zero");
    expect_near(zero.normal(), {0, 0, 0}, 0, "normal of zero");
    expect_near(zero.scaleTo(5), {0, 0, 0}, 0, "scaleTo zero");
    expect_near(zero.scaled(5), {0, 0, 0}, 0, "scaled zero");
    Point3d p(1, -2, 3);
    expect_near(p /= 0.0, {1, -2, 3}, 0, "divide by zero");
}

TEST(Point3d, LengthsAndArithmetic) {
    Point3d p(0, 3, 4);
    expect_near(p.normal(), {0, 0.6, 0.8}, 1e-15, "normal");
    // scaled sets the length instead of multiplying by it: the length is 5, so 10 doubles the
    // point.
    expect_near(p.scaled(10), {0, 6, 8}, 1e-14, "scaled");
    expect_near(p, {0, 3, 4}, 0, "const operations leave the point");
    // The in-place operations work on a temporary copy, which leaves p at (0, 3, 4) for the lines
    // that follow.
    expect_near(Point3d(p).scaleTo(2.5), {0, 1.5, 2}, 1e-15, "scaleTo");
    expect_near(Point3d(p).normalize(), {0, 0.6, 0.8}, 1e-15, "normalize");
    expect_near(Point3d(p) *= -2, {0, -6, -8}, 0, "times");
    expect_near(Point3d(p) /= 2, {0, 1.5, 2}, 0, "divide");
    expect_near(Point3d(p) += Point3d(1, 1, 1), {1, 4, 5}, 0, "plus");
    expect_near(Point3d(p) -= Point3d(1, 1, 1), {-1, 2, 3}, 0, "minus");
}

TEST(Geometry, FreeFunctions) {
    expect_near(braxel::cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1}, 0, "x cross y");
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    expect_near(braxel::cross({1, 2, 3}, {4, 5, 6}), {-3, 6, -3}, 0, "cross");
    expect_near(braxel::lerp({0, 0, 0}, {4, -8, 2}, 0.25), {1, -2, 0.5}, 0, "lerp");
    EXPECT_EQ(braxel::distance2({0, 0, 0}, {3, 4, 0}), 5.0);
    // The result points from the second argument to the first and has length 1: (3, 4, 0) / 5.
    expect_near(braxel::makeVec({3, 4, 0}, {0, 0, 0}), {0.6, 0.8, 0}, 1e-15, "makeVec");
    expect_near(braxel::makeVec({1, 1, 1}, {1, 1, 1}), {0, 0, 0}, 0, "makeVec coincident");
}

TEST(Geometry, BondAngle) {
    // the library's factor 57.29578, not 180/pi
    EXPECT_NEAR(braxel::angle({1, 0, 0}, {0, 0, 0}, {0, 1, 0}), 57.29578 * pi / 2, 1e-12);
    EXPECT_NEAR(braxel::angle({1, 0, 0}, {0, 0, 0}, {1, 1, 0}), 57.29578 * pi / 4, 1e-12);
    // The first point coincides with the vertex, so one arm has no direction and the angle is
    // given as 0.
    EXPECT_EQ(braxel::angle({1, 1, 1}, {1, 1, 1}, {0, 1, 0}), 0.0);
}

// Collinear points whose computed cosine rounds to just beyond +-1 give 0 and 180 degrees,
// not NaN.
TEST(Geometry, BondAngleOfCollinearPointsIsNotNaN) {
    EXPECT_EQ(braxel::angle({0.1, 0.2, 0.5}, {0, 0, 0}, {0.7, 1.4, 3.5}), 0.0);
    EXPECT_NEAR(braxel::angle({0.1, 0.2, 0.5}, {0, 0, 0}, {-0.7, -1.4, -3.5}), 57.29578 * pi,
                1e-12);
}

TEST(Geometry, DihedralSignConvention) {
    // The central bond b-c runs along z with a on the x side, so the position of d around z is the
    // dihedral angle.
    Point3d a(1, 0, 0), b(0, 0, 0), c(0, 0, 1);
    // 57.29578 times pi/2 is 90.00000076, not 90; the tolerance is small enough to tell them
    // apart.
    EXPECT_NEAR(braxel::dihedral(a, b, c, {0, 1, 1}), 90.00000076, 1e-8);
    EXPECT_NEAR(braxel::dihedral(a, b, c, {0, -1, 1}), -90.00000076, 1e-8);
    EXPECT_NEAR(braxel::dihedral(a, b, c, {1, 0, 1}), 0.0, 1e-12);
    // A half turn may come out with either sign, so only its size is compared.
    EXPECT_NEAR(std::fabs(braxel::dihedral(a, b, c, {-1, 0, 1})), 57.29578 * pi, 1e-9);
    EXPECT_EQ(braxel::dihedral(a, b, b, {0, 1, 1}), 0.0); // no central bond
}

// Against the atan2 form of the IUPAC dihedral for random chains.
TEST(Geometry, DihedralMatchesAnIndependentFormula) {
    // The fixed seed repeats the same 50 chains from run to run of one build.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    auto sub = [](const Point3d& p, const Point3d& q) {
        return Point3d(p.x - q.x, p.y - q.y, p.z - q.z);
    };
    auto dot = [](const Point3d& p, const Point3d& q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
    for (int t = 0; t < 50; ++t) {
        Point3d p[4];
        for (Point3d& q : p)
            q = Point3d(u(gen), u(gen), u(gen));
        Point3d b1 = sub(p[1], p[0]), b2 = sub(p[2], p[1]), b3 = sub(p[3], p[2]);
        Point3d n1 = braxel::cross(b1, b2), n2 = braxel::cross(b2, b3);
        // The sign of the angle comes from this term. The factor |b2| brings it to the same scale
        // as the product of the two normals, which is what atan2 needs.
        double y = std::sqrt(dot(b2, b2)) * dot(b1, n2);
        double ref = std::atan2(y, dot(n1, n2)) * 57.29578;
        EXPECT_NEAR(braxel::dihedral(p[0], p[1], p[2], p[3]), ref, 1e-6) << "chain " << t;
    }
}

TEST(Matrix4d, RotationByNinetyDegrees) {
    // 90 x 0.017453 rad falls 0.0015 degrees short of a right angle.
    Point3d r = Matrix4d(Point3d(0, 0, 1), 90.0) * Point3d(1, 0, 0);
    // 90 * 0.017453 = 1.57077, which is 0.000026327 below pi/2, and the cosine of an angle that
    // close to pi/2 equals that gap.
    EXPECT_NEAR(r.x, 2.6327e-5, 1e-9);
    EXPECT_NEAR(r.y, 0.99999999965, 1e-11);
    EXPECT_EQ(r.z, 0.0);

    // right-hand rule about each axis
    const double c = std::cos(90 * 0.017453), s = std::sin(90 * 0.017453);
    expect_near(Matrix4d(Point3d(1, 0, 0), 90.0) * Point3d(0, 1, 0), {0, c, s}, 1e-15, "x axis");
    expect_near(Matrix4d(Point3d(0, 1, 0), 90.0) * Point3d(0, 0, 1), {s, 0, c}, 1e-15, "y axis");
}

TEST(Matrix4d, RotationsCompose) {
    // The matrix constructor does not normalize its axis, so it is done here: (1, 2, -2) has
    // length 3.
    Point3d axis = Point3d(1, 2, -2).normal();
    Matrix4d r30(axis, 30.0), r60(axis, 60.0), r90(axis, 90.0);
    // Turns about one axis add up, 30 + 60 = 90, so the product must equal r90 in its 16 entries.
    Matrix4d product = r30 * r60;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], r90.m[i][j], 1e-14) << i << j;
    // orthonormal for a unit axis; the axis itself stays
    Point3d p(0.3, -1.2, 2.0);
    // Distance from the origin is the length of the vector, which a rotation must preserve.
    EXPECT_NEAR(braxel::distance2(r90 * p, {0, 0, 0}), braxel::distance2(p, {0, 0, 0}), 1e-14);
    expect_near(r90 * axis, axis, 1e-15, "axis is fixed");
}

// Points are row vectors: (A * B) * v applies A first, then B.
TEST(Matrix4d, ProductOrderAndScales) {
    Matrix4d rot(Point3d(0, 0, 1), 90.0);
    Matrix4d scale(2.0, 3.0, 4.0);
    Point3d v(1, 1, 1);
    // The point turns to about (-1, 1, 1) and scales to (-2, 3, 4). Scaling first would give about
    // (-3, 2, 4), so the unequal factors reveal a swapped order.
    expect_near((rot * scale) * v, scale * (rot * v), 1e-14, "rotate then scale");
    expect_near(scale * v, {2, 3, 4}, 0, "scale");
    expect_near(Matrix4d(2.0) * v, {2, 2, 2}, 0, "uniform scale");
    // Starts from a matrix other than the identity, so that makeIdentity has entries to overwrite.
    Matrix4d id(7.0);
    expect_near(id.makeIdentity() * Point3d(1, 2, 3), {1, 2, 3}, 0, "identity");
}

TEST(Matrix4d, HomogeneousWeight) {
    // the point goes into the weight column: w = 1 + 2 + 3 + 1
    expect_near(Matrix4d(Point3d(1, 2, 3)) * Point3d(1, 1, 1), {1.0 / 7, 1.0 / 7, 1.0 / 7}, 1e-16,
                "weight 7");
    // The weight is 1 * -1 + 1 = 0, and dividing by it would not give a finite point.
    expect_near(Matrix4d(Point3d(-1, 0, 0)) * Point3d(1, 2, 3), {1, 2, 3}, 0, "weight 0 means 1");
}

TEST(Point3d, RotateAboutALine) {
    // about the z axis through (1, 0, *): (2, 0, 5) goes to about (1, 1, 5)
    Point3d r = Point3d(2, 0, 5).rotate(90.0, {1, 0, 0}, {1, 0, 2});
    // Relative to the line the point is (1, 0, 5); a quarter turn makes that about (0, 1, 5), and
    // adding the offset back gives (1, 1, 5).
    expect_near(r, {1 + std::cos(90 * 0.017453), std::sin(90 * 0.017453), 5}, 1e-14, "rotate");
    // the axis direction need not be a unit vector
    expect_near(Point3d(0, 1, 0).rotate(90.0, {0, 0, 0}, {5, 0, 0}),
                Matrix4d(Point3d(1, 0, 0), 90.0) * Point3d(0, 1, 0), 1e-15, "long axis");
}

TEST(Geometry, StreamOutput) {
    Matrix4d id(1.0);
    EXPECT_EQ(text(id), "{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}");
    EXPECT_EQ(text(Point3d(1, 2.5, -3)), "{1, 2.5, -3}");
}

// makeonly() returns true when it had to leave a shared counter. reattach() returns true when the
// caller was the last holder of the counter it gave up. The calls build on one another, so their
// order matters.
TEST(UseCount, SharingAndReattaching) {
    braxel::UseCount a;
    EXPECT_FALSE(a.makeonly()); // sole holder already

    braxel::UseCount b(a);
    EXPECT_FALSE(b.reattach(a)); // same counter: count unchanged (still 2) ...
    EXPECT_TRUE(b.makeonly());   // ... so b takes a new one
    EXPECT_FALSE(a.makeonly());  // and a is alone again

    braxel::UseCount c;
    EXPECT_TRUE(c.reattach(a)); // c and b were the last holders of their counters
    EXPECT_TRUE(b.reattach(a));
    EXPECT_TRUE(c.makeonly()); // a, b and c shared one counter
}
