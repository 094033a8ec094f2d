// Test support: an ALA-GLY dipeptide fragment and a water for the adaptive QM/MM tables.
#pragma once

#include "kestro/qmmm/tests/abfqmmm_system.h"

namespace kestro::abfqmmm_test {

//  1 N   2 H   3 CA  4 HA  5 CB  6 C   7 O     ALA
//  8 N   9 H  10 CA 11 C  12 O                 GLY
// 13 O  14 H1 15 H2                            WAT (with its H-H bond)
inline System peptide() {
    System s;
    s.names = {"N", "H", "CA", "HA", "CB", "C", "O", "N", "H", "CA", "C", "O", "O", "H1", "H2"};
    s.mass = {14.01, 1.008, 12.01, 1.008, 12.01, 12.01, 16.0, 14.01,
              1.008, 12.01, 12.01, 16.0,  16.0,  1.008, 1.008};
    s.heavy_bonds = {{1, 3}, {3, 5}, {3, 6}, {6, 7}, {6, 8}, {8, 10}, {10, 11}, {11, 12}};
    s.hydrogen_bonds = {{1, 2}, {3, 4}, {8, 9}, {13, 14}, {13, 15}, {14, 15}};
    s.residue_pointer = {1, 8, 13, 16};
    s.residue_names = {"ALA", "GLY", "WAT"};
    return s;
}

} // namespace kestro::abfqmmm_test
