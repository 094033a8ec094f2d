// Energies of waters of one model with one another, each pair once, a vector of neighbours at a
// time, and of waters with one solute residue, a vector of waters at a time (Highway's targets,
// chosen at run time): the kernels under spam's bulk energy.
#pragma once

#include "pair_grid.h"

#include <cstddef>
#include <cstdint>

namespace lorimax::water_pairs {

// Most atoms a water of the kernel may have.
constexpr int max_atoms = 8;

// The waters, their atoms in the kernel's order (the oxygen first); each point of a pair grid of
// their oxygens, in its cell order, with a record of record_width(atoms) doubles (in any order:
// `starts` says where): the offsets from the oxygen of each atom after the oxygen (x, y and z),
// then whether its energy counts (1 or 0), then zeros; and the model's atom pairs.
struct Waters {
    int atoms = 0;
    int n = 0;                       // waters
    const double* oxygens = nullptr; // each water's oxygen (3 values), water order
    const int* ids = nullptr;        // the water at each cell-ordered point
    const double* records = nullptr;
    // Where each cell-ordered point's record starts (its first entry's place in records),
    // padded past the last point by pad zeros; the kernels move these as the bits of doubles.
    const std::int64_t* starts = nullptr;
    // The cell-ordered points in Cartesian coordinates (with a box: their keys through the
    // cell's rows), padded far beyond any cutoff, in rows of `stride` entries.
    std::size_t stride = 0;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    // Optional, for `every` in a box: the cell-ordered points' keys in single precision, in rows
    // of `stride` entries, for a first look at each later point; and each point's keys and
    // record's start (`starts`, its bits in a double), 4 doubles a point.
    const float* fx = nullptr;
    const float* fy = nullptr;
    const float* fz = nullptr;
    const double* points = nullptr;
    // Atom a of one water with atom b of another, at [a atoms + b]: q_a q_b times Coulomb's
    // constant, and the Lennard-Jones A and B.
    const double* qq = nullptr;
    const double* lj_a = nullptr;
    const double* lj_b = nullptr;
};

// The entries of a row over n waters (Waters::stride): room for the pad, and a whole number of
// cache lines and one more, so that the rows, which are read and written side by side, fall in
// different sets of the cache (rows a multiple of 4 KiB apart would share one set).
inline std::size_t row_stride(std::size_t n) {
    return (n + Pair_grid::pad + 63) / 64 * 64 + 8;
}

// Doubles of a water's record (Waters::records): 3 (atoms - 1) + 1 in whole vectors of four.
inline std::size_t record_width(int atoms) {
    return static_cast<std::size_t>(3 * atoms - 2 + 3) / 4 * 4;
}

// Doubles of scratch group_sum over n waters of `atoms` atoms needs: four rows (a neighbour's
// displacement and its point) and one of the points found in single precision.
inline std::size_t scratch_size(int atoms, std::size_t n) {
    (void)atoms;
    return 5 * row_stride(n);
}

// Over the waters at the cell-ordered points [k0, k1) of `grid` (built over the oxygens, its
// cutoff the reach of a pair, at least the widest water's farthest atom from its oxygen), each with
// the waters at later points within that reach of its oxygen (with `every`, every later point at
// the image rounding its fractional difference gives, else the grid's cells in reach): the pairs'
// energies (kcal/mol; every atom of one with every atom of the other) summed, each times how many
// of the two count it, a water counting it when its energy counts and the other has an atom within
// sqrt(cut2) of its oxygen. The offsets must keep each atom at its image nearest the other's oxygen
// (the caller's box check). The same bits on any thread.
double group_sum(const Pair_grid& grid, const Waters& all, int k0, int k1, bool every, double cut2,
                 double* scratch);

// The cell-ordered points [0, points) of `grid` (with a box) that some atom of `keys` (`atoms`
// of them, 3 fractional keys each, as Pair_grid::key_of makes them) has within sqrt(cut2), at
// the image rounding their fractional difference gives (the nearest where sqrt(cut2) is under
// half every width of the cell): into `out` (room for `points`), in cell order; how many.
std::size_t near_points(const Pair_grid& grid, std::size_t points, const double* keys,
                        std::size_t atoms, double cut2, int* out);

// Waters of one model with one residue's atoms, the waters a vector of lanes: for each water its
// residue's first atom from its oxygen, the residue whole about that atom (`res`: each atom's
// offset from it), and its own atoms from its oxygen.
struct Residue_waters {
    int atoms = 0;               // a water's atoms, at most max_atoms
    int nr = 0;                  // the residue's atoms
    const double* res = nullptr; // 3 an atom
    // Water atom a with residue atom b at [a nr + b]: q_a q_b times Coulomb's constant, and the
    // Lennard-Jones A and B.
    const double* qq = nullptr;
    const double* lj_a = nullptr;
    const double* lj_b = nullptr;
    std::size_t m = 0;      // waters
    std::size_t stride = 0; // entries a row, at least m rounded up to whole vectors of 8
    // Rows: the first atom's x, y and z from each oxygen, then each water atom's offset from its
    // oxygen (x, y and z an atom); the lanes past m are read and left out.
    const double* rows = nullptr;
};

// The rows of Residue_waters over m waters of `atoms` atoms, and their stride.
inline std::size_t residue_stride(std::size_t m) {
    return (m + 7) / 8 * 8;
}
inline std::size_t residue_rows(int atoms) {
    return 3 + 3 * static_cast<std::size_t>(atoms);
}

// The summed energies (kcal/mol, Coulomb and Lennard-Jones, every atom pair) of the waters with
// the residue.
double residue_sum(const Residue_waters& rw);

} // namespace lorimax::water_pairs
