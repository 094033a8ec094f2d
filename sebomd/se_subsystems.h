// The partition of the system into subsystems for the divide-and-conquer SCF: cores of whole
// residues with inner and outer buffer layers by distance, built from the atom coordinates
// (cluster builder) or from the residue centres (residue builder), or one subsystem of every
// atom with orbitals.
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// Residue subsystems hold every atom of another residue that lies within this distance (Å) of
// one of their core atoms in the inner buffer, with its whole residue. Measured on folded
// peptides under PM3 and AM1: the two-centre energy (H + F) P of one pair of atoms of different
// residues reaches 6 kcal/mol at 2.5-3 Å, 1.8 at 3-3.5, 1.7 at 3.5-4, 0.43 at 4-4.5 and stays
// below 0.14 beyond; a pair that no subsystem holds together loses its density block.
inline constexpr double se_contact_radius = 4.5;

// The partition for the current coordinates into se_subsys; error_flag 1 after a failure.
void se_gensub(std::int32_t& error_flag);

// The two builders. list_pos: next free position of the subsystem atom list (in and out);
// size_sum, size_max, size_max_sub: statistics raised by every subsystem; error_flag set to 1
// on a failure, never cleared.
void se_clustsub(std::int32_t& list_pos, std::int32_t& size_sum, std::int32_t& size_max,
                 std::int32_t& size_max_sub, std::int32_t& error_flag);
void se_resclustsub(std::int32_t& list_pos, std::int32_t& size_sum, std::int32_t& size_max,
                    std::int32_t& size_max_sub, std::int32_t& error_flag);

// Heapsort of n keys ascending (1-based arrays of n entries), moving the companions along.
void se_bsort(std::int32_t n, std::int32_t* keys, std::int32_t* companions);
void se_rsort(std::int32_t n, double* keys, std::int32_t* companions);

// list_len/2 intervals (first, last): sorted by first element and merged where they overlap or
// touch; list_len becomes twice the merged count; overlap 1 when two intervals shared a value.
void se_bovsort1(std::int32_t& list_len, std::int32_t* intervals, std::int32_t& overlap);

} // namespace kestro::sebomd
