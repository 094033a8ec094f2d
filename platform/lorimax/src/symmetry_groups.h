// Groups of symmetry-equivalent atoms of a topology and the RMSD over their best mapping.
#pragma once

#include "lorimax/topology.h"

#include <span>
#include <vector>

namespace lorimax::symmetry {

// Interchangeable units (positions in the mask's atom list): each unit its head atom first, then
// its children, which may be permuted among themselves within their element.
struct Group {
    std::vector<std::vector<int>> units;
    std::vector<std::vector<int>> elements; // of each unit's atoms
    bool permute_children = true;           // false: a unit moves as a whole (ring flips)
    bool operator==(const Group&) const = default;
};

// Groups of units with children first (their swap carries the children along), then the others.
using Groups = std::vector<Group>;

Groups find_groups(const Topology& top, std::span<const int> atoms);

// Atoms (mask positions) that map among themselves, and every mapping they allow: option o
// maps at[i] to options[o * at.size() + i]; parts holds each option's share of the fit's
// correlation matrix.
struct Block {
    std::vector<int> at, options;
    std::size_t count = 0;
    std::vector<double> parts;
};

// What best_rmsd keeps between calls. The blocks (and which atoms they hold) are fixed over a
// run: built once from the groups and the atom count, and again when a call brings others.
struct Work {
    std::vector<int> map;
    std::vector<double> mapped;
    std::vector<Block> blocks;
    std::vector<char> in_block; // of each atom
    Groups blocks_of;
    std::size_t blocks_atoms = 0;
    bool blocks_built = false;
    std::vector<std::size_t> choice;
};

// Combinations of the blocks' mappings tried one by one at most; past this each block's best
// against the others' in turn.
inline constexpr std::size_t max_tried = 1 << 16;

// The smallest RMSD of x from ref (3 values an atom, mask order) over the groups' mappings
// (after the best fit unless `fit` is false): every combination of the groups' mappings when
// they are at most max_tried, else each group's best against the others' until none changes.
double best_rmsd(std::span<const double> ref, std::span<const double> x, const Groups& groups,
                 bool fit, Work& work);

} // namespace lorimax::symmetry
