// Exclusion lists of the direct-space sum built from the topology exclusions: for every atom
// all its excluded partners (the pair list leaves them out) and every excluded pair once (the
// adjustment subtracts their reciprocal-space share again), and the atom counts per van der Waals
// type. Kernels over plain arrays; atoms are numbered from 1 in the data.
//
// numex(i) entries of natex, one block per atom in atom order, list the partners of atom i;
// entries of 0 or less are placeholders and skipped.
#pragma once

#include <span>

namespace kestro::ewald {

// nummask(i), maskptr(i) (entries before atom i) and the partners in lstmask: first the
// lower-numbered partners in increasing order, then the atom's own listed partners in topology
// order. `capacity` is the room of lstmask ("MXLSTMSK").
void load_list_mask(std::span<const int> numex, std::span<const int> natex, int natom, int capacity,
                    int verbose, std::span<int> nummask, std::span<int> maskptr,
                    std::span<int> lstmask);
// The same into the pair-list module (nblist), with the Ewald verbose switch.
void load_list_mask(std::span<const int> numex, std::span<const int> natex, int natom,
                    int capacity);

// Every listed pair once as (lower, higher), in atom and then topology order ("MXADJMSK"
// capacity).
void load_adj_mask(std::span<const int> numex, std::span<const int> natex, int natom, int capacity,
                   int verbose, std::span<int> list_i, std::span<int> list_j, int& count);
// Appends the pairs i < j of QM atoms (flag != 0) that the exclusions do not list.
void load_adj_mask_qmqm(std::span<const int> numex, std::span<const int> natex, int natom,
                        int capacity, int verbose, std::span<int> list_i, std::span<int> list_j,
                        int& count, std::span<const int> qm_flags);

// Atoms per type (type indices from 1).
void vdw_correct_setup(int natom, std::span<const int> type_index, int ntypes,
                       std::span<int> counts);

} // namespace kestro::ewald
