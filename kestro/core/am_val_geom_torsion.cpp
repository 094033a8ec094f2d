/*
 * Projects the two outer bonds onto the plane perpendicular to the central bond and takes the
 * torsion as the angle between the projections. The same unit vectors then give the gradient in
 * closed form, outer atoms first.
 */
#include "kestro/core/am_val_geom_torsion.h"

#include <cmath>

namespace kestro {

namespace {
struct V3 {
    double x, y, z;
};
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(double s, V3 a) {
    return {s * a.x, s * a.y, s * a.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 at(const double* c, int k) {
    return {c[3 * k], c[3 * k + 1], c[3 * k + 2]};
}
void put(double* g, int k, V3 v) {
    g[3 * k] = v.x;
    g[3 * k + 1] = v.y;
    g[3 * k + 2] = v.z;
}
} // namespace

bool am_val_geom_torsion(const double* crd, double* grad, double& cos_phi, double& sin_phi) {
    const V3 a = at(crd, 0), b = at(crd, 1), c = at(crd, 2), d = at(crd, 3);
    const V3 ab = a - b, cb = c - b, dc = d - c;
    const double length = std::sqrt(dot(cb, cb));
    // The negated comparison also catches a NaN length, which a plain length <= 0 would let
    // through.
    if (!(length > 0) || !std::isfinite(length))
        return false;
    const V3 e = (1.0 / length) * cb;
    const double ab_e = dot(ab, e), dc_e = dot(dc, e);
    const V3 q1 = ab - ab_e * e, q2 = dc - dc_e * e;
    const double n1 = std::sqrt(dot(q1, q1)), n2 = std::sqrt(dot(q2, q2));
    // An outer atom on the bond's line, to rounding: no plane, no angle.
    if (!(n1 > 1e-12 * std::sqrt(dot(ab, ab))) || !(n2 > 1e-12 * std::sqrt(dot(dc, dc))) ||
        !std::isfinite(n1) || !std::isfinite(n2))
        return false;
    const V3 p1 = (1.0 / n1) * q1, p2 = (1.0 / n2) * q2;
    cos_phi = dot(p1, p2);
    sin_phi = dot(e, cross(p1, p2));
    // A unit vector over n1, so the gradient grows as A nears the axis.
    const V3 ga = (1.0 / n1) * cross(p1, e);
    const V3 gd = (1.0 / n2) * cross(e, p2);
    // Shares the outer gradients between B and C so that all four sum to zero. With ab_e = dc_e =
    // 0, s vanishes and B gets -ga, C gets -gd.
    const V3 s = (ab_e / length) * ga + (dc_e / length) * gd;
    put(grad, 0, ga);
    put(grad, 1, s - ga);
    put(grad, 2, -1.0 * s - gd);
    put(grad, 3, gd);
    return true;
}

} // namespace kestro
