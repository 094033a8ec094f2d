// Independent references for the fitted variables: rotations of a unit quaternion in the
// textbook form, the weighted best fit by the singular value decomposition of the 3x3
// correlation (with the reflection ruled out), and random test geometry.
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "lib/lapack.h"

namespace kestro::testing {

using Rot3 = std::array<std::array<double, 3>, 3>; // [row][column]

// The rotation of the unit quaternion (q0, q1, q2, q3), scalar first.
inline Rot3 rotation_of(const std::array<double, 4>& q) {
    const double a = q[0], b = q[1], c = q[2], d = q[3];
    return {{{1 - 2 * (c * c + d * d), 2 * (b * c - a * d), 2 * (b * d + a * c)},
             {2 * (b * c + a * d), 1 - 2 * (b * b + d * d), 2 * (c * d - a * b)},
             {2 * (b * d - a * c), 2 * (c * d + a * b), 1 - 2 * (b * b + c * c)}}};
}

// (cos(phi/2), u sin(phi/2)) for the unit direction u: the turn by phi about u.
inline std::array<double, 4> turn(double phi, std::array<double, 3> u) {
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double s = std::sin(phi / 2) / n;
    return {std::cos(phi / 2), u[0] * s, u[1] * s, u[2] * s};
}

// R x + t for every point of x (3 reals a point).
inline std::vector<double> moved(const std::vector<double>& x, const Rot3& R,
                                 std::array<double, 3> t = {0, 0, 0}) {
    std::vector<double> y(x.size());
    for (std::size_t k = 0; k + 2 < x.size(); k += 3)
        for (std::size_t a = 0; a < 3; ++a)
            y[k + a] = R[a][0] * x[k] + R[a][1] * x[k + 1] + R[a][2] * x[k + 2] + t[a];
    return y;
}

// min over rotations R of sum_k w_k |R (p_k - cp) - (r_k - cr)|^2, the centres weighted by w:
// H = sum w p r^T = U S V^T, R = V diag(1, 1, det(V U^T)) U^T.
inline double kabsch_sq_dev(const std::vector<double>& w, const std::vector<double>& p,
                            const std::vector<double>& r) {
    const std::size_t n = w.size();
    double W = 0, cp[3] = {}, cr[3] = {};
    for (std::size_t k = 0; k < n; ++k) {
        W += w[k];
        for (std::size_t a = 0; a < 3; ++a) {
            cp[a] += w[k] * p[3 * k + a];
            cr[a] += w[k] * r[3 * k + a];
        }
    }
    double H[9] = {}; // column-major
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t b = 0; b < 3; ++b)
                H[a + 3 * b] += w[k] * (p[3 * k + a] - cp[a] / W) * (r[3 * k + b] - cr[b] / W);
    double S[3], U[9], VT[9], work[64];
    const int three = 3, lwork = 64;
    int info = 0;
    dgesvd_("A", "A", &three, &three, H, &three, S, U, &three, VT, &three, work, &lwork, &info, 1,
            1);
    const auto u = [&](int i, int j) { return U[i + 3 * j]; };
    const auto v = [&](int i, int j) { return VT[j + 3 * i]; }; // V(i,j) = VT(j,i)
    Rot3 R{};
    double det_u = 0, det_v = 0;
    for (int i = 0; i < 3; ++i) {
        det_u += u(0, i) *
                 (u(1, (i + 1) % 3) * u(2, (i + 2) % 3) - u(1, (i + 2) % 3) * u(2, (i + 1) % 3));
        det_v += v(0, i) *
                 (v(1, (i + 1) % 3) * v(2, (i + 2) % 3) - v(1, (i + 2) % 3) * v(2, (i + 1) % 3));
    }
    const double d = det_u * det_v < 0 ? -1 : 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            R[i][j] = v(i, 0) * u(j, 0) + v(i, 1) * u(j, 1) + d * v(i, 2) * u(j, 2);
    double D = 0;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t a = 0; a < 3; ++a) {
            double y = -(r[3 * k + a] - cr[a] / W);
            for (std::size_t b = 0; b < 3; ++b)
                y += R[a][b] * (p[3 * k + b] - cp[b] / W);
            D += w[k] * y * y;
        }
    return D;
}

inline std::vector<double> random_points(std::mt19937& rng, std::size_t n, double spread = 2.0) {
    std::uniform_real_distribution<double> u(-spread, spread);
    std::vector<double> x(3 * n);
    for (double& v : x)
        v = u(rng);
    return x;
}

inline std::array<double, 4> random_quaternion(std::mt19937& rng) {
    std::normal_distribution<double> g;
    std::array<double, 4> q{g(rng), g(rng), g(rng), g(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q)
        v /= n;
    return q;
}

} // namespace kestro::testing
