// The LES build's handling of the LES part of a topology once it is read: limits, value checks
// and the LES adjust pair list. Each refusal writes its message on unit 6, sets ierr to 1 and
// returns false; the caller decides between refusing the set-up and ending the run.
#pragma once

#include <cstdint>
#include <span>

namespace kestro::les {

// les_ntyp within the factor table and natom within the per-atom arrays: "Exceeded MAXLESTYP"
// or "Exceeded MAXLES" with the count.
bool les_limits_usable(std::int32_t les_ntyp, std::int32_t natom, std::int32_t& ierr);

// At least one LES type: "LES_NTYP entry 1 = v is not a type count 1 to 500".
bool les_type_count_usable(std::int32_t les_ntyp, std::int32_t& ierr);

// The LES values stored in lesi and lesr for natom atoms and ncopy copies: at least one type and
// one copy, types 1 ... les_ntyp, copy numbers 0 ... ncopy, finite factors.
bool les_values_usable(std::int32_t natom, std::int32_t ncopy, std::int32_t& ierr);

// Rebuilds the adjust list from lesi and lesr: every pair i < j not in the excluded-atom list of
// i whose factor (row of i's type, column of j's type) differs from 1 by more than the
// single-precision 0.01. `excluded_counts` holds natom counts, `excluded_list` the partners of
// atom 1 first, then of atom 2, and so on. Empty in path-integral mode. "EXCEEDED MAXLESADJ!"
// when the list would pass its limit.
bool build_les_adjust_list(std::int32_t natom, std::span<const std::int32_t> excluded_counts,
                           std::span<const std::int32_t> excluded_list, bool path_integral,
                           std::int32_t& ierr);

} // namespace kestro::les
