// Test support: positions turned and moved rigidly, for checks that an energy depends on the
// molecule alone.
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

} // namespace zarku::testing
