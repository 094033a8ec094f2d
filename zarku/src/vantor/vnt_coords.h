// Single-geometry transforms between Cartesian coordinates and the optimiser's variables in the
// coordinate system of the units digit of glob.icoord (0 Cartesian, 1-4 internal coordinates).
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

void vnt_direct_xtoi(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> xcoords, std::span<const double> xgradient,
                     std::span<double> icoords, std::span<double> igradient);
// xcoords holds the starting guess on entry; ok false when the back transformation broke down.
void vnt_direct_itox(std::int32_t nvar, std::int32_t nivar, std::int32_t nicore,
                     std::span<const double> icoords, std::span<double> xcoords, bool& ok);
// Variables of region 0 (all), 1 (inner) or 2 (outer).
void vnt_direct_get_nivar(std::int32_t region, std::int32_t& n);

} // namespace zarku
