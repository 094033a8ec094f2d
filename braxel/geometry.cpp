/*
 * Does vector and matrix arithmetic on points in space, with angles taken and returned in degrees.
 * Angles and dihedrals both come down to angle_between, applied to difference vectors or to their
 * cross products. Rotation about a line shifts the point to the axis, applies a Matrix4d and
 * shifts it back. Matrices treat points as row vectors, which fixes the signs in the rotation
 * matrix and the order of products. Vector operations that would divide by zero leave the vector
 * as it was.
 */
#include "braxel/geometry.h"

#include <algorithm>
#include <cmath>

namespace braxel {

namespace {

// The library's fixed conversion factors (deliberately not pi/180 and 180/pi).
constexpr double deg_to_rad = 0.017453;
constexpr double rad_to_deg = 57.29578;
// Below this product of lengths an angle is taken as 0.
constexpr double tiny = 1e-4;

Point3d sub(const Point3d& a, const Point3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(const Point3d& a, const Point3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double length(const Point3d& a) {
    return std::sqrt(dot(a, a));
}

// acos of the cosine between u and v in degrees, 0 when either is too short. The cosine is
// clamped: rounding on (anti)parallel vectors must not turn 0 or 180 degrees into NaN.
double angle_between(const Point3d& u, const Point3d& v) {
    // The test is on the product, so two vectors of length 0.005 give 2.5e-5 and an angle of 0,
    // whatever their directions.
    double norms = length(u) * length(v);
    if (norms < tiny)
        return 0.0;
    return std::acos(std::clamp(dot(u, v) / norms, -1.0, 1.0)) * rad_to_deg;
}

} // namespace

Point3d& Point3d::normalize() {
    double len = length(*this);
    if (len != 0.0) {
        x /= len;
        y /= len;
        z /= len;
    }
    return *this;
}

Point3d& Point3d::operator/=(double d) {
    if (d != 0.0) {
        x /= d;
        y /= d;
        z /= d;
    }
    return *this;
}

Point3d Point3d::normal() const {
    Point3d p = *this;
    return p.normalize();
}

// A negative len reverses the direction; a zero vector has none and stays zero.
Point3d& Point3d::scaleTo(double len) {
    double cur = length(*this);
    if (cur != 0.0) {
        double f = len / cur;
        x *= f;
        y *= f;
        z *= f;
    }
    return *this;
}

Point3d& Point3d::operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
}

Point3d Point3d::scaled(double len) const {
    Point3d p = *this;
    return p.scaleTo(len);
}

Point3d& Point3d::operator-=(const Point3d& p) {
    x -= p.x;
    y -= p.y;
    z -= p.z;
    return *this;
}

Point3d& Point3d::operator+=(const Point3d& p) {
    x += p.x;
    y += p.y;
    z += p.z;
    return *this;
}

// b serves as origin because it lies on the axis, which the rotation leaves in place. A positive
// deg turns counterclockwise when looking from b toward a.
Point3d Point3d::rotate(double deg, const Point3d& a, const Point3d& b) const {
    Point3d axis = sub(b, a).normal();
    Point3d r = Matrix4d(axis, deg) * sub(*this, b);
    return r += b;
}

Matrix4d::Matrix4d(double s) : Matrix4d(s, s, s) {}

Matrix4d::Matrix4d(double sx, double sy, double sz) {
    makeIdentity();
    m[0][0] = sx;
    m[1][1] = sy;
    m[2][2] = sz;
}

Matrix4d::Matrix4d(const Point3d& p) {
    makeIdentity();
    m[0][3] = p.x;
    m[1][3] = p.y;
    m[2][3] = p.z;
}

// The axis must have unit length, which rotate ensures by normalizing it; otherwise the matrix
// also distorts. About z by 90 degrees m[0][1] is about 1 and m[1][0] about -1, so (1, 0, 0) goes
// to about (0, 1, 0).
Matrix4d::Matrix4d(const Point3d& axis, double deg) {
    makeIdentity();
    double th = deg * deg_to_rad;
    double c = std::cos(th);
    double s = std::sin(th);
    double t = 1.0 - c;
    double ux = axis.x, uy = axis.y, uz = axis.z;
    m[0][0] = ux * ux * t + c;
    m[0][1] = ux * uy * t + uz * s;
    m[0][2] = ux * uz * t - uy * s;
    m[1][0] = ux * uy * t - uz * s;
    m[1][1] = uy * uy * t + c;
    m[1][2] = uy * uz * t + ux * s;
    m[2][0] = ux * uz * t + uy * s;
    m[2][1] = uy * uz * t - ux * s;
    m[2][2] = uz * uz * t + c;
}

Matrix4d& Matrix4d::makeIdentity() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r][c] = (r == c) ? 1.0 : 0.0;
    return *this;
}

// v is a row vector with a fourth component of 1, so row 3 adds an offset and column 3 gives the
// divisor w. A w of exactly 0 is replaced to avoid the division by zero.
Point3d Matrix4d::operator*(const Point3d& v) const {
    double w = v.x * m[0][3] + v.y * m[1][3] + v.z * m[2][3] + m[3][3];
    if (w == 0.0)
        w = 1.0;
    return {(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0]) / w,
            (v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1]) / w,
            (v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2]) / w};
}

// With row vectors the left factor acts first: for matrices whose column 3 is 0, 0, 0, 1, (a * b)
// * v equals b * (a * v) up to rounding.
Matrix4d Matrix4d::operator*(const Matrix4d& b) const {
    Matrix4d r(0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

Point3d cross(const Point3d& a, const Point3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// t is not clamped: 0 gives a, 0.5 the midpoint, and values outside 0 ... 1 continue the line
// beyond the ends.
Point3d lerp(const Point3d& a, const Point3d& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

// Returns the distance itself, not its square.
double distance2(const Point3d& a, const Point3d& b) {
    return length(sub(a, b));
}

// The unit vector points from b to a; equal points give the zero vector.
Point3d makeVec(const Point3d& a, const Point3d& b) {
    return sub(a, b).normal();
}

double angle(const Point3d& a, const Point3d& b, const Point3d& c) {
    return angle_between(sub(a, b), sub(c, b));
}

double dihedral(const Point3d& a, const Point3d& b, const Point3d& c, const Point3d& d) {
    Point3d bc = sub(b, c);
    // n1 and n2 are the normals of the planes a b c and b c d. For a = (1, 0, 0), b = (0, 0, 0), c
    // = (0, 0, 1), d = (0, 1, 1) they are (0, -1, 0) and (1, 0, 0), so the result is about 90;
    // with d = (0, -1, 1) it is about -90.
    Point3d n1 = cross(sub(a, b), sub(c, b));
    Point3d n2 = cross(bc, sub(d, c));
    // When a b c or b c d lie on one line a normal vanishes and the result is 0.
    double theta = angle_between(n1, n2);
    // The sign: negative when N2 points away from N1 x (b - c).
    Point3d p = cross(n1, bc);
    if (angle_between(p, n2) > 90.0)
        theta = -theta;
    return theta;
}

std::ostream& operator<<(std::ostream& os, const Point3d& p) {
    return os << "{" << p.x << ", " << p.y << ", " << p.z << "}";
}

std::ostream& operator<<(std::ostream& os, const Matrix4d& m) {
    os << "{";
    for (int r = 0; r < 4; ++r) {
        os << (r == 0 ? "{" : " {");
        for (int c = 0; c < 4; ++c)
            os << (c == 0 ? "" : ", ") << m.m[r][c];
        os << (r == 3 ? "}}" : "},");
    }
    return os;
}

} // namespace braxel
