// Stateless numerics of the particle-mesh method: cardinal B-spline weights and their
// derivatives, B-spline moduli of a grid dimension, periodic stencil indices, nearest-integer
// wrapping in a triclinic cell and two 3-vector products. Nothing here allocates or keeps state.
//
// Weights of order n at offset x in [0, 1): w[j] = M_n(x + n - 1 - j), j = 0..n-1.
// A fractional coordinate s on a K-point grid: u = s*K - 0.5*(n mod 2), x = u - floor(u), and
// w[j] belongs to grid index (floor(u) - n/2 + 1 + j) mod K, which centres the spline on the
// charge. Cell arrays are 9 reals: rows a, b, c (ucell) or a*, b*, c* (recip), each x, y, z.
#pragma once

#include "lib/export.h"

namespace vesk {

// Nearest integer, halves away from zero.
KESTRO_EXPORT double anint(double x);
// a - b*anint(a/b).
KESTRO_EXPORT double wrap(double a, double b);
// Shifts x by the lattice vector that brings it nearest the origin.
KESTRO_EXPORT void wrap(double* x, const double* ucell, const double* recip);

KESTRO_EXPORT void cross3(const double* p, const double* q, double* out);
KESTRO_EXPORT double dot3(const double* p, const double* q);

// Raises the order n-1 weights in w to order n, in place.
KESTRO_EXPORT void bspline_one_pass(double* w, double x, int n);
// Order-n weights at offset x (n >= 2; w needs at least two entries).
KESTRO_EXPORT void bspline_eval(double x, int n, double* w);
// Order-n weights and derivatives with respect to x; n >= 3.
KESTRO_EXPORT void bspline_eval(double x, int n, double* w, double* dw);
// Derivatives of the order-n weights from the order n-1 weights v; n >= 2.
KESTRO_EXPORT void bspline_diff(int n, const double* v, double* dw);

KESTRO_EXPORT void bspline_periodic(double s, int K, int n, double* w);
KESTRO_EXPORT void bspline_periodic(double s, int K, int n, double* w, int* idx);
// dw are derivatives with respect to s; n >= 3.
KESTRO_EXPORT void bspline_periodic(double s, int K, int n, double* w, double* dw, int* idx);
// Grid indices only; nothing for n <= 0.
KESTRO_EXPORT void localpts_periodic(double s, int K, int n, int* idx);

// B-spline moduli of a K-point dimension: the cosine transform of the weights around their
// centre entry, optionally alias-corrected; out has K entries.
KESTRO_EXPORT void bspline_dct(int K, int n, const double* w, double* out, bool correct);
// Entries 0..K/2 of the same.
KESTRO_EXPORT void bspline_hdct(int K, int n, const double* w, double* out, bool correct);
// Alias-correction ratio: (1 + sum(A_i^2 + B_i^2)) / (1 + sum(A_i + B_i)) over 50 aliases a side.
KESTRO_EXPORT double gamma_sum_ratio(double x, int p);

} // namespace vesk
