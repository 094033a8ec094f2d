// Cartesian optimiser variables: the components free to move (frozen atoms and components left
// out), inner-region atoms first, optionally mass-weighted; transforms of coordinates,
// gradients and Hessians between the full Cartesian arrays and that shorter vector.
#pragma once

#include <cstdint>
#include <span>

namespace zarku {

// Number of variables of region 0 (all), 1 (inner) or 2 (outer).
void vnt_cartesian_get_nivar(std::int32_t region, std::int32_t& n);

// Codes, regions and masses from the run record; nat is not read (the record's count is).
void vnt_cartesian_xtoi(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                        bool massweighted, std::span<const double> xcoords,
                        std::span<const double> xgradient, std::span<double> icoords,
                        std::span<double> igradient);
// Frozen components of xcoords keep their values.
void vnt_cartesian_itox(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                        bool massweighted, std::span<const double> icoords,
                        std::span<double> xcoords);
// The first 3 nat components of xgradient are cleared first: frozen ones come out 0.
void vnt_cartesian_gradient_itox(std::int32_t nat, std::int32_t nivar, std::int32_t nicore,
                                 bool massweighted, std::span<const double> igradient,
                                 std::span<double> xgradient);

// Hessians (column-major) with the codes and masses of the nat atoms given (a caller may pass a
// reduced set); one running variable position in atom order.
void vnt_cartesian_hessian_xtoi(std::int32_t nat, std::int32_t nvar, std::int32_t nivar,
                                bool massweighted, std::span<const double> xhessian,
                                std::span<const std::int32_t> spec, std::span<const double> mass,
                                std::span<double> ihessian);
void vnt_cartesian_hessian_itox(std::int32_t nat, std::int32_t nvar, std::int32_t nivar,
                                bool massweighted, std::span<const double> ihessian,
                                std::span<const std::int32_t> spec, std::span<const double> mass,
                                std::span<double> xhessian);

} // namespace zarku
