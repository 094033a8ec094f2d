// Three-vectors of the internal-coordinate geometry.
#pragma once

#include <array>
#include <cmath>

namespace zarku::vnt_vec3 {

using Vec = std::array<double, 3>;

inline Vec sub(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec scaled(double s, const Vec& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
// A zero vector stays zero: a degenerate direction contributes nothing instead of NaNs.
inline Vec unit(const Vec& a) {
    const double n = std::sqrt(dot(a, a));
    return n > 0.0 ? Vec{a[0] / n, a[1] / n, a[2] / n} : Vec{0.0, 0.0, 0.0};
}

} // namespace zarku::vnt_vec3
