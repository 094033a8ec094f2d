// Where atoms may stand: positions finite and within reach, and no two atoms at one point or on
// periodic images of one point (every force term divides by their distance). The engine's checks
// of positions from callers and files and the analysis library's frames are held to these.
#pragma once

#include "lib/export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestro::point_checks {

// The largest coordinate magnitude (Angstrom) a coordinate file or caller may give: far beyond
// any molecular system, far inside what the cell and pair-list grids' arithmetic can index.
inline constexpr double coordinate_limit = 1.0e8;

// Atoms closer than this (Angstrom) to a periodic image of one another lie on one point:
// coordinate files hold 7 decimals, so an atom written on another's image along a cell vector
// that is not along x lands some 1e-7 A off it, far closer than any force field lets atoms come.
inline constexpr double image_distance = 1e-5;

// Which atoms may share a point: LES copies of one atom (different copy numbers above 0 in
// `copies`); with `zero_factor`, only those it passes (their LES pair factor 0 both ways: every
// other pair meets in the pair sums); with `in_place`, only at one point of the stored positions,
// not on each other's periodic images.
struct Shared_points {
    std::span<const std::int32_t> copies;
    bool (*zero_factor)(std::size_t, std::size_t) = nullptr;
    bool in_place = false;
};

// A number and a point as the refusal lines write them ("nan", "1e+06", "(1, 2, 3)").
KESTRO_EXPORT std::string number_text(double v);
KESTRO_EXPORT std::string point_text(const double* p);

// The first of n atoms whose position is not finite or beyond coordinate_limit: its refusal
// line ("Error: atom 3 has a position that is not finite: (...)"), or empty.
KESTRO_EXPORT std::string positions_finite_fault(const double* xyz, std::size_t n);

// natom positions: each finite and within coordinate_limit, and no two atoms at one point, nor
// within image_distance of one another along each axis (the rule of a periodic cell without
// its images), but the copies that may share one. Empty, or the refusal line naming the atoms
// and the point (or both points and their distance).
KESTRO_EXPORT std::string same_points_fault(std::span<const double> xyz, std::int32_t natom,
                                            const Shared_points& copies = {});

// same_points_fault in a periodic cell, and no atom on a periodic image of another. `recip` maps
// a position to fractional coordinates (fractional j = sum over i of x_i recip[i + 3 j]); an atom
// lies on an image of another when, along every cell axis, their fractional coordinates reduced
// into the cell agree to within image_distance measured across that axis's planes.
KESTRO_EXPORT std::string cell_points_fault(std::span<const double> xyz, std::int32_t natom,
                                            std::span<const double, 9> recip,
                                            const Shared_points& copies = {});

// The grid of cells in fractional coordinates that the quick pass of cell_points_fault sorts n
// atoms into: count[j] cells along axis j, their faces at fractional (k - shift) / count[j];
// counts of 0 when it sorts none and the full search runs at once.
struct Image_grid {
    std::uint32_t count[3] = {0, 0, 0};
    // Off the cell's own faces, where lattices put atoms.
    double shift = 0.3819660112501051;
};
KESTRO_EXPORT Image_grid image_grid(std::size_t n, std::span<const double, 9> recip,
                                    double distance = image_distance);

// The positions of n atoms copied on the threads.
KESTRO_EXPORT void copy_positions(const double* from, std::size_t n, double* to);

// cell_points_fault (no atoms that may share a point) for positions given call after call, each
// a little moved from the last. Positions that pass with every pair `room` apart across some cell
// axis's planes are kept as the reference; later ones in the same cell whose atoms each lie
// within (room - image_distance) / 2 of their reference place keep every pair apart, and pass
// after one vector pass over the two sets. Any others get the full check, and become the
// reference when they pass with the room.
class Moved_points_check {
public:
    explicit Moved_points_check(double room = 0.1) : room_(room) {}
    // Empty, or the refusal line; positions that pass are copied to `accepted` when given.
    KESTRO_EXPORT std::string fault(std::span<const double> xyz, std::int32_t natom,
                                    std::span<const double, 9> recip, double* accepted = nullptr);
    // Whether the last call passed by the reference alone.
    bool last_by_reference() const { return by_reference_; }

private:
    std::vector<double> reference_;
    std::array<double, 9> recip_{};
    bool held_ = false;
    bool by_reference_ = false;
    bool tried_ = false;      // whether a try for a reference was made
    bool used_ = false;       // whether a call passed by the reference since the last try
    bool waits_done_ = false; // whether the calls since the last miss have waited
    int skip_ = 0;            // calls that make no try after a try that served no call
    int waited_ = 0;          // and how many have
    double room_;
};

} // namespace kestro::point_checks
