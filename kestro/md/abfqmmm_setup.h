// The set-up of an adaptive QM/MM run: the options and user regions of the QM/MM state copied
// into the adaptive record, its topology views and bond tables, the user's selection completed
// along bonds or residues, the option checks and the set-up report on the run log.
#pragma once

#include <cstdint>
#include <span>

#include "lib/fixed_text.h"

namespace kestro::abfqmmm_module {

// Topology pieces the set-up reads; the bond columns hold 3 (atom - 1) as the work arrays do.
struct Setup_topology {
    std::int32_t natom = 0;
    std::int32_t nres = 0;
    std::span<const std::int32_t> residue_pointer; // nres + 1, the last natom + 1
    std::span<const Word4> atom_names;             // natom
    std::span<const Word4> residue_labels;         // nres
    std::span<const double> masses;                // natom
    std::int32_t nbonh = 0;
    std::int32_t nbona = 0;
    std::span<const std::int32_t> bonh_1, bonh_2; // nbonh each
    std::span<const std::int32_t> bona_1, bona_2; // nbona each
};

// Runs once per set-up, after the first QM/MM option pass stored the adaptive settings; leaves
// abfqmmm 1. A topology that does not fit its counts, or a failing check, stops the run.
void abfqmmm_setup(const Setup_topology& t);

} // namespace kestro::abfqmmm_module
