// The lattice Green's function of the seven-point Laplacian on the unit cubic grid, times 4 pi:
// G(i,j,k) = 4 pi Int_0^inf exp(-6t) I_i(2t) I_j(2t) I_k(2t) dt, the solution of
// 6 G(r) - sum over the six neighbours G(r + e) = 4 pi delta(r) that vanishes at infinity; it
// tends to 1/|r| far from the origin. Generates the data of the PB Green's table (blk_green).
#pragma once

#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

// Largest grid offset the table holds, on each axis.
inline constexpr int green_max_offset = 40;

// G at the offset (i, j, k), each 0..green_max_offset.
double lattice_green(int i, int j, int k);

// Every G(i,j,k) with 40 >= i >= j >= k >= 0 in the order i, then j, then k (k innermost):
// green_packed_count values.
inline constexpr std::size_t green_packed_count = 12341;
void lattice_green_packed(std::span<double> out);

// FNV-1a over the bit patterns of `values`: the checksum stored with the table's data.
std::uint64_t green_checksum(std::span<const double> values);

} // namespace kestro::poisson_boltzmann
