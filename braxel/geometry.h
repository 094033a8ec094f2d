// 3-vectors, bond and dihedral angles, and 4x4 transforms acting on row vectors.
// Angles are in degrees.
#pragma once

#include "lib/export.h"

#include <ostream>

namespace braxel {

struct KESTRO_EXPORT Point3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Point3d() = default;
    Point3d(double px, double py, double pz) : x(px), y(py), z(pz) {}

    Point3d& normalize();
    Point3d& operator/=(double d);
    Point3d normal() const;
    Point3d& scaleTo(double len);
    Point3d& operator*=(double s);
    Point3d scaled(double len) const;
    Point3d& operator-=(const Point3d& p);
    Point3d& operator+=(const Point3d& p);
    // Copy turned by deg degrees (right-hand rule) about the line from a to b.
    Point3d rotate(double deg, const Point3d& a, const Point3d& b) const;
};

// m[r][c]; a point is a row vector multiplied from the left, so row 3 holds the offset and
// column 3 the homogeneous weight.
struct KESTRO_EXPORT Matrix4d {
    double m[4][4];

    explicit Matrix4d(double s);               // diag(s, s, s, 1)
    Matrix4d(double sx, double sy, double sz); // diag(sx, sy, sz, 1)
    explicit Matrix4d(const Point3d& p);       // identity with p in column 3
    Matrix4d(const Point3d& axis, double deg); // rotation; axis taken as given

    Matrix4d& makeIdentity();
    Point3d operator*(const Point3d& v) const;
    Matrix4d operator*(const Matrix4d& b) const;
};

KESTRO_EXPORT Point3d cross(const Point3d& a, const Point3d& b);
KESTRO_EXPORT Point3d lerp(const Point3d& a, const Point3d& b, double t);
// |a - b| (the name notwithstanding, not its square).
KESTRO_EXPORT double distance2(const Point3d& a, const Point3d& b);
KESTRO_EXPORT Point3d makeVec(const Point3d& a, const Point3d& b);
KESTRO_EXPORT double angle(const Point3d& a, const Point3d& b, const Point3d& c);
KESTRO_EXPORT double dihedral(const Point3d& a, const Point3d& b, const Point3d& c,
                              const Point3d& d);

KESTRO_EXPORT std::ostream& operator<<(std::ostream& os, const Point3d& p);
KESTRO_EXPORT std::ostream& operator<<(std::ostream& os, const Matrix4d& m);

} // namespace braxel
