// Value and gradient of a grid potential at an off-grid point from a least-squares polynomial
// fitted to nodes of one side of the dielectric boundary only: across the boundary the
// potential has a kink, so a fit that mixes both sides would smear the field.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

// Largest stencil, and the widest shell searched (squared distance in grid steps).
inline constexpr int onesided_max_nodes = 100;
inline constexpr int onesided_max_shell = 400;

struct Onesided_fit {
    double value = 0;
    std::array<double, 3> grad{}; // potential per A
    std::int32_t nodes = 0;       // stencil size used
};

// Fits n = 4 (linear) or 10 (quadratic) coefficients to at least `minimum` nodes around the
// point (gx, gy, gz) in grid units. phi covers the interior grid 1..xm x 1..ym x 1..zm, zv the
// extended grid 0..xm+1 (x fastest); a node is allowed when zv <= 0. Whole shells of equal
// distance are taken, stopping before the stencil would pass 100 nodes or the shell 20 steps
// out. Fewer than n nodes, a bad basis size or grid, or a failed decomposition stop the run.
Onesided_fit onesided(std::int32_t xm, std::int32_t ym, std::int32_t zm, std::int32_t n,
                      std::int32_t minimum, double gx, double gy, double gz,
                      std::span<const double> phi, std::span<const double> zv, double h);

} // namespace kestro::poisson_boltzmann
