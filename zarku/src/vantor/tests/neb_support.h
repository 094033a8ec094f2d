// Test support for elastic bands: the run record of a path over plain variables or atoms as
// the read-in leaves it, and views of the images of the path record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"

namespace zarku::testing {

using Vec = std::vector<double>;

// Input of path_record. `start` and each entry of `frames` are flat coordinate lists, x, y, z per
// atom when `atoms` is true. `codes` and `weights` are read only for atoms, and a `weights` that
// is not empty must have an entry for each atom, because it is indexed without a size check.
struct Path_input {
    Vec start;
    std::vector<Vec> frames;
    std::int32_t icoord = 100;
    std::int32_t nimage = 10;
    bool atoms = false;
    std::vector<std::int32_t> codes; // per atom (atoms only); 0 when empty
    Vec weights;                     // per atom (atoms only); 1 when empty
    double tolerance = 1e-3;
};

// `atoms` stays false, so path_record hands over no spec, and nz and nweight are 0.
inline Path_input plain_path(Vec start, std::vector<Vec> frames, std::int32_t icoord,
                             std::int32_t nimage) {
    Path_input p;
    p.start = std::move(start);
    p.frames = std::move(frames);
    p.icoord = icoord;
    p.nimage = nimage;
    return p;
}

inline Path_input atom_path(Vec start, std::vector<Vec> frames, std::int32_t icoord,
                            std::int32_t nimage, std::vector<std::int32_t> codes) {
    Path_input p = plain_path(std::move(start), std::move(frames), icoord, nimage);
    p.atoms = true;
    p.codes = std::move(codes);
    return p;
}

// The record a read-in leaves for `p`, every module at its load values.
inline void path_record(const Path_input& p) {
    using vnt_global::glob;
    reset_optimiser();
    vnt_global::printl = 2;
    vnt_global::printf = 2;
    vnt_constants::vnt_constants_init(); // as the read-in does
    vnt_global::pi = 3.141592653589793;
    glob.atom_input = p.atoms;
    glob.icoord = p.icoord;
    glob.nimage = p.nimage;
    glob.ncons = glob.nconn = 0;
    glob.tolerance = p.tolerance;
    glob.neb_spring = 0.01;
    glob.climb_factor = 3.0;
    glob.freeze_factor = 1.0;
    // Holds the frames one after the other, then one weight per atom. Two atoms with two frames
    // give 12 coordinates and 2 weights, so nvarin2 is 14.
    Vec coords2;
    for (const Vec& f : p.frames)
        coords2.insert(coords2.end(), f.begin(), f.end());
    const auto n = static_cast<std::int32_t>(p.start.size());
    const std::int32_t nat = p.atoms ? n / 3 : 0;
    std::vector<std::int32_t> spec;
    if (p.atoms) {
        spec = p.codes;
        // Cuts or pads the codes to one per atom; the next resize appends an 8 for each atom.
        // Three atoms with codes {-1} give {-1, 0, 0, 8, 8, 8}.
        spec.resize(static_cast<std::size_t>(nat), 0);
        spec.resize(static_cast<std::size_t>(2 * nat), 8);
        for (std::int32_t i = 0; i < nat; ++i)
            coords2.push_back(p.weights.empty() ? 1.0 : p.weights[static_cast<std::size_t>(i)]);
    }
    // The sizes are taken from the finished vectors, so coords2 and spec must be complete by here.
    vnt_global::Glob_input in;
    in.nvarin = n;
    in.nvarin2 = static_cast<std::int32_t>(coords2.size());
    in.nspec = static_cast<std::int32_t>(spec.size());
    in.coords = p.start;
    in.coords2 = coords2;
    in.spec = spec;
    in.nz = nat;
    in.nframe = static_cast<std::int32_t>(p.frames.size());
    in.nweight = nat;
    vnt_global::vnt_allocate_glob(in);
}

// Copies image `i`, counted from 1. With 6 variables per image, image 3 is elements 12 to 17. The
// path must be set up first, since varperimage gives the length.
inline Vec image_of(const vnt_allocate::Real1& a, std::int32_t i) {
    const auto n = static_cast<std::size_t>(vnt_neb::neb.varperimage);
    const auto f = a.flat().subspan(static_cast<std::size_t>(i - 1) * n, n);
    return Vec(f.begin(), f.end());
}

// Like image_of, but the length is the first extent of xcoords_img, not varperimage.
inline Vec column_of(std::int32_t i) {
    const auto rows = static_cast<std::size_t>(vnt_neb::neb.xcoords_img.extent(1));
    const auto f =
        vnt_neb::neb.xcoords_img.flat().subspan(static_cast<std::size_t>(i - 1) * rows, rows);
    return Vec(f.begin(), f.end());
}

// f = 0 gives a and f = 1 gives b; between 1 and 3, f = 0.25 gives 1.5. `b` must be at least as
// long as `a`.
inline Vec line_point(const Vec& a, const Vec& b, double f) {
    Vec r(a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        r[k] = a[k] + f * (b[k] - a[k]);
    return r;
}

inline double distance(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

} // namespace zarku::testing
