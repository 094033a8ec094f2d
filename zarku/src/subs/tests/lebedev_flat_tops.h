// Test support: while it lives, a flat top of order 3 or 6 lays its tied maxima on their Lebedev
// grids (blended, or one with its images where the atoms are exactly symmetric), not the product
// grid about its axis.
#pragma once

#include "zarku/src/modules/gridpoints_frame.h"

namespace zarku::testing {

struct Lebedev_flat_tops {
    Lebedev_flat_tops() { zarku_gridpoints_module::flat_top_product_grid = false; }
    ~Lebedev_flat_tops() { zarku_gridpoints_module::flat_top_product_grid = true; }
    Lebedev_flat_tops(const Lebedev_flat_tops&) = delete;
    Lebedev_flat_tops& operator=(const Lebedev_flat_tops&) = delete;
};

} // namespace zarku::testing
