// The coordinate layer of a run: set-up, forward and back transformation and take-down for the
// coordinate system and search type of glob.icoord, and the single-geometry transforms between
// Cartesian coordinates and the optimiser's variables in the coordinate system of the units digit
// of glob.icoord (0 Cartesian, 1-4 internal coordinates).
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Sets up glob.nivar, glob.nicore and the variable arrays for glob.icoord; distorts the start
// geometry along frame 1 of coords2 when glob.distort is nonzero.
void vnt_coords_init();
// Frees what vnt_coords_init set up; nothing when it has not run.
void vnt_coords_destroy();
// glob.xcoords and glob.xgradient into the optimiser variables. recompute_energy: evaluate again
// before a step; skip_convtest: no convergence test this cycle; image: evaluated next.
void vnt_coords_xtoi(bool& recompute_energy, bool& skip_convtest, std::int32_t& image);
// The variables back into glob.xcoords.
void vnt_coords_itox(std::int32_t& image);
// A Cartesian Hessian (nvar x nvar, by columns) into glob.ihessian.
void vnt_coords_hessian_xtoi(std::int32_t nvar, std::span<const double> hessian);
void vnt_checkpoint_coords_write();
void vnt_checkpoint_coords_read(bool& ok);

void vnt_direct_xtoi(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> xcoords, std::span<const double> xgradient,
                     std::span<double> icoords, std::span<double> igradient);
// xcoords holds the starting guess on entry; ok false when the back transformation broke down.
void vnt_direct_itox(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> icoords, std::span<double> xcoords, bool& ok);
// Variables of region 0 (all), 1 (inner) or 2 (outer).
void vnt_direct_get_nivar(std::int32_t region, std::int32_t& n);

} // namespace zarku
