// Test support: where a map file stores point (i, j, k) when MAPC, MAPR, MAPS give the place of
// axes a, b, c in the storage order (1 fastest).
#pragma once

#include <array>

namespace kestro::emap::testing {

// Stride of each axis: the product of the extents of the axes stored faster.
inline std::array<int, 3> storage_strides(const std::array<int, 3>& order,
                                          const std::array<int, 3>& n) {
    std::array<int, 3> stride{};
    for (int a = 0; a < 3; ++a) {
        stride[a] = 1;
        for (int b = 0; b < 3; ++b)
            if (order[b] < order[a])
                stride[a] *= n[b];
    }
    return stride;
}

} // namespace kestro::emap::testing
