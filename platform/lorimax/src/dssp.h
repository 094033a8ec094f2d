// Secondary structure of protein residues from backbone hydrogen bonds (electrostatic bond
// energy below -0.5 kcal/mol, amide hydrogens placed from the previous residue's carbonyl):
// helices of 3, 4 and 5 residues, bridges and ladders, turns and bends.
#pragma once

#include "pair_grid.h"

#include <array>
#include <span>
#include <vector>

namespace lorimax::dssp {

// The backbone atoms of one residue (indices into the coordinates); prolines donate no bond.
struct Residue_atoms {
    int n = -1, ca = -1, c = -1, o = -1;
    bool proline = false;
};

// Per-residue scratch kept between frames (no allocation once sized).
struct Work {
    struct Bond {
        int partner = -1;
        double energy = 0.0;
    };
    std::vector<std::array<double, 3>> n, ca, c, o, h;
    std::vector<char> has_h, break_before;
    std::vector<std::array<Bond, 2>> acceptor; // the residue's N-H to the best two C=O
    std::vector<std::array<Bond, 2>> donor;    // the residue's C=O from the best two N-H
    std::vector<std::array<char, 6>> helix;    // turn flags by stride 3..5
    struct Ladder {
        bool parallel;
        std::vector<int> i, j;
    };
    std::vector<Ladder> ladders;
    // The pair searches: CA positions in a grid, a residue's later neighbours, the residues
    // that may bridge with one.
    Pair_grid grid;
    std::vector<double> ca_xyz;
    std::vector<int> near, candidates;
    // Tests only: every pair of residues tried, as the reference the searches must agree with.
    bool all_pairs = false;
};

// One-letter codes (H G I E B T S, C for none) of each residue into `ss`, which holds one a
// residue; `xyz` holds 3 values an atom.
void assign(std::span<const double> xyz, std::span<const Residue_atoms> residues, Work& work,
            std::span<char> ss);

} // namespace lorimax::dssp
