// Test support: the interaction of two multipole sites written directly with Cartesian
// derivative tensors, independent of the engine's recursion. A radial function enters through its
// values fr(m) = (1/r d/dr)^m f at the pair distance; the derivative along axes a1..an is the sum
// over all pairings of the axes: each pair gives a Kronecker delta, each unpaired axis its
// component, and a term with k pairs the factor fr(n - k).
//
// Sites use the 10-slot layout: q; dipole; quadrupole xx yy zz, then xy xz yz holding twice the
// element. del = r_j - r_i.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace kestro::testing {

using Radial_values = std::function<double(int)>;

// d^n f / d del_{a1} .. d del_{an}.
inline double cartesian_derivative(std::vector<int> axes, const std::array<double, 3>& del,
                                   const Radial_values& fr) {
    const int n = static_cast<int>(axes.size());
    // Recursion over the first axis: unpaired, or paired with a later one of the same direction.
    std::function<double(std::vector<int>, int)> walk = [&](std::vector<int> rest, int pairs) {
        if (rest.empty())
            return fr(n - pairs);
        const int a = rest.front();
        std::vector<int> tail(rest.begin() + 1, rest.end());
        double s = del[a] * walk(tail, pairs);
        for (std::size_t b = 0; b < tail.size(); ++b)
            if (tail[b] == a) {
                std::vector<int> t2 = tail;
                t2.erase(t2.begin() + static_cast<long>(b));
                s += walk(t2, pairs + 1);
            }
        return s;
    };
    return walk(axes, 0);
}

struct Site_tensors {
    double q;
    std::array<double, 3> mu;
    std::array<std::array<double, 3>, 3> theta;
};

inline Site_tensors tensors_of(const double* m) {
    Site_tensors s{m[0], {m[1], m[2], m[3]}, {}};
    s.theta[0][0] = m[4];
    s.theta[1][1] = m[5];
    s.theta[2][2] = m[6];
    s.theta[0][1] = s.theta[1][0] = 0.5 * m[7];
    s.theta[0][2] = s.theta[2][0] = 0.5 * m[8];
    s.theta[1][2] = s.theta[2][1] = 0.5 * m[9];
    return s;
}

// The derivative of the potential of a source along `axes`, at i of a source at j (at_i) or at j
// of a source at i: each derivative at i is minus one along del, each source rank at i too.
inline double potential_derivative(const double* source, std::vector<int> axes, bool at_i,
                                   const std::array<double, 3>& del, const Radial_values& fr) {
    const Site_tensors s = tensors_of(source);
    const double sign_axes = at_i && axes.size() % 2 == 1 ? -1.0 : 1.0;
    const double sign_dipole = at_i ? 1.0 : -1.0;
    double v = s.q * cartesian_derivative(axes, del, fr);
    for (int b = 0; b < 3; ++b) {
        std::vector<int> a1 = axes;
        a1.push_back(b);
        v += sign_dipole * s.mu[b] * cartesian_derivative(a1, del, fr);
        for (int c = 0; c < 3; ++c) {
            std::vector<int> a2 = a1;
            a2.push_back(c);
            v += s.theta[b][c] * cartesian_derivative(a2, del, fr);
        }
    }
    return sign_axes * v;
}

// The derivative axes of the ten slots.
inline const std::vector<std::vector<int>> slot_axes = {{},     {0},    {1},    {2},    {0, 0},
                                                        {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};

// The ten torque-field slots: the potential and its derivatives in slot order.
inline std::array<double, 10> potential_slots(const double* source, bool at_i,
                                              const std::array<double, 3>& del,
                                              const Radial_values& fr) {
    std::array<double, 10> p{};
    for (int k = 0; k < 10; ++k)
        p[k] = potential_derivative(source, slot_axes[k], at_i, del, fr);
    return p;
}

// The energy of site a (at i) in the field of site b (at j), without the Coulomb constant.
inline double pair_energy(const double* a, const double* b, const std::array<double, 3>& del,
                          const Radial_values& fr) {
    const std::array<double, 10> p = potential_slots(b, true, del, fr);
    double e = 0;
    for (int k = 0; k < 10; ++k)
        e += a[k] * p[k];
    return e;
}

// Its gradient with respect to the position of i.
inline std::array<double, 3> pair_energy_gradient(const double* a, const double* b,
                                                  const std::array<double, 3>& del,
                                                  const Radial_values& fr) {
    std::array<double, 3> g{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 10; ++k) {
            std::vector<int> axes = slot_axes[k];
            axes.push_back(c);
            g[c] += a[k] * potential_derivative(b, axes, true, del, fr);
        }
    return g;
}

// A dipole as a 10-slot source.
inline std::array<double, 10> dipole_source(const double* mu) {
    return {0, mu[0], mu[1], mu[2], 0, 0, 0, 0, 0, 0};
}

// (-1)^m (2m - 1)!! / r^(2m + 1): the radial values of 1/r.
inline double coulomb_radial(int m, double r) {
    double v = 1.0 / r;
    for (int k = 1; k <= m; ++k)
        v *= -(2 * k - 1) / (r * r);
    return v;
}

// The share of 1/r that Thole damping removes, radial value m >= 1, with the complements
// lambda'_{2m+1} = 1 - lambda_{2m+1} at A = a r^3 / sqrt(alpha_i alpha_j).
inline double thole_share_radial(int m, double r, double A) {
    const double e = std::exp(-A);
    double lam = 0;
    switch (m) {
    case 1:
        lam = e;
        break;
    case 2:
        lam = (1 + A) * e;
        break;
    case 3:
        lam = (1 + A + 3.0 / 5.0 * A * A) * e;
        break;
    case 4:
        lam = (1 + A + 18.0 / 35.0 * A * A + 9.0 / 35.0 * A * A * A) * e;
        break;
    default:
        return 0.0;
    }
    return lam * coulomb_radial(m, r);
}

} // namespace kestro::testing
