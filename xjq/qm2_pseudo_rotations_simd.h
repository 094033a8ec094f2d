// The rotation sweep of the pseudo-diagonaliser over vectors of the run-time target
// (kestro/core/simd.h).
#pragma once

#include <cstdint>

namespace kestro::qm2_diagonalizer_module {

// Rows of the orbital matrix rotated together: a whole number of vectors on every target.
inline constexpr int rotation_block_rows = 32;

// Applies the 2 x 2 rotations k = 0 .. count - 1, in order, to the columns of c (n x n,
// column-major): with (a, i) = (pairs[2k], pairs[2k + 1]), c_i <- alpha_k c_i + beta_k c_a and
// c_a <- alpha_k c_a - beta_k c_i. Each row is rotated on its own, so the rows go in blocks of
// rotation_block_rows through scratch (n x n reals), shared among the threads; the result does
// not depend on their number. a and i of one pair are different columns.
void rotate_orbital_pairs(double* c, int n, std::int32_t count, const std::int32_t* pairs,
                          const double* alpha, const double* beta, double* scratch);

} // namespace kestro::qm2_diagonalizer_module
