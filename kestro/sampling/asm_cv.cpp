/*
 * Computes a distance, an angle, a dihedral and a point-to-plane height from Cartesian
 * coordinates, each with its derivative by every coordinate. The cv_ functions clear the gradient,
 * copy their atoms out of x, form difference vectors, derive the value and write one three-vector
 * per atom through store. Differences are reduced by map_periodic, except the point's offset in
 * cv_pointplane, and the gradient uses the same images as the value. The box in run_options is
 * read on each call, so it must be current when a variable is evaluated.
 */
#include "kestro/sampling/asm_cv.h"

#include "kestro/core/run_options.h"

#include <algorithm>
#include <cmath>

namespace kestro::asm_cv {

namespace {

Vec3 position(std::span<const double> x, std::int32_t atom) {
    // Atom 1 starts at index 0 and atom 3 at index 6; widening before the multiplication keeps the
    // product out of 32-bit range limits.
    const std::size_t k = 3 * static_cast<std::size_t>(atom - 1);
    return {x[k], x[k + 1], x[k + 2]};
}

void store(std::span<double> gradient, std::int32_t atom, const Vec3& g, double scale) {
    const std::size_t k = 3 * static_cast<std::size_t>(atom - 1);
    for (int c = 0; c < 3; ++c)
        gradient[k + c] = g[c] * scale;
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// a - b reduced to its minimum image.
Vec3 image(const Vec3& a, const Vec3& b) {
    Vec3 d = sub(a, b);
    map_periodic(d);
    return d;
}

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

Vec3 axpy(const Vec3& a, double s, const Vec3& b) { // a + s b
    return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}

void cross_product(Vec3& out, const Vec3& a, const Vec3& b) {
    out = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    Vec3 out;
    cross_product(out, a, b);
    return out;
}

} // namespace

void map_periodic(std::span<double, 3> v) {
    if (run_options::boxi.ifbox == 0)
        return;
    for (int i = 0; i < 3; ++i) {
        const double L = run_options::boxr.box[static_cast<std::size_t>(i)];
        if (std::fabs(v[i]) > 0.5 * std::fabs(L)) {
            // The truncated sum is the nearest whole number of box lengths: with L = 10, v = 17
            // gives 2 and ends at -3. The strict test above leaves a component of exactly half a
            // box alone.
            const double t = std::trunc(std::fabs(v[i] / L) + 0.5);
            v[i] -= std::copysign(std::fabs(L), v[i]) * t;
        }
    }
}

void dist(const Vec3& a, const Vec3& b, double& r, Vec3& ga, Vec3& gb) {
    const Vec3 d = sub(a, b);
    r = std::sqrt(dot(d, d));
    ga = scaled(d, 1 / r);
    gb = scaled(ga, -1);
}

void cv_bond(std::span<const double> x, std::span<const std::int32_t> atoms, double& value,
             std::span<double> gradient) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    // dist applies no image itself, so the imaged difference goes in as one point and the origin
    // as the other; ga then belongs to the first atom and gb to the second.
    const Vec3 d = image(position(x, atoms[0]), position(x, atoms[1]));
    Vec3 ga, gb;
    dist(d, Vec3{0, 0, 0}, value, ga, gb);
    store(gradient, atoms[0], ga, 1);
    store(gradient, atoms[1], gb, 1);
}

void cv_angle(std::span<const double> x, std::span<const std::int32_t> atoms, double& value,
              std::span<double> gradient) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    const Vec3 r2 = position(x, atoms[1]);
    const Vec3 u = image(position(x, atoms[0]), r2), w = image(position(x, atoms[2]), r2);
    const double lu = std::sqrt(dot(u, u)), lw = std::sqrt(dot(w, w));
    const Vec3 uh = scaled(u, 1 / lu), wh = scaled(w, 1 / lw);
    // Rounding can push the product of two unit vectors just past 1, where acos would return NaN.
    const double c = std::clamp(dot(uh, wh), -1.0, 1.0);
    value = degrees_per_radian * std::acos(c);
    const double s2 = 1 - c * c;
    // Straight angles have no direction to open in: their gradient is left zero.
    if (s2 <= 0)
        return;
    const Vec3 g1 = scaled(axpy(wh, -c, uh), 1 / lu), g3 = scaled(axpy(uh, -c, wh), 1 / lw);
    // Moving all three atoms together leaves the angle unchanged, so the middle atom takes minus
    // the sum of the outer two.
    const Vec3 g2 = scaled(axpy(g1, 1, g3), -1);
    const double f = -degrees_per_radian / std::sqrt(s2);
    store(gradient, atoms[0], g1, f);
    store(gradient, atoms[1], g2, f);
    store(gradient, atoms[2], g3, f);
}

