// The two-electron part of the NDDO Fock matrix for regions of any orbital counts (1, 4 or 9 per
// atom): the one-centre terms (the s/p terms of every atom plus the terms of atoms with d
// orbitals) and the two-centre Coulomb and exchange terms of every pair, read from the rotated
// pair blocks of the two-electron store. F and P are packed lower triangles (element (I, J),
// I >= J, at I(I-1)/2 + J, 1-based); every routine adds to F.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::qm2_fock_d {

// Start (1-based) in the two-electron store of the block of each atom pair, (N, N) column by
// column; -1 on the diagonal.
inline Allocatable<std::int32_t> w_position;
inline std::int32_t w_position_initialized = 0;

// Rebuilds w_position for the region's atoms: pairs i = 2..N, j < i in that order, each block
// npair(i) x npair(j) long (npair 1, 10, 45 for 1, 4, 9 orbitals).
void initializewposition();

// Adds the one-centre terms of every atom; reset != 0 drops the cached d-atom integrals and
// rebuilds w_position.
void qm2_fock1_d(std::span<double> f, std::span<const double> p, std::int32_t reset);

// Adds the two-centre terms of every ordered pair of atoms from the store w; copies each atom's
// diagonal density block into the working state on the way.
void qm2_fock2_d(std::span<double> f, std::span<const double> p, std::span<const double> w);

// One ordered pair: the Coulomb terms of A's orbital pairs from B's density, and, when B's
// orbitals come first, the exchange terms of the A-B block. wpair is the pair's block (the later
// atom's pair index outer); na, nb orbital counts; first_a, first_b first orbitals.
void w2fock_atompair(std::span<const double> wpair, std::span<double> f, std::span<const double> p,
                     std::int32_t na, std::int32_t nb, std::int32_t first_a, std::int32_t first_b);

} // namespace kestro::qm2_fock_d
