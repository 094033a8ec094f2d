// c ? a : b without a branch, for the grid kernels: a condition that changes at random across
// the grid mispredicts a branch per point, and the unchosen value may be an infinity or NaN.
#pragma once

#include <bit>
#include <cstdint>

namespace kestro::rism3d_kernels {

inline double select(bool c, double a, double b) {
    const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(c);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) |
                                 (std::bit_cast<std::uint64_t>(b) & ~mask));
}

} // namespace kestro::rism3d_kernels
