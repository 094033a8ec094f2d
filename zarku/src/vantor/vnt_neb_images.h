// Views of the path record shared by the set-up, the force pass and the image cycle: the slice
// of one image in the flat optimiser arrays, the Cartesian column of an image, the per-image
// trajectory files and small vector sums.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"

namespace zarku::vnt_neb::images {

inline std::size_t count(std::int64_t n) {
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Image i's variables in an array indexed like glob.icoords.
inline std::span<double> of(vnt_allocate::Real1& a, std::int32_t i) {
    return a.flat().subspan(count(neb.cstart(i) - 1), count(neb.varperimage));
}

// Cartesian column i of neb.xcoords_img.
inline std::span<double> column(std::int32_t i) {
    const std::size_t rows = count(neb.xcoords_img.extent(1));
    return neb.xcoords_img.flat().subspan(count(i - 1) * rows, rows);
}

// Weights of one image's variables (the same for every image).
inline std::span<const double> weights() {
    return vnt_global::glob.iweight.flat().first(count(neb.varperimage));
}

inline bool frozen(std::int32_t i) {
    return neb.frozen(i) != 0;
}

inline double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

inline double norm(std::span<const double> a) {
    return std::sqrt(dot(a, a));
}

// Column i into glob.xcoords, for the next evaluation.
void load(std::int32_t i);

// Whether image i has a trajectory file (print level, atoms, master, image number).
bool has_file(std::int32_t i);
// Appends a geometry to image i's file when it has one.
void append_to_file(std::int32_t i, std::span<const double> coords);

// Cartesian weights of image 1 from the per-atom codes (1.0 each without atoms), copied to every
// image; a count other than neb.varperimage ends the run.
void cartesian_weights();

} // namespace zarku::vnt_neb::images