void cv_dihedral(std::span<const double> x, std::span<const std::int32_t> atoms, double& value,
                 std::span<double> gradient) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    const Vec3 r2 = position(x, atoms[1]), r3 = position(x, atoms[2]);
    const Vec3 b1 = image(position(x, atoms[0]), r2), b2 = image(r3, r2),
               b3 = image(r3, position(x, atoms[3]));
    const Vec3 p = cross(b1, b2), q = cross(b2, b3);
    const double pp = dot(p, p), qq = dot(q, q);
    const double lp = std::sqrt(pp), lq = std::sqrt(qq);
    const double c = std::clamp(dot(p, q) / (lp * lq), -1.0, 1.0);
    // A zero product counts as positive, so an exactly planar trans arrangement gives 180 and not
    // -180.
    const double sign = dot(q, b1) / lq < 0 ? -1.0 : 1.0;
    value = sign * std::acos(c) * degrees_per_radian;

    const double L2 = dot(b2, b2), L = std::sqrt(L2);
    // This form has no division by the sine of the dihedral, so the gradient stays finite at 0 and
    // 180 degrees.
    const Vec3 g1 = scaled(p, L / pp), g4 = scaled(q, -L / qq);
    // alpha is how far along b2 atom 1 projects from atom 2, beta how far atom 4 projects back
    // from atom 3. They share the end gradients between the axis atoms so that all four add up to
    // zero.
    const double alpha = dot(b2, b1) / L2, beta = dot(b2, b3) / L2;
    const Vec3 g2 = axpy(scaled(g1, alpha - 1), -beta, g4);
    const Vec3 g3 = axpy(scaled(g4, beta - 1), -alpha, g1);
    store(gradient, atoms[0], g1, degrees_per_radian);
    store(gradient, atoms[1], g2, degrees_per_radian);
    store(gradient, atoms[2], g3, degrees_per_radian);
    store(gradient, atoms[3], g4, degrees_per_radian);
}

void cv_pointplane(std::span<const double> x, std::span<const std::int32_t> atoms, double& value,
                   std::span<double> gradient) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    const Vec3 r1 = position(x, atoms[0]), r2 = position(x, atoms[1]), r3 = position(x, atoms[2]),
               r4 = position(x, atoms[3]);
    const Vec3 e1 = image(r3, r2), e2 = image(r4, r2);
    const Vec3 n = cross(e1, e2);
    // n moves with atom 2 through both edges; e2 - e1 is r4 - r3 in the images the edges use
    // (imaging r4 - r3 on its own may pick another one).
    const Vec3 e3 = sub(e2, e1);
    // The offset of the point enters as given, without a minimum image.
    const Vec3 d = sub(r1, r2);
    const double nn = dot(n, n), ln = std::sqrt(nn);
    // n is not a unit vector, hence the division below: e1 = (2,0,0), e2 = (0,3,0) and d = (1,1,4)
    // give n = (0,0,6), h = 24 and a value of 4.
    const double h = dot(d, n);
    value = h / ln;

    // d(d.n) and d(|n|^2)/2 per atom; n depends on atoms 2, 3, 4 only.
    const double a = 1 / ln, b = -h / (nn * ln);
    // Quotient rule on h / |n|: a weights the change of h, b that of |n|^2 / 2. Atom 1 changes h
    // only, which leaves the unit normal; atom 2 has an extra -n because d starts from it.
    store(gradient, atoms[0], scaled(n, a), 1);
    store(gradient, atoms[1], axpy(scaled(axpy(cross(d, e3), -1, n), a), b, cross(n, e3)), 1);
    store(gradient, atoms[2], axpy(scaled(cross(e2, d), a), b, cross(e2, n)), 1);
    store(gradient, atoms[3], axpy(scaled(cross(d, e1), a), b, cross(n, e1)), 1);
}

} // namespace kestro::asm_cv
