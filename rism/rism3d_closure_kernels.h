// The closure relations as plain loops over one solvent site's column of grid points: the pair
// distribution g from the closure argument t = h - u - c, and its temperature derivative
// g_dT from d = h_dT - c_dT + u (T d/dT of t) and the converged g. All columns have the same
// length; u is the potential over kT.
#pragma once

#include <cstdint>
#include <span>

#include "lib/view.h"

namespace kestro::rism3d_closure_kernels {

// What the closure step reads for one site.
struct Closure_columns {
    std::span<const double> h, u, c;
};

// ... and what the temperature-derivative step reads besides.
struct Derivative_columns {
    std::span<const double> h_dT, c_dT, u, g;
};

// KH: 1 + t for t >= 0, exp(t) otherwise (NaN takes exp).
void kh_guv(std::span<double> g, const Closure_columns& in);
// HNC: exp(t).
void hnc_guv(std::span<double> g, const Closure_columns& in);
// PSE-n: sum_{i=0..n} t^i / i! for t >= 0, exp(t) otherwise.
void psen_guv(std::int32_t order, std::span<double> g, const Closure_columns& in);

// KH: d where g >= 1, d g otherwise.
void kh_guv_dt(std::span<double> g_dT, const Derivative_columns& in);
// HNC: d g.
void hnc_guv_dt(std::span<double> g_dT, const Derivative_columns& in);
// PSE-n: d sum_{i=0..n-1} t^i / i! where g >= 1 (t rebuilt from h, u, c), d g otherwise.
void psen_guv_dt(std::int32_t order, std::span<double> g_dT, const Derivative_columns& in,
                 const Closure_columns& t_in);

// The first `points` values of site column v (1-based) of a (point, site) array.
template <class T> std::span<T> site_column(View2<T> a, std::int64_t v, std::int64_t points) {
    return std::span<T>(a.data() + (v - 1) * a.extent1(), static_cast<std::size_t>(points));
}

} // namespace kestro::rism3d_closure_kernels
