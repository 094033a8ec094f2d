// Shrake-Rupley solvent-accessible surface: each atom's sphere (its radius plus the probe's)
// sampled by points of a golden-section spiral; a point counts when no neighbour's sphere holds
// it.
#pragma once

#include "lorimax/box.h"
#include "pair_grid.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace lorimax::sasa {

// Radius (Å) by atomic number: Bondi's for the common elements, 1.8 for the rest.
double element_radius(int z);

// n points spread evenly on the unit sphere, 3 values each.
std::vector<double> sphere_points(int n);

// The neighbours of an atom whose spheres meet its own: vectors from the atom and their radii
// squared, one array each, `n` entries of which the last may be padding (a radius squared of -1
// covers nothing) up to a multiple of pad_lanes.
inline constexpr std::size_t pad_lanes = 8;
struct Neighbours {
    const double *x, *y, *z, *r2;
    std::size_t n;
};

// How many of the points r u (u the unit points, one array a component) no neighbour covers:
// |r u - d|^2 < r2 covers, with r u a product of doubles and the square summed x, y, z in that
// order, so that every target counts the same points. The scalar reference, and the same on
// the processor's best vector target (chosen once a process).
std::size_t exposed_points_scalar(const double* ux, const double* uy, const double* uz,
                                  std::size_t npts, double r, const Neighbours& near);
std::size_t exposed_points(const double* ux, const double* uy, const double* uz, std::size_t npts,
                           double r, const Neighbours& near);
// The vector target exposed_points runs on ("AVX2", "AVX3", ...).
std::string vector_target();

struct Work {
    Pair_grid grid;
    std::vector<double> near_x, near_y, near_z, near_r2;
    std::vector<double> ux, uy, uz;
};

// Area (Å²) of each atom into `area`: `xyz` 3 values an atom, `radii` the atoms' radii with
// the probe's already added; the minimum image when `box` has one.
void areas(std::span<const double> xyz, std::span<const double> radii,
           std::span<const double> points, const Box& box, Work& work, std::span<double> area);

} // namespace lorimax::sasa
