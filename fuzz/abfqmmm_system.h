// Shared set-up of the adaptive QM/MM rule-file targets: a fresh record holding a small
// dipeptide fragment and a water (15 atoms, 3 residues) with its connection table.
#pragma once

#include <algorithm>
#include <vector>

#include "kestro/qmmm/abfqmmm_module.h"

namespace kestro::fuzz {

template <class T> void fill(Allocatable<T>& a, const std::vector<T>& v) {
    // The old contents go first and the new size comes from v, so a repeated set-up keeps nothing
    // from an earlier, differently sized array.
    a.release();
    a.allocate(static_cast<std::int64_t>(v.size()));
    std::copy(v.begin(), v.end(), a.begin());
}

inline void load_abfqmmm_system() {
    auto& p = abfqmmm_module::abfqmmm_param;
    // The record is global and outlives a single input; resetting it keeps settings of the
    // previous run out of this one.
    p = {};
    p.natom = 15;
    p.nres = 3;
    p.max_bonds_per_atom = 4;
    fill(p.atom_name, std::vector<Word4>{"N", "H", "CA", "HA", "CB", "C", "O", "N", "H", "CA", "C",
                                         "O", "O", "H1", "H2"});
    const std::vector<Word4> ala(7, "ALA"), gly(5, "GLY"), wat(3, "WAT");
    std::vector<Word4> labels(ala);
    labels.insert(labels.end(), gly.begin(), gly.end());
    labels.insert(labels.end(), wat.begin(), wat.end());
    fill(p.residue_label, labels);
    fill(p.residue_number, std::vector<std::int32_t>{1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3});
    // Turns a 1-based atom number into the offset of its first coordinate, the form the bond lists
    // use: atom 8 gives 21.
    const auto at = [](std::int32_t a) { return 3 * (a - 1); };
    const std::vector<std::int32_t> h1{at(1), at(3), at(8), at(13), at(13)},
        h2{at(2), at(4), at(9), at(14), at(15)},
        a1{at(1), at(3), at(3), at(6), at(6), at(8), at(10), at(11)},
        a2{at(3), at(5), at(6), at(7), at(8), at(10), at(11), at(12)};
    // The 5 and 8 are the lengths of the h and a pairs and must change with them. The first set
    // holds the bonds to hydrogen, including both of the water's; the second holds the rest, with
    // 6-8 joining the two residues.
    abfqmmm_module::abfqmmm_connection_list(15, 5, 8, h1, h2, a1, a2);
}

} // namespace kestro::fuzz
