// The two fixed neck tables of the GBn model (igb 7 and 8).
#pragma once

#include <array>

namespace kestro::genborn {

inline constexpr int neck_table_size = 21;

// Stored with the descreened atom's index a varying fastest: element (a, b) at a + 21*b.
extern const std::array<double, 441> neckmaxval;
extern const std::array<double, 441> neckmaxpos;

inline int neck_index(int a, int b) {
    return a + neck_table_size * b;
}

} // namespace kestro::genborn
