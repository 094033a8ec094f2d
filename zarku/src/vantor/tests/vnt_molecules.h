// Small molecules in bohr for the internal-coordinate tests, and the vector helpers that build
// them.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zarku::testing::molecules {

using Vec = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

// Vec is an alias of std::array, so argument-dependent lookup does not find these operators. Code
// outside this namespace has to bring them in itself.
inline Vec operator+(const Vec& a, const Vec& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec operator-(const Vec& a, const Vec& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec operator*(double s, const Vec& a) {
    return {s * a[0], s * a[1], s * a[2]};
}
inline double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector has no direction and gives components that are not numbers, so callers must not
// pass coinciding points or the cross product of parallel vectors.
inline Vec unit(const Vec& a) {
    return (1.0 / std::sqrt(dot(a, a))) * a;
}

// The lists z and r run in parallel, and add() extends both. It returns the new count, which is
// the new atom's number counted from 1, the numbering that at(), ch2() and ch3() take.
struct Molecule {
    std::vector<std::int32_t> z;
    std::vector<Vec> r;
    std::int32_t add(std::int32_t zz, const Vec& p) {
        z.push_back(zz);
        r.push_back(p);
        return static_cast<std::int32_t>(z.size());
    }
    // The reference points into r, so a later add() may invalidate it.
    const Vec& at(std::int32_t i) const { return r[static_cast<std::size_t>(i - 1)]; }
    // Tetrahedral hydrogens on centre c: two beside neighbours a and b, or three around a.
    void ch2(std::int32_t c, std::int32_t a, std::int32_t b) {
        // d points away from both neighbours in their plane and n stands upright on that plane.
        // Neighbours in line with c would leave both without a direction.
        const Vec d = -1.0 * unit(unit(at(a) - at(c)) + unit(at(b) - at(c)));
        const Vec n = unit(cross(at(a) - at(c), at(b) - at(c)));
        // Half the angle between the two hydrogens, which is thus 109.5 degrees. The squares of
        // cosine and sine add up to 1, so both bonds are 2.06 bohr long.
        const double h = 54.75 * pi / 180.0;
        for (double s : {1.0, -1.0})
            add(1, at(c) + 2.06 * (std::cos(h) * d + s * std::sin(h) * n));
    }
    void ch3(std::int32_t c, std::int32_t a, const Vec& e1) {
        // e1 must be a unit vector at right angles to the bond from a to c; then u, e1 and e2 are
        // orthonormal. The squares 1/9 + 8/9 add up to 1, so the bonds measure 2.06 bohr and lean
        // away from a.
        const Vec u = unit(at(c) - at(a));
        const Vec e2 = cross(u, e1);
        for (int k = 0; k < 3; ++k) {
            const double phi = 2.0 * pi * k / 3.0;
            add(1,
                at(c) + 2.06 * ((1.0 / 3.0) * u + (std::sqrt(8.0) / 3.0) *
                                                      (std::cos(phi) * e1 + std::sin(phi) * e2)));
        }
    }
    std::int32_t natom() const { return static_cast<std::int32_t>(z.size()); }
    // k is the axis counted from 0, unlike the atom numbers.
    std::vector<double> coord(int k) const {
        std::vector<double> v;
        for (const Vec& p : r)
            v.push_back(p[static_cast<std::size_t>(k)]);
        return v;
    }
};

inline Molecule water(const Vec& shift = {0, 0, 0}) {
    Molecule m;
    m.add(8, shift);
    m.add(1, shift + Vec{1.43, 1.11, 0.0});
    m.add(1, shift + Vec{-1.43, 1.11, 0.0});
    return m;
}

// O=C=O along a direction tilted from z by `tilt` degrees in the xz plane.
inline Molecule co2(double tilt) {
    // The direction u has unit length at any tilt, so turning the molecule changes neither the
    // bonds of 2.2 bohr nor the straight angle at carbon, atom 1.
    const double t = tilt * pi / 180.0;
    const Vec u = {std::sin(t), 0.0, std::cos(t)};
    Molecule m;
    m.add(6, {0, 0, 0});
    m.add(8, 2.2 * u);
    m.add(8, -2.2 * u);
    return m;
}

// Sulfur with two equatorial and two axial (straight) hydrogens.
inline Molecule seesaw() {
    // Atoms 4 and 5 lie exactly opposite each other, so their angle at sulfur is 180 degrees,
    // while atoms 2 and 3 are 120 degrees apart.
    Molecule m;
    m.add(16, {0, 0, 0});
    m.add(1, {2.5, 0, 0});
    m.add(1, {2.5 * std::cos(2 * pi / 3), 2.5 * std::sin(2 * pi / 3), 0});
    m.add(1, {0, 0, 2.5});
    m.add(1, {0, 0, -2.5});
    return m;
}

inline Molecule formaldehyde() {
    Molecule m;
    m.add(6, {0, 0, 0});
    m.add(8, {0, 0, 2.28});
    m.add(1, {1.77, 0, -1.1});
    m.add(1, {-1.77, 0, -1.1});
    return m;
}

// The hydrogens lie 0.72 bohr below the nitrogen, which makes a pyramid with bonds of sqrt(1.77^2
// + 0.72^2), about 1.91 bohr.
inline Molecule ammonia() {
    Molecule m;
    m.add(7, {0, 0, 0});
    for (int k = 0; k < 3; ++k)
        m.add(1, {1.77 * std::cos(2 * pi * k / 3), 1.77 * std::sin(2 * pi * k / 3), -0.72});
    return m;
}

// Anti butane, carbons 1-4 zigzag in the xy plane.
inline Molecule butane() {
    Molecule m;
    // Half the carbon angle of 112 degrees. Each step moves l * sin(half) along x and l *
    // cos(half) up or down in y, so the bonds are l long.
    const double half = 0.5 * 112.0 * pi / 180.0, l = 2.91;
    for (int k = 0; k < 4; ++k)
        m.add(6, {k * l * std::sin(half), (k % 2) * l * std::cos(half), 0.0});
    // The chain lies in the xy plane, so z is at right angles to the end bonds, as ch3() requires.
    // The carbons come first and keep the numbers 1 to 4.
    m.ch3(1, 2, {0, 0, 1});
    m.ch2(2, 1, 3);
    m.ch2(3, 2, 4);
    m.ch3(4, 3, {0, 0, 1});
    return m;
}

// H3C-C#C-CH3 along z.
inline Molecule butyne() {
    Molecule m;
    // The spacings are 2.76, 2.28 and 2.76 bohr, the short one being the triple bond. All four
    // carbons are in line.
    for (double zz : {0.0, 2.76, 5.04, 7.80})
        m.add(6, {0, 0, zz});
    m.ch3(1, 2, {1, 0, 0});
    m.ch3(4, 3, {1, 0, 0});
    return m;
}

inline Molecule cyclopropane() {
    Molecule m;
    // The distance from the centre to a corner of an equilateral triangle with sides of 2.86 bohr.
    const double radius = 2.86 / std::sqrt(3.0);
    for (int k = 0; k < 3; ++k)
        m.add(6, {radius * std::cos(2 * pi * k / 3), radius * std::sin(2 * pi * k / 3), 0.0});
    for (int k = 1; k <= 3; ++k) {
        // The ring is centred on the origin, so a carbon's own position points outwards. Its two
        // hydrogens sit 1 radian above and below that direction.
        const Vec out = unit(m.at(k));
        for (double s : {1.0, -1.0})
            m.add(1, m.at(k) + 2.05 * (std::cos(1.0) * out + s * std::sin(1.0) * Vec{0, 0, 1}));
    }
    return m;
}

} // namespace zarku::testing::molecules
