// The points of a range of a pair grid's cells within its cutoff of a query point, a vector of
// points at a time: the squared distances Pair_grid::near computes, the same bits on every
// vector target (Highway's, chosen at run time) as in the scalar reference.
#pragma once

#include "pair_grid.h"

#include <cstddef>

namespace lorimax::pair_hits {

// The cell-ordered points [first, last) of `grid` within its cutoff of the point whose key
// near_ranges gave as `s`: their numbers into `id` and squared distances into `r2` (room for
// last - first each), in order; returns how many.
std::size_t hits(const Pair_grid& grid, const double* s, int first, int last, int* id, double* r2);
std::size_t hits_scalar(const Pair_grid& grid, const double* s, int first, int last, int* id,
                        double* r2);

} // namespace lorimax::pair_hits
