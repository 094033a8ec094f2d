/*
 * Computes angles, torsions and distances from points, with a gradient routine beside each. The
 * gradients of angles and torsions start from cosine_d, which differentiates the cosine of two
 * vectors; the factor 1/sqrt(1 - c*c) of the arccosine's derivative then carries them over to the
 * angle. Nothing is stored between calls. The point gradients of angle_d, torsion_d and distance_d
 * each sum to zero, because shifting all the points together leaves the value unchanged.
 */
#include "kestro/sampling/nfe_colvar_math.h"

#include <cmath>
#include <numbers>

namespace kestro::nfe_colvar_math {
namespace {

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 scaled(double s, const Vec3& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
Vec3 plus(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Rounding can leave the cosine of parallel vectors just above 1, where acos would return NaN.
double clamp_unit(double c) {
    return c > 1 ? 1.0 : (c < -1 ? -1.0 : c);
}

} // namespace

double dot3(const Vec3& u, const Vec3& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

double norm3(const Vec3& v) {
    return std::sqrt(dot3(v, v));
}

Vec3 cross3(const Vec3& u, const Vec3& v) {
    return {u[1] * v[2] - v[1] * u[2], u[2] * v[0] - v[2] * u[0], u[0] * v[1] - v[0] * u[1]};
}

double cosine(const Vec3& u, const Vec3& v) {
    const double ab = norm3(v) * norm3(u);
    return ab > 0 ? clamp_unit(dot3(u, v) / ab) : 1.0;
}

double cosine_d(const Vec3& u, const Vec3& v, Vec3& du, Vec3& dv) {
    const double s = dot3(u, v);
    const double a = norm3(u), b = norm3(v);
    const double ab = a * b;
    if (!(ab > 0)) { // a zero vector has no direction: the angle is taken as 0, with no gradient
        du = {0, 0, 0};
        dv = {0, 0, 0};
        return 1.0;
    }
    for (int k = 0; k < 3; ++k) {
        // Quotient rule on s / (a * b). For u = (1,0,0) and v = (0,2,0), s is 0 and ab is 2, so du
        // = (0,1,0) and dv = (0.5,0,0).
        du[k] = (v[k] - u[k] * s / (a * a)) / ab;
        dv[k] = (u[k] - v[k] * s / (b * b)) / ab;
    }
    return clamp_unit(s / ab);
}

double angle(const Vec3& r1, const Vec3& r2, const Vec3& r3) {
    const Vec3 u = minus(r1, r2), v = minus(r3, r2);
    const double c = dot3(u, v) / (norm3(v) * norm3(u));
    if (c > 1)
        return 0;
    if (c < -1)
        return std::numbers::pi;
    return std::acos(c);
}

void angle_d(const Vec3& r1, const Vec3& r2, const Vec3& r3, Vec3& d1, Vec3& d2, Vec3& d3) {
    const Vec3 u = minus(r1, r2), v = minus(r3, r2);
    Vec3 du{}, dv{};
    const double c = cosine_d(u, v, du, dv);
    const double s2 = 1 - c * c;
    // At |c| = 1 the angle has no gradient; a finite zero keeps the forces usable.
    const double k = s2 > 0 ? -1 / std::sqrt(s2) : 0.0;
    d1 = scaled(k, du);
    d3 = scaled(k, dv);
    d2 = scaled(-1, plus(d1, d3));
}

double torsion(const Vec3& r1, const Vec3& r2, const Vec3& r3, const Vec3& r4) {
    const Vec3 b12 = minus(r2, r1), b23 = minus(r3, r2), b34 = minus(r4, r3);
    const Vec3 m1 = cross3(b12, b23), m2 = cross3(b23, b34);
    const double c = cosine(m1, m2); // a zero normal (collinear atoms) gives 0
    double theta = 0;
    if (c > 1)
        theta = 0;
    else if (c < -1)
        theta = std::numbers::pi;
    else
        theta = std::acos(c);
    // acos gives no sign, so the side of r4 supplies it. With r1 = (1,0,0), r2 at the origin and
    // r3 = (0,0,1), r4 = (0,1,1) gives +pi/2 and r4 = (0,-1,1) gives -pi/2.
    return dot3(cross3(m1, m2), b23) < 0 ? -theta : theta;
}

void torsion_d(const Vec3& r1, const Vec3& r2, const Vec3& r3, const Vec3& r4, Vec3& d1, Vec3& d2,
               Vec3& d3, Vec3& d4) {
    const Vec3 b12 = minus(r2, r1), b23 = minus(r3, r2), b34 = minus(r4, r3);
    const Vec3 m1 = cross3(b12, b23), m2 = cross3(b23, b34);
    Vec3 g1{}, g2{};
    const double c = cosine_d(m1, m2, g1, g2);
    // The 1e-8 keeps the root above zero in planar arrangements: at |c| = 1 the factor is 1e4
    // instead of infinite.
    double w = 1 / std::sqrt(1 - (c * c - 1.0e-8));
    if (dot3(cross3(m1, m2), b23) < 0)
        w = -w;
    d1 = scaled(w, cross3(b23, g1));
    d4 = scaled(w, cross3(b23, g2));
    // q is the gradient with respect to b23. Since r2 ends b12 and starts b23, and r3 ends b23 and
    // starts b34, the inner gradients are differences of q and the outer ones.
    const Vec3 q = scaled(w, plus(cross3(b12, g1), cross3(g2, b34)));
    d2 = minus(scaled(-1, d1), q);
    d3 = minus(q, d4);
}

double distance(const Vec3& r1, const Vec3& r2) {
    return norm3(minus(r1, r2));
}

void distance_d(const Vec3& r1, const Vec3& r2, Vec3& d1, Vec3& d2) {
    const Vec3 d = minus(r1, r2);
    const double n = norm3(d);
    // Coincident points: no direction, so no gradient rather than a non-finite one.
    d1 = n > 0 ? scaled(1 / n, d) : Vec3{};
    d2 = scaled(-1, d1);
}

} // namespace kestro::nfe_colvar_math
