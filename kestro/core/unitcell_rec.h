// The periodic box: cell and reciprocal vectors (as columns, first index fastest), lengths, face
// widths, the previous cell, box values, volume, the largest inscribed sphere and the cut-offs of
// the pair list. One process-wide record, zero at load; the Ewald code fills it and whatever
// writes or reads a box reads it here.
#pragma once

#include <array>
#include <cstddef>

namespace kestro::ewald {

struct Unitcell_rec {
    std::array<double, 9> ucell{}; // (1:3, j) is cell vector j (A)
    std::array<double, 9> recip{}; // (1:3, j) is reciprocal vector j (1/A)
    std::array<double, 3> cell_lengths{};
    std::array<double, 3> face_widths{};
    std::array<double, 9> old_ucell{};
    std::array<double, 9> old_recip{};
    double a = 0, b = 0, c = 0;
    double alpha = 0, beta = 0, gamma = 0; // degrees
    double volume = 0;
    double sphere = 0;
    double cutoffnb = 0;
    double skinnb = 0;
    double cutlist = 0;
    double filter_cut = 0;
};
static_assert(offsetof(Unitcell_rec, a) == 42 * 8);
static_assert(sizeof(Unitcell_rec) == 54 * 8);

inline Unitcell_rec unitcell;

} // namespace kestro::ewald
