// The grid sums behind the solute-solvent potential, as plain loops over flat arrays so they can
// be checked against a brute-force sum and timed alone. A column holds one value per local point,
// x fastest: element (x - 1) + nx ((y - 1) + ny (z - 1)). Positions are 3 x natom, Å.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::rism3d_potential_c {

// Where the local points lie: point (x, y, z), 1-based, at ((x - 1) h1, (y - 1) h2,
// (z - 1 + zStart) h3).
struct Grid_frame {
    std::array<std::int32_t, 3> nLocal{};
    std::array<std::int32_t, 3> nGlobal{};
    std::array<double, 3> spacing{};
    std::int32_t zStart = 0;

    std::int64_t points() const { return std::int64_t{nLocal[0]} * nLocal[1] * nLocal[2]; }
};

// column(p) += sum_u charge(u) / |P(p) - r_u|, atoms in order, no cut-off: a point on an atom
// becomes infinite.
void coulomb_direct(const Grid_frame& frame, std::span<const double> charge,
                    std::span<const double> position, std::span<double> column);

// column(p) += A / r^12 - B / r^6 for the points strictly inside the sphere r² < rc2 around
// `atom`, visiting only the box of grid planes the sphere spans. True when that box reaches
// beyond the grid on any axis.
bool lennard_jones_sphere(const Grid_frame& frame, const std::array<double, 3>& atom, double rc2,
                          double a, double b, std::span<double> column);

// column(p) += sum_u A(u) / r^12 - B(u) / r^6 over every point and atom.
void lennard_jones_all(const Grid_frame& frame, std::span<const double> position,
                       std::span<const double> a, std::span<const double> b,
                       std::span<double> column);

// Infinite or undefined elements become sqrt(HUGE).
void cap_nonfinite(std::span<double> values);

// (4 pi / k) integral from rc to infinity of r (A / r^12 - B / r^6) sin(k r) dr, closed form.
double lennard_jones_tail_k(double k, double rc, double a, double b);

} // namespace kestro::rism3d_potential_c
