// Variable QM solvent region: the set-up that collects the candidate solvent residues and builds
// the first QM list, the ranking of the candidates by their distance to the fixed QM atoms, the
// rewrite of the QM list from a ranking and the comparison of two rankings.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/qmmm/qmmm_vsolv.h"
#include "lib/fixed_text.h"

namespace kestro::qmmm_vsolv_module {

// Takes the first nquant entries of iqmatoms as the fixed QM atoms, collects the residues named
// like the solvent that hold no fixed QM atom (residue r spans residue_pointers(r) ..
// residue_pointers(r + 1) - 1, 1-based), ranks the first n + 1 of them in topology order and
// appends the atoms of the first n to iqmatoms; nquant grows by n * atoms per residue. Unequal
// residue sizes, a solvent centre id beyond the residue size, too few residues or a QM list that
// would outgrow max_qm_atoms end the run.
void qmmm_vsolv_setup(Qmmm_vsolv_type& vsolv, std::int32_t& nquant, std::int32_t max_qm_atoms,
                      std::span<std::int32_t> iqmatoms, std::int32_t nres,
                      std::span<const Word4> residue_names,
                      std::span<const std::int32_t> residue_pointers);

// Writes the solvent part of the QM list: entry fixed_nquant + (k - 1) * natom_solv_res + a + 1
// is nearest_solvent_pointers(k) + a. Level 2 or more lists the nquant entries.
void qmmm_vsolv_update_iqmatoms(std::int32_t fixed_nquant, std::int32_t nearest_qm_solvent,
                                std::span<const std::int32_t> nearest_solvent_pointers,
                                std::int32_t natom_solv_res, std::int32_t nquant,
                                std::span<std::int32_t> iqmatoms, std::int32_t verbosity,
                                const Qmmm_vsolv_type& vsolv);

// Ranks the candidate residues on positions `x` (3 * natom, already centred on the fixed QM
// atoms, `centre` the box centre they sit at) into nearest_solvent_pointers and
// nearest_solvent_distances (squared, A^2); ties go to the lower residue. With verbosity > 0
// writes the new list, naming residues through `residue_pointers` (nres + 1 entries).
void rank_nearest_solvent(Qmmm_vsolv_type& vsolv, std::span<const double> x,
                          std::span<const double> mass, const std::array<double, 3>& centre,
                          std::span<const std::int32_t> residue_pointers);

// Counts the pairs (i, j) with new_list(i) = old_list(j) over the first n entries: fewer than n
// sets list_changed, more than n (or n < 0) ends the run, n = 0 does nothing.
void check_match_partition(bool& list_changed, std::span<const std::int32_t> new_list,
                           std::span<const std::int32_t> old_list, std::int32_t n);

} // namespace kestro::qmmm_vsolv_module
