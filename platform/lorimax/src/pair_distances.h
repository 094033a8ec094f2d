// The vector kernel of pair_distances (lorimax/frame_series.h): one frame's pairs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lorimax::pair_distances_simd {

// The lengths of the separations x[pairs[2p + 1]] - x[pairs[2p]] (x: 3 values an atom), each
// put into a box of right angles of `lengths` (a, b, c) by whole lengths along each axis, or
// as they are when `lengths` is null: out[p].
void frame_pairs(const double* x, const std::int32_t* pairs, std::size_t npairs,
                 const double* lengths, double* out);

// How least_squares puts a separation into the cell: as it is; by whole lengths along each axis
// of a cell of right angles (cell: a, b, c); or by rounding its fractional coordinates (cell:
// the 9 values of the cell vectors as rows, then the 9 of the reciprocal ones), which gives the
// nearest image only while it is within half of every plane spacing.
enum class Images { none, right, rounded };

// best[j] = the least of best[j] and the squared lengths |x_j - q_k|^2 over the n points q (3
// values each), for the m points x_j (xs, ys, zs: one array a component).
void least_squares(const double* q, std::size_t n, const double* xs, const double* ys,
                   const double* zs, std::size_t m, Images images, const double* cell,
                   double* best);

} // namespace lorimax::pair_distances_simd
