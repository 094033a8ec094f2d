// One-dimensional natural cubic splines for string-method programs: interpolation, uniform-knot
// least-squares fits, values with linear extrapolation, derivatives, integrals, and per-dimension
// versions for a curve in nd dimensions.
//
// A spline over n knots is a coefficient table of m = n - 1 rows and 5 columns, column-major
// (element (k, col) at (col - 1) * m + k - 1): the piece's left knot x_k, then a_k, b_k, c_k, d_k
// of s(t) = a*d^3 + b*d^2 + c*d + d_k with d = t - x_k. An nd-dimensional curve is nd such tables
// one after another. Matrices (n x n) are column-major; y of the nd versions is nd x npoints.
#pragma once

#include "lib/export.h"

#include <span>

namespace kestro::asm_splines_utilities {

// Tridiagonal solve without pivoting: diagonal b(1..n), sub-diagonal a(2..n) (a[0] unused),
// super-diagonal c(1..n-1), right-hand side d. b and d are overwritten.
KESTRO_EXPORT void thomas(std::span<double> x, int n, std::span<double> b,
                          std::span<const double> a, std::span<const double> c,
                          std::span<double> d);
// s (n x n): knot values at spacing h -> second derivatives of the natural spline.
KESTRO_EXPORT void splinematrix(std::span<double> s, int n, double h);
// Dense a x = b of order n by LU with partial pivoting; a and b are left unchanged.
KESTRO_EXPORT void solve(int n, std::span<const double> a, std::span<const double> b,
                         std::span<double> x);

KESTRO_EXPORT void cubicsplines(std::span<const double> x, std::span<const double> y,
                                std::span<double> coef);
KESTRO_EXPORT void cubicsplinesnd(std::span<const double> x, std::span<const double> y,
                                  std::span<double> coef);
// Least-squares natural spline with coef.size() / 5 + 1 uniform knots over [min x, max x].
KESTRO_EXPORT void cubicsplinesfit(std::span<const double> x, std::span<const double> y,
                                   std::span<double> coef);
KESTRO_EXPORT void cubicsplinesfitnd(std::span<const double> x, std::span<const double> y,
                                     std::span<double> coef);

KESTRO_EXPORT double spline_value(double t, std::span<const double> coef);
KESTRO_EXPORT double spline_der(double t, std::span<const double> coef);
KESTRO_EXPORT double spline_integrate(double t1, double t2, std::span<const double> coef);
KESTRO_EXPORT double spline_min(std::span<const double> coef);
KESTRO_EXPORT double spline_max(std::span<const double> coef);

// v has nd entries, coef nd tables.
KESTRO_EXPORT void spline_value_nd(std::span<double> v, double t, std::span<const double> coef);
KESTRO_EXPORT void spline_der_nd(std::span<double> v, double t, std::span<const double> coef);
KESTRO_EXPORT double spline_grad_mod_nd(double t, std::span<const double> coef, int nd);

} // namespace kestro::asm_splines_utilities
