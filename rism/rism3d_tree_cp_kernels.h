// The treecode's loops along one row of grid points, compiled for every vector target: the
// exact Coulomb sum of one charge and the far-field polynomial of one node.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::treecode_procedures {

// row(i) -= q / sqrt((x0 + i dx)^2 + dyz2): a point on the charge becomes infinite.
void coulomb_row(std::span<double> row, double x0, double dx, double dyz2, double q);

// row(i) += sum_k c(k) (s0 + i ds)^k for k = 0..c.size() - 1 (Horner).
void polynomial_row(std::span<double> row, double s0, double ds, std::span<const double> c);

} // namespace kestro::treecode_procedures
