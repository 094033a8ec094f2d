// Vector geometry of the collective variables: each value paired with its gradient with respect
// to the input points. Angles in radians.
#pragma once

#include <array>

namespace kestro::nfe_colvar_math {

using Vec3 = std::array<double, 3>;

double dot3(const Vec3& u, const Vec3& v);
double norm3(const Vec3& v);
Vec3 cross3(const Vec3& u, const Vec3& v);

// (u.v)/(|u||v|) clamped to [-1, 1]; cosine_d also gives the gradients of the unclamped quotient.
// A zero vector has no direction: both give 1 and cosine_d zero gradients, so the dihedrals of
// three collinear atoms stay finite (0, with no force).
double cosine(const Vec3& u, const Vec3& v);
double cosine_d(const Vec3& u, const Vec3& v, Vec3& du, Vec3& dv);

// The angle at r2, in [0, pi].
double angle(const Vec3& r1, const Vec3& r2, const Vec3& r3);
// Its gradients; zero where the angle is 0 or pi (collinear points), where it has none.
void angle_d(const Vec3& r1, const Vec3& r2, const Vec3& r3, Vec3& d1, Vec3& d2, Vec3& d3);

// The signed torsion about r2-r3, in [-pi, pi]; 0 when a plane normal vanishes.
double torsion(const Vec3& r1, const Vec3& r2, const Vec3& r3, const Vec3& r4);
void torsion_d(const Vec3& r1, const Vec3& r2, const Vec3& r3, const Vec3& r4, Vec3& d1, Vec3& d2,
               Vec3& d3, Vec3& d4);

double distance(const Vec3& r1, const Vec3& r2);
// Zero gradients for coincident points.
void distance_d(const Vec3& r1, const Vec3& r2, Vec3& d1, Vec3& d2);

} // namespace kestro::nfe_colvar_math
