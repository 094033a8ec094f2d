// Energies of waters of one model with one another, each pair once, a vector of neighbours at a
// time (Highway's targets, chosen at run time): the kernel under spam's bulk energy.
#pragma once

#include "pair_grid.h"

#include <cstddef>

namespace lorimax::water_pairs {

// Most atoms a water of the kernel may have.
constexpr int max_atoms = 8;

// The waters, their atoms in the kernel's order (the oxygen first); each point of a pair grid of
// their oxygens, in its cell order (padded as its keys are), with rows of `stride` entries: the
// offsets from the oxygen of each atom after the oxygen (x, y and z a row each), then whether
// its energy counts (1 or 0); and the model's atom pairs.
struct Waters {
    int atoms = 0;
    std::size_t stride = 0;
    const double* rows = nullptr; // 3 (atoms - 1) + 1 rows
    // The cell-ordered points in Cartesian coordinates (with a box: their keys through the
    // cell's rows), padded far beyond any cutoff.
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    // Atom a of one water with atom b of another, at [a atoms + b]: q_a q_b times Coulomb's
    // constant, and the Lennard-Jones A and B.
    const double* qq = nullptr;
    const double* lj_a = nullptr;
    const double* lj_b = nullptr;
};

// The water asking: whether its energy counts (1 or 0) and its atoms' offsets (3 an atom, the
// kernel's order: the oxygen's zero).
struct Water {
    double counts = 0.0;
    const double* off = nullptr;
};

// The neighbours of one asking water, packed from the grid's cell ranges: the oxygen-to-oxygen
// displacement, then the rows of Waters, `room` entries a row, m of them in use.
struct Packed {
    double* x = nullptr;
    std::size_t room = 0;
    std::size_t m = 0;
};

// Doubles of scratch a Packed over n points of a model of `atoms` atoms needs.
inline std::size_t scratch_size(int atoms, std::size_t n) {
    return static_cast<std::size_t>(3 * atoms + 1) * (n + Pair_grid::pad);
}

// p over scratch of scratch_size(atoms, n), empty.
inline Packed packed(double* scratch, std::size_t n) {
    return {scratch, n + Pair_grid::pad, 0};
}

// Onto p: the cell-ordered points [first, last) of `grid` within its cutoff of the asking
// water's oxygen (its key s from near_ranges, or with `wrap` its own key, each fractional
// difference then taken to its nearest whole cell; without, the displacements are taken from the
// Cartesian points less the image of s). Each point is packed once at most.
void pack(const Pair_grid& grid, const double* s, int first, int last, bool wrap, const Waters& all,
          Packed& p);

// Over p's waters: the pair's energy (kcal/mol; every atom of one with every atom of the other)
// times how many of the two count it, a water counting it when its energy counts and the other
// has an atom within sqrt(cut2) of its oxygen. The offsets of both must keep each atom at its
// image nearest the other's oxygen (the caller's box check).
double packed_sum(const Water& w, const Waters& all, double cut2, Packed& p);

} // namespace lorimax::water_pairs
