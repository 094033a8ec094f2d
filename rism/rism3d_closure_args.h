// The arrays the closure steps exchange with the solver: (point, site) views whose first extent
// may exceed the local point count (only the first nx ny nz values of a column are used), and
// the check that they hold the grid and the sites.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/view.h"
#include "rism/rism3d_closure_kernels.h"
#include "rism/rism3d_potential.h"

namespace kestro::rism3d_closure_c {

using Out_array = View2<double>;
using In_array = View2<const double>;

// Local points of the potential's grid.
std::int64_t local_points(const rism3d_potential_c::Rism3d_potential& pot);
// Ends the run naming `routine` and `name` when the array is smaller than points x sites.
void check_array(std::string_view routine, std::string_view name, const View2<const double>& a,
                 const rism3d_potential_c::Rism3d_potential& pot);
inline void check_array(std::string_view routine, std::string_view name, const View2<double>& a,
                        const rism3d_potential_c::Rism3d_potential& pot) {
    check_array(routine, name, View2<const double>(a.data(), a.extent1(), a.extent2()), pot);
}

// Site v's column (1-based) of the potential's Uuv.
std::span<const double> potential_column(const rism3d_potential_c::Rism3d_potential& pot,
                                         std::int32_t v);

// kernel(g column, Closure_columns) for every site.
template <class Kernel>
void closure_step(std::string_view routine, const rism3d_potential_c::Rism3d_potential& pot,
                  Out_array guv, In_array huv, In_array cuv, Kernel kernel) {
    namespace k = rism3d_closure_kernels;
    check_array(routine, "guv", guv, pot);
    check_array(routine, "huv", huv, pot);
    check_array(routine, "cuv", cuv, pot);
    const std::int64_t n = local_points(pot);
    for (std::int32_t v = 1; v <= pot.solvent->natom; ++v)
        kernel(k::site_column(guv, v, n),
               k::Closure_columns{k::site_column(huv, v, n), potential_column(pot, v),
                                  k::site_column(cuv, v, n)});
}

// kernel(g_dT column, Derivative_columns, Closure_columns) for every site.
template <class Kernel>
void derivative_step(std::string_view routine, const rism3d_potential_c::Rism3d_potential& pot,
                     Out_array guv_dT, In_array huv_dT, In_array cuv_dT, In_array guv, In_array huv,
                     In_array cuv, Kernel kernel) {
    namespace k = rism3d_closure_kernels;
    check_array(routine, "guv_dT", guv_dT, pot);
    check_array(routine, "huv_dT", huv_dT, pot);
    check_array(routine, "cuv_dT", cuv_dT, pot);
    check_array(routine, "guv", guv, pot);
    const std::int64_t n = local_points(pot);
    for (std::int32_t v = 1; v <= pot.solvent->natom; ++v) {
        const std::span<const double> u = potential_column(pot, v);
        const k::Derivative_columns d{k::site_column(huv_dT, v, n), k::site_column(cuv_dT, v, n), u,
                                      k::site_column(guv, v, n)};
        // Only PSE-n rebuilds t; the other closures pass empty arrays.
        const k::Closure_columns t =
            huv.data() == nullptr
                ? k::Closure_columns{}
                : k::Closure_columns{k::site_column(huv, v, n), u, k::site_column(cuv, v, n)};
        kernel(k::site_column(guv_dT, v, n), d, t);
    }
}

} // namespace kestro::rism3d_closure_c
