// Bookkeeping after a partition: orbital numbering of every subsystem, per-atom core counts and
// subsystem lists, the global atom-pair list (a pair owns a diatomic block when some subsystem
// holds both atoms), its bucket index and the per-pair subsystem counts.
#pragma once

#include <cstdint>

namespace kestro::sebomd {

// Orbital numbering and storage checks, core counts, atom-to-subsystem lists; error_flag set to
// 1 on an error and otherwise left as it was.
void se_sproc1(std::int32_t& error_flag);
// The pair list; error_atom 0, or the atom whose pair did not fit. Every build after the first
// keeps the previous list in se_pairij first.
void se_bpair(std::int32_t& error_atom);
// The bucket index of the pair list: bucket P mod npairs of the pair code P.
void se_ijmake();
// Per pair, the subsystems holding both atoms as core with core or inner buffer (1) and at all (2).
void se_sproc2();
// The position of pair (i, j), i > j, in the pair list, or 0 when it is not listed.
void se_ijfind(std::int32_t npairs, std::int32_t i, std::int32_t j, std::int32_t& k);
// Binary search of key in the ascending values(lo..hi) (1-based); pos 0 when absent.
void se_binloc(const std::int32_t* values, std::int32_t lo, std::int32_t hi, std::int32_t key,
               std::int32_t& pos);

// The pair data of a new partition, in order: orbital numbering, pair list, block pointers,
// starting density (fresh the first time, then re-mapped), pair index, per-pair counts;
// ierror 1 after the first step that failed.
void se_pair_data(std::int32_t& ierror);

} // namespace kestro::sebomd
