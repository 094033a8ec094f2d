// The sine integral Si(x) = integral of sin(t)/t from 0 to x, and the shifted and scaled
// Chebyshev series evaluator beside it.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// Si(x) to double precision on the whole real line (odd; tends to +-pi/2).
double dsi(double x);

// sum_{j=0..n} c(3 + j) T_j(y), y = (x - c(1)) / c(2), by Clenshaw's recurrence; c holds n + 3
// values (1-based as written here).
double dcpval(std::span<const double> c, std::int32_t n, double x);

} // namespace kestro
