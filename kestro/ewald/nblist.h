// Pair-list module state shared with the set-up: the exclusion masks of every atom, the atom
// counts per van der Waals type and the shift of the frozen atoms under belly pressure scaling.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestro::nblist {

// Excluded partners of atom i (1-based): lstmask entries maskptr(i)+1 .. maskptr(i)+nummask(i);
// the vectors are 0-based, so atom i is at index i-1.
inline std::vector<std::int32_t> nummask;
inline std::vector<std::int32_t> maskptr;
inline std::vector<std::int32_t> lstmask;
inline std::vector<std::int32_t> nvdwcls; // atoms of each type, index type-1

inline std::array<double, 3> bcshift{}; // Cartesian shift of the frozen atoms (A)

} // namespace kestro::nblist
