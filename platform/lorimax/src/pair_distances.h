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

} // namespace lorimax::pair_distances_simd
