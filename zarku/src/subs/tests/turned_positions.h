// Test support: positions turned and moved rigidly, for checks that an energy depends on the
// molecule alone, and stretched.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zarku::testing {

// Turns positions (3 per atom) by the rotation with axis-angle vector `turn` (radians), then
// moves them by `shift`.
inline std::vector<double> turned(const std::vector<double>& xyz, const std::array<double, 3>& turn,
                                  const std::array<double, 3>& shift) {
    using Vec = std::array<double, 3>;
    const double angle = std::sqrt(turn[0] * turn[0] + turn[1] * turn[1] + turn[2] * turn[2]);
    // No turn: the axis is any.
    const Vec k =
        angle > 0.0 ? Vec{turn[0] / angle, turn[1] / angle, turn[2] / angle} : Vec{0.0, 0.0, 1.0};
    const double c = std::cos(angle), s = std::sin(angle);
    std::vector<double> out(xyz.size());
    for (std::size_t a = 0; a < xyz.size(); a += 3) {
        const Vec v = {xyz[a], xyz[a + 1], xyz[a + 2]};
        const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        const Vec kxv = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                         k[0] * v[1] - k[1] * v[0]};
        for (int i = 0; i < 3; ++i)
            out[a + i] = v[i] * c + kxv[i] * s + k[i] * kv * (1.0 - c) + shift[i];
    }
    return out;
}

// Positions stretched about the origin by a share `by` along the direction (1, t, 0), and by 0.5 %
// along z, so that no two of their second moments are equal (where two are, the other gap's
// share has a kink).
inline std::vector<double> stretched_along(std::vector<double> xyz, double t, double by) {
    const double n = std::sqrt(1.0 + t * t), u[2] = {1.0 / n, t / n};
    for (std::size_t a = 0; a < xyz.size(); a += 3) {
        const double along = by * (xyz[a] * u[0] + xyz[a + 1] * u[1]);
        xyz[a] += along * u[0];
        xyz[a + 1] += along * u[1];
        xyz[a + 2] *= 1.005;
    }
    return xyz;
}

} // namespace zarku::testing
