// The free-box solvation force's loop along one row of grid points, compiled for every vector
// target: the density-weighted Lennard-Jones and Coulomb gradient of one solute atom.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::rism3d_force_kernels {

// One solvent site as one atom sees it: Rmin^2, 12 eps rho and q_i q_v rho, and its g along
// the row.
struct Force_site {
    double rmin2 = 0.0, eps12 = 0.0, qq = 0.0;
    const double* g = nullptr;
};

// Points x = 0..n-1 of the row sit at d = (x0 - x dx, dy, dz) from the atom (atom minus point).
// With w = sum_v g_v (12 eps rho s (s - 1) / r^2 + q q rho / r^3), s = (Rmin^2 / r^2)^3, every
// point adds w d to (fx, fy, fz)[x]; points within 0.002 A of the atom add nothing.
struct Force_row {
    double x0 = 0.0, dx = 0.0, dy = 0.0, dz = 0.0;
    std::span<const Force_site> sites;
};

void force_row(const Force_row& row, std::span<double> fx, std::span<double> fy,
               std::span<double> fz);

} // namespace kestro::rism3d_force_kernels
