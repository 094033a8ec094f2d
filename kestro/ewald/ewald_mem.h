// The periodic-electrostatics blocks of the work-array layout.
#pragma once

#include <cstdint>

namespace kestro::ewald {

// Reserves the Ewald blocks after x_start (reals) and ix_start (integers) and returns the first
// free slots in x_new_end and ix_new_end. Sets ew_adj_len of memory to 2 nnb and reserves the two
// exclusion-adjustment lists of that length.
void ewald_mem(std::int32_t maxpr, std::int32_t natom, std::int32_t nnb, std::int32_t& x_start,
               std::int32_t& x_new_end, std::int32_t& ix_start, std::int32_t& ix_new_end);

} // namespace kestro::ewald
