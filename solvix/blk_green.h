// The lattice Green's-function table of the PB solvers: G(i,j,k) for grid offsets 0..40 on each
// axis (i fastest), 4 pi times the Green's function of the seven-point Laplacian, in units of one
// over the grid spacing. The table starts with the entries i >= j >= k filled (the data written
// by solvix/tools/gen_blk_green) and the others 0; pb_green fills the rest by symmetry.
#pragma once

#include <array>
#include <cstdint>

namespace kestro::poisson_boltzmann {

inline constexpr int green_size = 41;

struct Blk_green_rec {
    std::array<double, green_size * green_size * green_size> g{};

    double& operator()(int i, int j, int k) {
        return g[static_cast<std::size_t>(i + green_size * (j + green_size * k))];
    }
    double operator()(int i, int j, int k) const {
        return g[static_cast<std::size_t>(i + green_size * (j + green_size * k))];
    }
};

extern Blk_green_rec blk_green;

// The 12341 delivered entries, i from 0 to 40, j from 0 to i, k from 0 to j (k innermost), and
// the checksum of their bit patterns.
extern const std::array<double, 12341> blk_green_delivered;
extern const std::uint64_t blk_green_delivered_checksum;

// Copies each delivered entry G(i,j,k), i >= j >= k, to the five permutations of its indices.
// Repeating it changes nothing.
void pb_green();

} // namespace kestro::poisson_boltzmann
