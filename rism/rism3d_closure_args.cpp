/*
 * Checks array sizes against the local grid block and the number of solvent sites before the
 * closures read them, and ends the run on a mismatch. A block without points passes both checks,
 * since there is nothing to read.
 */
#include "rism/rism3d_closure_args.h"

#include <string>

#include "rism/rism_report.h"

namespace kestro::rism3d_closure_c {

std::int64_t local_points(const rism3d_potential_c::Rism3d_potential& pot) {
    const auto& n = pot.grid->localDimsR;
    return std::int64_t{n[0]} * n[1] * n[2];
}

void check_array(std::string_view routine, std::string_view name, const View2<const double>& a,
                 const rism3d_potential_c::Rism3d_potential& pot) {
    const std::int64_t points = local_points(pot);
    const std::int32_t sites = pot.solvent->natom;
    if (points == 0 || sites == 0)
        return;
    // Only arrays that are too small are refused; a larger first or second extent is accepted.
    if (a.data() == nullptr || a.extent1() < points || a.extent2() < sites)
        rism_report_c::error(std::string(routine) + ": " + std::string(name) + " holds " +
                             std::to_string(a.extent1()) + " x " + std::to_string(a.extent2()) +
                             " values, fewer than the " + std::to_string(points) + " points x " +
                             std::to_string(sites) + " sites of the grid");
}

std::span<const double> potential_column(const rism3d_potential_c::Rism3d_potential& pot,
                                         std::int32_t v) {
    const std::int64_t points = local_points(pot);
    const auto& u = pot.Uuv;
    const auto& n = pot.grid->localDimsR;
    if (points > 0 && (!u.associated() || u.extent(1) != n[0] || u.extent(2) != n[1] ||
                       u.extent(3) != n[2] || u.extent(4) < v))
        rism_report_c::error("closure: the solute-solvent potential is not computed on this grid");
    if (points == 0)
        return {};
    // v counts from 1 and the site is the slowest index, so each site's values are contiguous:
    // with 1000 points, v = 3 starts at offset 2000. The span refers to the potential's own
    // storage and is valid only while that stays allocated.
    return std::span<const double>(u.data() + points * (v - 1), static_cast<std::size_t>(points));
}

} // namespace kestro::rism3d_closure_c
