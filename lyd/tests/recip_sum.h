// Test support: the reciprocal-space Ewald sum over k-vectors, written out directly, and a
// small Ewald object set up on a given cell.
#pragma once

#include "lyd/ewald.h"

#include <array>
#include <cmath>
#include <vector>

namespace lyd_test {

using Cell = std::array<double, 9>; // rows a, b, c in bohr

struct Recip {
    Cell r{}; // rows a*, b*, c* without 2*pi
    double volume = 0;
};

inline Recip reciprocal(const Cell& c) {
    const double* a = &c[0];
    const double* b = &c[3];
    const double* z = &c[6];
    auto cross = [](const double* p, const double* q, double* o) {
        o[0] = p[1] * q[2] - p[2] * q[1];
        o[1] = p[2] * q[0] - p[0] * q[2];
        o[2] = p[0] * q[1] - p[1] * q[0];
    };
    Recip out;
    cross(b, z, &out.r[0]);
    cross(z, a, &out.r[3]);
    cross(a, b, &out.r[6]);
    out.volume = a[0] * out.r[0] + a[1] * out.r[1] + a[2] * out.r[2];
    for (double& v : out.r)
        v /= out.volume;
    return out;
}

// Calls f(k, factor) for every k = 2*pi*(m1 a* + m2 b* + m3 c*), m != 0, whose Gaussian factor
// 4*pi*exp(-k^2/(4 beta^2))/(k^2 V) is not negligible.
template <class F> void for_each_k(const Cell& cell, double beta, F&& f) {
    const Recip rc = reciprocal(cell);
    const double two_pi = 2 * M_PI;
    const double kcut = 2 * beta * 6.5; // exp(-k^2/4beta^2) < 1e-18 beyond
    int mmax[3];
    for (int d = 0; d < 3; ++d) {
        const double len = std::sqrt(cell[3 * d] * cell[3 * d] + cell[3 * d + 1] * cell[3 * d + 1] +
                                     cell[3 * d + 2] * cell[3 * d + 2]);
        mmax[d] = static_cast<int>(std::ceil(kcut * len / two_pi)) + 1;
    }
    for (int m1 = -mmax[0]; m1 <= mmax[0]; ++m1)
        for (int m2 = -mmax[1]; m2 <= mmax[1]; ++m2)
            for (int m3 = -mmax[2]; m3 <= mmax[2]; ++m3) {
                if (m1 == 0 && m2 == 0 && m3 == 0)
                    continue;
                double k[3];
                for (int d = 0; d < 3; ++d)
                    k[d] = two_pi * (m1 * rc.r[d] + m2 * rc.r[3 + d] + m3 * rc.r[6 + d]);
                const double k2 = k[0] * k[0] + k[1] * k[1] + k[2] * k[2];
                if (k2 > kcut * kcut)
                    continue;
                f(k, 4 * M_PI * std::exp(-k2 / (4 * beta * beta)) / (k2 * rc.volume));
            }
}

// Reciprocal-space potential at pt of charges q at pos (bohr, 3 per charge); no k = 0 term.
inline double direct_potential(const Cell& cell, double beta, const std::vector<double>& pos,
                               const std::vector<double>& q, const double* pt) {
    double phi = 0;
    for_each_k(cell, beta, [&](const double* k, double factor) {
        double s = 0;
        for (std::size_t j = 0; j < q.size(); ++j) {
            const double kr = k[0] * (pt[0] - pos[3 * j]) + k[1] * (pt[1] - pos[3 * j + 1]) +
                              k[2] * (pt[2] - pos[3 * j + 2]);
            s += q[j] * std::cos(kr);
        }
        phi += factor * s;
    });
    return phi;
}

// Reciprocal-space energy 1/2 sum_k factor |S(k)|^2 (self terms included).
inline double direct_energy(const Cell& cell, double beta, const std::vector<double>& pos,
                            const std::vector<double>& q) {
    double e = 0;
    for_each_k(cell, beta, [&](const double* k, double factor) {
        double re = 0, im = 0;
        for (std::size_t j = 0; j < q.size(); ++j) {
            const double kr = k[0] * pos[3 * j] + k[1] * pos[3 * j + 1] + k[2] * pos[3 * j + 2];
            re += q[j] * std::cos(kr);
            im += q[j] * std::sin(kr);
        }
        e += 0.5 * factor * (re * re + im * im);
    });
    return e;
}

inline std::vector<double> to_angstrom(const double* v, std::size_t n) {
    std::vector<double> out(v, v + n);
    for (double& x : out)
        x /= lyd::bohr_per_angstrom;
    return out;
}

} // namespace lyd_test
