// Energies of waters of one model with one another, each pair once, a vector of neighbours at a
// time (Highway's targets, chosen at run time): the kernel under spam's bulk energy.
#pragma once

#include "pair_grid.h"

#include <cstddef>

namespace lorimax::water_pairs {

// The waters, in the cell order of a pair grid of their oxygens (padded as its keys are): each
// atom's offset from its water's oxygen and whether the water's energy counts (1 or 0); and the
// model's atom pairs.
struct Waters {
    int atoms = 0;
    std::size_t stride = 0; // entries an array: the grid's points and its pad
    const double* off =
        nullptr; // component c of atom b of the water at k: off[(3 b + c) stride + k]
    const double* counts = nullptr;
    // Atom a of one water with atom b of another, at [a atoms + b]: q_a q_b times Coulomb's
    // constant, and the Lennard-Jones A and B.
    const double* qq = nullptr;
    const double* lj_a = nullptr;
    const double* lj_b = nullptr;
};

// The water asking: whether its energy counts (1 or 0) and its atoms' offsets (3 an atom).
struct Water {
    double counts = 0.0;
    const double* off = nullptr;
};

// Doubles of scratch a range of n points needs.
inline std::size_t scratch_size(int atoms, std::size_t n) {
    return (4 + 3 * static_cast<std::size_t>(atoms)) * (n + Pair_grid::pad);
}

// Over the waters of cell-ordered points [first, last) of `grid` within its cutoff of the asking
// water's oxygen (its key s from near_ranges, or with `wrap` its own key, each fractional
// difference then taken to its nearest whole cell): the pair's energy (kcal/mol; every atom of one
// with every atom of the other) times how many of the two count it, a water counting it when
// its energy counts and the other has an atom within sqrt(cut2) of its oxygen. The offsets of
// both must keep each atom at its image nearest the other's oxygen (the caller's box check).
double range_sum(const Pair_grid& grid, const double* s, int first, int last, bool wrap,
                 const Water& w, const Waters& all, double cut2, double* scratch);

} // namespace lorimax::water_pairs
