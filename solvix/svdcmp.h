// Singular value decompositions of small dense matrices (column-major, explicit leading
// dimensions) for least-squares fits, built on LAPACK dgesvd.
#pragma once

#include <cstdint>
#include <span>

namespace kestro {

// x (n x p, leading dimension ldx; destroyed) = U diag(s) V^T with s non-negative and decreasing
// (min(n, p) values); e (p entries) is zeroed. job = 10 a + b: a = 0 no U, 1 all n columns of U,
// 2 or more the first min(n, p); b != 0 gives V (p x p, not transposed). info = 0 on success, else
// the count of values that did not converge.
void dsvdc(std::span<double> x, std::int32_t ldx, std::int32_t n, std::int32_t p,
           std::span<double> s, std::span<double> e, std::span<double> u, std::int32_t ldu,
           std::span<double> v, std::int32_t ldv, std::span<double> work, std::int32_t job,
           std::int32_t& info);

// a (m x n, physical mp x np) = U diag(w) V^T: U replaces a, w gets n non-negative values
// (unsorted), v (n x n, physical np x np) gets V itself. A failed decomposition writes
// "no convergence in svdcmp()" and goes on.
void svdcmp(std::span<double> a, std::int32_t m, std::int32_t n, std::int32_t mp, std::int32_t np,
            std::span<double> w, std::span<double> v);

// x = V diag(1/w) U^T b over the n columns; a w(j) of exactly 0 contributes nothing.
void svbksb(std::span<const double> u, std::span<const double> w, std::span<const double> v,
            std::int32_t m, std::int32_t n, std::int32_t mp, std::int32_t np,
            std::span<const double> b, std::span<double> x);

// sqrt(a^2 + b^2) without intermediate overflow.
double pythag(double a, double b);

} // namespace kestro
