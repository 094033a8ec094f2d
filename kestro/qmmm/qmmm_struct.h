// The QM region of the run: which atoms are QM atoms, their atomic numbers, the MM atoms of the
// QM/MM link pairs, and the count of no-SHAKE bonds inside the region.
#pragma once

#include <cstdint>
#include <vector>

namespace kestro::qmmm_module {

struct Qmmm_struct_type {
    std::int32_t nquant = 0;
    std::vector<std::int32_t> iqmatoms;           // 1-based atom numbers, nquant entries
    std::vector<std::int32_t> iqm_atomic_numbers; // one per entry of iqmatoms
    std::vector<std::int32_t> mm_link_mask;       // per atom: 1 for the MM atom of a link pair
    std::int32_t qmshake_noshakemask_overlap = 0; // no-SHAKE bonds with both atoms QM
};

inline Qmmm_struct_type qmmm_struct;

// 1 for the QM atoms of the QM region, 0 for the others; a QM atom outside 1..natom ends the run.
std::vector<std::int32_t> qm_atom_flags(int natom);

} // namespace kestro::qmmm_module
