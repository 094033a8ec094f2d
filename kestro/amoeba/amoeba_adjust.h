// AMOEBA masked pairs: the pairs close in the covalent structure (all of them among the
// topology's excluded pairs, so the pair list leaves them out) with the class of each, the five
// weight tables the classes index, the per-entry dipole tensors of the field corrections, and the
// separation every masked-pair kernel works from.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::amoeba_adjust {

// Bit values: 1 a non-empty list was read, 4 fields, 8 energies and forces.
inline std::int32_t do_flag = 0;

inline constexpr int num_classes = 9;
inline std::int32_t num_adjust_list = 0;
inline Allocatable<std::int32_t> adjust_list; // 3 per entry: atom i, atom j, class 1..9
inline std::array<double, num_classes> vdw_weight{}, mpole_weight{}, direct_weight{},
    polar_weight{}, mutual_weight{};
inline Allocatable<double> dipole_dipole_tensor; // 6 per entry: xx xy xz yy yz zz, zero at start

// Reads "AMOEBA_ADJUST_" and the five weight sections (van der Waals, multipole, direct, polar,
// mutual). Returns 1 with bit 1 set after a non-empty list, 0 with bit 1 cleared when there is
// none. Each entry's atoms must lie in 1..natom, its class in 1..9, and the pair must be one of
// the topology's excluded pairs (numex per atom, natex the partners, as the topology holds them),
// else the run stops naming the entry; a weight that is not finite stops it too.
int am_adjust_readparm(int unit, std::int32_t natom, std::span<const std::int32_t> numex,
                       std::span<const std::int32_t> natex);
// 1 fields and energies, 2 fields only, 3 energies only, 0 neither; other values stop the run.
void am_adjust_set_user_bit(int value);

// r_j - r_i of a masked pair from the coordinates (3 per atom), with no image taken. In a
// periodic run a pair farther apart than half the smallest face width of the cell (a molecule
// split by wrapping) stops the run naming both atoms and the distance.
std::array<double, 3> am_adjust_separation(std::span<const double> crd, std::int32_t i,
                                           std::int32_t j);

// Releases the list and the tensors and clears bit 1.
void am_adjust_deallocate();

} // namespace kestro::amoeba_adjust
