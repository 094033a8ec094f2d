// The erfc table of the direct-space sum: knots x_k = k / eedtbdns of the erfc argument, either
// a cubic spline (value and first three derivatives per knot) or the exact value and slope.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::ewald {

// Whether the switch argument x (knots per unit `eedtbdns`) lies beyond the last whole interval
// of a table of `knots` knots, or is not a number: a lookup there would read past the table.
inline bool beyond_table(double eedtbdns, std::int32_t knots, double x) {
    return !(eedtbdns * x < static_cast<double>(knots) - 1.0);
}

// Cubic-spline coefficients through (tau(i), c(1,i)), i = 1..n, tau increasing; c is 4 x n,
// column-major. End conditions (ibcbeg left, ibcend right): 0 not-a-knot, 1 slope given in
// c(2,1) resp. c(2,n), 2 second derivative given there. On return c(1..4,i) are the value and
// first three derivatives at tau(i) from the right, i < n. Needs n >= 2.
void cubspl(std::span<const double> tau, std::span<double> c, int n, int ibcbeg, int ibcend);

// eedmeth 1 (or pgm set): the cubic table (4 M reals) of the direct-sum function of ee_type,
// with exact end slopes; scratch holds the M knots. eedmeth 2: the linear table (2 M reals).
// Any other method fills nothing.
void fill_eed_table(double eedtbdns, int m, std::span<double> cubic, std::span<double> scratch,
                    std::span<double> linear, std::int32_t eedmeth, std::int32_t ee_type,
                    bool pgm = false);

} // namespace kestro::ewald
