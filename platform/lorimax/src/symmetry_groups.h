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
};

// Groups of units with children first (their swap carries the children along), then the others.
using Groups = std::vector<Group>;

Groups find_groups(const Topology& top, std::span<const int> atoms);

struct Work {
    std::vector<int> map, best;
    std::vector<double> moved, mapped;
};

// The smallest RMSD of x from ref (3 values an atom, mask order) over the groups' mappings,
// found by fitting and remapping in turn until the mapping stays (after the best fit unless
// `fit` is false).
double best_rmsd(std::span<const double> ref, std::span<const double> x, const Groups& groups,
                 bool fit, Work& work);

} // namespace lorimax::symmetry
