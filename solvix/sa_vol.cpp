/*
 * Measures the solvent-accessible volume by marking the points of a 0.5 A grid that fall inside an
 * atom's sphere and counting them. The atoms' box, taken with the radii in radip, fixes the size
 * and origin of the grid; the size is checked against memory before the grid is made. Each sphere
 * is then filled slice by slice and row by row, and the count goes into the module's prtsav. Bad
 * input or lack of memory ends the run through refuse.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "kestro/core/value_checks.h"
#include "lib/memory_bounds.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::solvent_accessibility {

namespace {

std::int64_t nint(double v) {
    return std::llround(v);
}

[[noreturn]] void refuse(const std::string& text) {
    units::write_line(6, " SA Bomb in sa_vol(): " + text);
    mexit(6, 1);
}

} // namespace

void sa_vol(bool verbose, bool print, std::int32_t natom, std::span<const double> x) {
    const std::size_t n = static_cast<std::size_t>(std::max(0, natom));
    if (x.size() < 3 * n || radip.size() < static_cast<std::int64_t>(n))
        refuse("coordinate or radius arrays shorter than the " + std::to_string(natom) + " atoms");
    const bool report = verbose && print;
    constexpr double h = 0.5;
    // Extra grid points per axis, both sides together, as the spheres marked below use vprob and
    // may reach past the box. vprob = 1.3 gives 2 x 5 + 3 = 13 points, or 6.5 A.
    const std::int64_t margin = 2 * static_cast<std::int64_t>(std::trunc(4.0 * vprob)) + 3;

    double lo[3] = {9999.0, 9999.0, 9999.0}, hi[3] = {-9999.0, -9999.0, -9999.0};
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], x[3 * i + k] - radip.data()[i]);
            hi[k] = std::max(hi[k], x[3 * i + k] + radip.data()[i]);
        }
    double c[3], o[3];
    std::int64_t m[3];
    // Rounding the sum before halving puts the centre on a multiple of 0.5 A: lo + hi = 3.3 gives
    // 1.5.
    for (int k = 0; k < 3; ++k)
        c[k] = 0.5 * static_cast<double>(nint(lo[k] + hi[k]));
    if (report) {
        units::write(6, "(1x,a,3f10.3)", {" SAV: Bounding Box Center:  ", c[0], c[1], c[2]});
        units::write(6, "(1x,a,3f10.3)",
                     {" SAV: Xmin, Xmax, Xmax-Xmin:", lo[0], hi[0], hi[0] - lo[0]});
        units::write(6, "(1x,a,3f10.3)",
                     {" SAV: Ymin, Ymax, Ymax-Ymin:", lo[1], hi[1], hi[1] - lo[1]});
        units::write(6, "(1x,a,3f10.3)",
                     {" SAV: Zmin, Zmax, Zmax-Zmin:", lo[2], hi[2], hi[2] - lo[2]});
    }
    // The outer 2 x nint(...) + 1 makes each dimension odd, so one point is the middle. A 10 A
    // side with a margin of 13 gives 20 + 13 = 33, halved and rounded to 17, hence 35 points.
    for (int k = 0; k < 3; ++k)
        m[k] = n == 0
                   ? 0
                   : 2 * nint(0.5 * static_cast<double>(nint(2.0 * (hi[k] - lo[k])) + margin)) + 1;
    if (report)
        units::write(6, "(a,1x,3i5)", {" SAV: Grid dimension ", m[0], m[1], m[2]});
    // Point p lies at o + 0.5 p with p counted from 1. For m = 35 the origin is c - 9, so the
    // middle point 18 falls exactly on the centre.
    for (int k = 0; k < 3; ++k)
        o[k] = c[k] - 0.25 * static_cast<double>(m[k] + 1);
    if (report)
        units::write(6, "(a,1x,3f10.3)", {" SAV: Grid origin ", o[0], o[1], o[2]});

    // The grid is sized from the atoms' box and vprob: judged before it is made.
    const std::string grid_text =
        "the grid of " + std::to_string(m[0]) + " x " + std::to_string(m[1]) + " x " +
        std::to_string(m[2]) +
        " points for the solvent-accessible volume (vprob = " + value_checks::number_text(vprob) +
        ")";
    if (n > 0 && !(m[0] > 0 && m[1] > 0 && m[2] > 0 &&
                   std::isfinite(lo[0] + lo[1] + lo[2] + hi[0] + hi[1] + hi[2])))
        refuse(grid_text + " has no points: the atoms' box runs from (" +
               value_checks::number_text(lo[0]) + ", " + value_checks::number_text(lo[1]) + ", " +
               value_checks::number_text(lo[2]) + ") to (" + value_checks::number_text(hi[0]) +
               ", " + value_checks::number_text(hi[1]) + ", " + value_checks::number_text(hi[2]) +
               ")");
    // Multiplied as doubles, so huge dimensions cannot overflow an integer before the memory
    // check; each point takes 4 bytes.
    const double points =
        static_cast<double>(m[0]) * static_cast<double>(m[1]) * static_cast<double>(m[2]);
    if (const auto why = memory_bounds::refusal_for(grid_text, 4.0 * points))
        refuse(*why);
    std::vector<std::int32_t> grid;
    try {
        grid.assign(static_cast<std::size_t>(m[0] * m[1] * m[2]), -1);
    } catch (const std::bad_alloc&) {
        refuse("no memory for a grid of " + std::to_string(m[0]) + " x " + std::to_string(m[1]) +
               " x " + std::to_string(m[2]) + " points");
    } catch (const std::length_error&) {
        refuse("no memory for a grid of " + std::to_string(m[0]) + " x " + std::to_string(m[1]) +
               " x " + std::to_string(m[2]) + " points");
    }
    // First whole index inside a span, clipped to the grid's lower edge; the matching upper ends
    // are clipped to m.
    auto lower = [](double v) {
        return std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(v)), 1);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double r = radip.data()[i];
        // Tested before the probes are exchanged: a zero radius would otherwise mark a sphere
        // whenever vprob exceeds sprob.
        if (r == 0.0)
            continue;
        const double g[3] = {(x[3 * i] - o[0]) / h, (x[3 * i + 1] - o[1]) / h,
                             (x[3 * i + 2] - o[2]) / h};
        // Radius in grid steps, with sprob taken out of radip and vprob put in: 3.1 - 1.4 + 1.3 =
        // 3.0 A is 6 steps.
        const double R = (r - sprob + vprob) / h;
        const std::int64_t k1 =
            std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(g[2] + R)), m[2]);
        for (std::int64_t k = lower(g[2] - R); k <= k1; ++k) {
            const double r1 = std::sqrt(R * R - (g[2] - k) * (g[2] - k));
            const std::int64_t j1 =
                std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(g[1] + r1)), m[1]);
            for (std::int64_t j = lower(g[1] - r1); j <= j1; ++j) {
                const double r2 = std::sqrt(r1 * r1 - (g[1] - j) * (g[1] - j));
                // Written as a negation so that a NaN, from a root argument rounded below zero at
                // the sphere's edge, is skipped along with zero.
                if (!(r2 > 0.0))
                    continue;
                const std::int64_t i1 =
                    std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(g[0] + r2)), m[0]);
                for (std::int64_t p = lower(g[0] - r2); p <= i1; ++p)
                    grid[static_cast<std::size_t>((p - 1) + m[0] * ((j - 1) + m[1] * (k - 1)))] = 1;
            }
        }
    }
    // Overlapping spheres set the same point to 1 again, so shared volume counts once. A point
    // stands for 0.5^3 = 0.125 A^3; 800 points make 100 A^3.
    prtsav = 0.125 * static_cast<double>(std::count(grid.begin(), grid.end(), 1));
}

} // namespace kestro::solvent_accessibility
