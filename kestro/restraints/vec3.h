// Three-vectors of the NMR observable terms.
#pragma once

#include <array>

namespace kestro::nmr_obs {

using V3 = std::array<double, 3>;

inline V3 sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// [v]x, the matrix of v x (.), rows first.
inline std::array<V3, 3> skew(const V3& v) {
    return {V3{0, -v[2], v[1]}, V3{v[2], 0, -v[0]}, V3{-v[1], v[0], 0}};
}

} // namespace kestro::nmr_obs
