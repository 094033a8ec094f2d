// The guiding-property map of the grid mode: the atoms in range spread mass, guiding momentum and
// guiding force onto a grid of cell edge sgsize, and each guided atom reads them back.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kestro/md/sgld.h"
#include "kestro/md/sgld_internal.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::sgld {
namespace {

// Cell of a position along one axis: the 1-based index and the fraction past it.
struct Cell {
    std::int64_t i;
    double f;
};

// Measures x in cell edges from the lower bound, plus 1 so that the first cell is number 1. With
// lower = -4, sgsize = 2 and x = 1, g = 5 / 2 + 1 = 3.5, which gives cell 3 and fraction 0.5.
Cell cell_of(double x, double lower) {
    const double g = (x - lower) / sgldr.sgsize + 1.0;
    // The cast below is defined only for values that fit, so the range is tested first. The
    // negated form also refuses a NaN, which fails both comparisons.
    if (!(g > std::numeric_limits<std::int32_t>::min() &&
          g < std::numeric_limits<std::int32_t>::max()))
        refuse("Position outside of " + std::string(g > 0 ? "higher" : "lower") + " boundary");
    // A position up to one cell below the lower bound has g between 0 and 1 and becomes cell 0,
    // which corners_of refuses.
    const auto i = static_cast<std::int64_t>(g); // toward zero
    return {i, g - static_cast<double>(i)};
}

// The eight corners of a position's cell with their weights; the corner (ix, iy, iz) takes
// fx * fy * fz, the opposite one (1 - fx) * (1 - fy) * (1 - fz).
struct Corners {
    std::int64_t index[8];
    // The eight weights sum to 1, so an atom's deposits add up to exactly its own mass, momentum
    // and force, apart from rounding.
    double weight[8];
};

Corners corners_of(const double* pos) {
    const Cell cx = cell_of(pos[0], gxmin);
    const Cell cy = cell_of(pos[1], gymin);
    const Cell cz = cell_of(pos[2], gzmin);
    if (cx.i < 1 || cy.i < 1 || cz.i < 1)
        refuse("Position outside of lower boundary");
    // The corners reach one point past the cell on each axis, so the last point of an axis cannot
    // start a cell.
    if (cx.i + 1 > ngridx || cy.i + 1 > ngridy || cz.i + 1 > ngridz)
        refuse("Position outside of higher boundary");
    Corners c{};
    int n = 0;
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const double wx = dx == 0 ? cx.f : 1.0 - cx.f;
                const double wy = dy == 0 ? cy.f : 1.0 - cy.f;
                const double wz = dz == 0 ? cz.f : 1.0 - cz.f;
                // Zero-based element, x running fastest. With ngridx = 5, ngridy = 4 and cell (2,
                // 3, 1), the first corner is 1 + 5 * (2 + 4 * 0) = 11 and the last is 2 + 5 * (3 +
                // 4 * 1) = 37.
                c.index[n] = (cx.i + dx - 1) +
                             std::int64_t{ngridx} *
                                 ((cy.i + dy - 1) + std::int64_t{ngridy} * (cz.i + dz - 1));
                c.weight[n] = wx * wy * wz;
                ++n;
            }
    return c;
}

// Bounds of one axis around [smallest, largest], a whole cell beyond each, as multiples of the
// cell edge; the point count follows from the multiples, free of rounding in the division.
std::int32_t axis_bounds(double smallest, double largest, double& lower, double& upper) {
    const double s = sgldr.sgsize;
    // Truncation goes toward zero, so the extra cell is what keeps the range inside for either
    // sign. From -3.2 to 17.9 at edge 2, hi = 8 + 1 = 9 and lo = -1 - 1 = -2, giving bounds -4 and
    // 18 and 12 points.
    const double hi = std::trunc(largest / s) + 1.0;
    const double lo = std::trunc(smallest / s) - 1.0;
    const double points = hi - lo + 1.0;
    // A real range gives at least 3 points; fewer than 2 means smallest lies above largest, as
    // after a scan that met no position. The upper limit also keeps the product of three axes
    // within 64 bits.
    if (!(points >= 2.0 && points <= 1e6))
        refuse("mapinit: positions from " + std::to_string(smallest) + " to " +
               std::to_string(largest) + " need a map of " + std::to_string(points) +
               " points per axis at cell edge " + std::to_string(s));
    upper = hi * s;
    lower = lo * s;
    return static_cast<std::int32_t>(points);
}

} // namespace

// The grid is kept while the positions fit it and laid out anew on all three axes once one leaves.
// The starting bounds of the map count as outside for any input, so the first call always sizes
// it.
void mapinit(std::int32_t istart, std::int32_t iend, std::span<const double> crd) {
    if (!(sgldr.sgsize > 0.0) || !std::isfinite(sgldr.sgsize))
        refuse("mapinit: the cell edge sgsize must be positive, not " +
               std::to_string(sgldr.sgsize));
    require_values("mapinit", "the coordinate array", crd.size(), iend, 3);
    double lo[3] = {1e8, 1e8, 1e8};
    double hi[3] = {-1e8, -1e8, -1e8};
    for (std::int32_t atom = istart; atom <= iend; ++atom)
        for (int k = 0; k < 3; ++k) {
            // A NaN fails both comparisons and leaves the bounds alone; cell_of refuses it if that
            // atom is deposited.
            const double x = crd[3 * static_cast<std::size_t>(atom - 1) + k];
            if (x < lo[k])
                lo[k] = x;
            if (x > hi[k])
                hi[k] = x;
        }
    // A position on an upper bound has no cell above it, so it counts as outside.
    const bool outside = hi[0] >= gxmax || hi[1] >= gymax || hi[2] >= gzmax || lo[0] < gxmin ||
                         lo[1] < gymin || lo[2] < gzmin;
    if (outside) {
        ngridx = axis_bounds(lo[0], hi[0], gxmin, gxmax);
        ngridy = axis_bounds(lo[1], hi[1], gymin, gymax);
        ngridz = axis_bounds(lo[2], hi[2], gzmin, gzmax);
        const std::int64_t total = std::int64_t{ngridx} * ngridy * ngridz;
        if (total > std::numeric_limits<std::int32_t>::max())
            refuse("mapinit: a map of " + std::to_string(ngridx) + " x " + std::to_string(ngridy) +
                   " x " + std::to_string(ngridz) + " points is too large");
        // These products cannot overflow: each axis has at least 2 points, so each is smaller than
        // the total just checked.
        ngridxy = ngridx * ngridy;
        ngridyz = ngridz * ngridy;
        ngridzx = ngridx * ngridz;
        ngridxyz = static_cast<std::int32_t>(total);
        try {
            // Dropping the old contents before resizing avoids copying them and lets the old block
            // go before the new one is requested.
            for (auto* a : {&rhom, &rhovx, &rhovy, &rhovz, &rhoax, &rhoay, &rhoaz}) {
                a->clear();
                a->shrink_to_fit();
                a->resize(static_cast<std::size_t>(ngridxyz));
            }
        } catch (const std::bad_alloc&) {
            refuse("mapinit: cannot allocate a map of " + std::to_string(ngridxyz) + " points");
        }
    }
    // mapbuild adds into these arrays, so a kept grid must also start from zero on each call.
    for (auto* a : {&rhom, &rhovx, &rhovy, &rhovz, &rhoax, &rhoay, &rhoaz})
        std::fill(a->begin(), a->end(), 0.0);
}

// Deposits are summed per point, divided by the point's mass and shifted by the overall mean. Each
// call advances the local averages of the guided atoms, so a second call in the same step would
// advance them twice.
void mapbuild(std::int32_t istart, std::int32_t iend, double dt_int, std::span<const double> mass,
              std::span<const double> crd, std::span<const double> vel, const double* a,
              const double* b) {
    require_values("mapbuild", "the mass array", mass.size(), iend, 1);
    require_values("mapbuild", "the velocity array", vel.size(), iend, 3);
    mapinit(istart, iend, crd);
    std::array<std::vector<double>*, 3> rv = {&rhovx, &rhovy, &rhovz};
    std::array<std::vector<double>*, 3> ra = {&rhoax, &rhoay, &rhoaz};
    for (std::int32_t atom = istart; atom <= iend; ++atom) {
        // Atoms outside the guided range deposit nothing, though mapinit has counted them in the
        // bounds.
        if (atom < isgsta || atom > isgend)
            continue;
        const std::size_t i = static_cast<std::size_t>(atom) - 1;
        const double m = mass[i];
        double vsg[3], fsg[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t idx = 3 * i + k;
            const Guide g = advance_averages(idx, crd[idx], vel[idx], m, a[k], b[k], dt_int, true);
            vsg[k] = g.vsg;
            fsg[k] = g.fsg;
        }
        const Corners c = corners_of(&crd[3 * i]);
        for (int n = 0; n < 8; ++n) {
            const std::size_t p = static_cast<std::size_t>(c.index[n]);
            const double w = c.weight[n];
            // Momentum and force go in without a mass factor, so dividing by rhom later leaves
            // values per unit mass.
            rhom[p] += m * w;
            for (int k = 0; k < 3; ++k) {
                (*rv[k])[p] += vsg[k] * w;
                (*ra[k])[p] += fsg[k] * w;
            }
        }
    }
    double total_mass = 0;
    for (double m : rhom)
        total_mass += m;
    // These totals must be taken before the division below, while the points still hold summed
    // momentum and force.
    double sums[6] = {};
    for (int k = 0; k < 3; ++k)
        for (std::size_t p = 0; p < rhom.size(); ++p) {
            sums[k] += (*rv[k])[p];
            sums[3 + k] += (*ra[k])[p];
        }
    for (std::size_t p = 0; p < rhom.size(); ++p) {
        // Skips points with next to no mass, where the quotient would be undefined or meaningless.
        // They still get the mean subtracted below.
        if (rhom[p] <= 1e-6)
            continue;
        for (int k = 0; k < 3; ++k) {
            (*rv[k])[p] /= rhom[p];
            (*ra[k])[p] /= rhom[p];
        }
    }
    // Values relative to the mass-weighted mean; with nothing deposited there is no mean.
    if (total_mass <= 0.0)
        return;
    // Removes the net guiding motion. Two distant atoms of mass 12 and 4, each with momentum 6,
    // give 0.5 and 1.5 at their points and a mean of 12 / 16 = 0.75. Read back, they get 12 *
    // -0.25 = -3 and 4 * 0.75 = 3, which cancel.
    for (int k = 0; k < 3; ++k) {
        const double mv = sums[k] / total_mass;
        const double ma = sums[3 + k] / total_mass;
        for (std::size_t p = 0; p < rhom.size(); ++p) {
            (*rv[k])[p] -= mv;
            (*ra[k])[p] -= ma;
        }
    }
}

// Interpolates with the same corners and weights as the deposit, so the position must lie within
// the bounds of the last map; one outside ends the run.
void mapvalues(double m, const double* pos, double* vsg, double* fsg) {
    if (rhom.empty())
        refuse("mapvalues: the guiding map is not built");
    const Corners c = corners_of(pos);
    const std::vector<double>* rv[3] = {&rhovx, &rhovy, &rhovz};
    const std::vector<double>* ra[3] = {&rhoax, &rhoay, &rhoaz};
    for (int k = 0; k < 3; ++k) {
        double sv = 0, sa = 0;
        for (int n = 0; n < 8; ++n) {
            const std::size_t p = static_cast<std::size_t>(c.index[n]);
            sv += c.weight[n] * (*rv[k])[p];
            sa += c.weight[n] * (*ra[k])[p];
        }
        // The map holds values per unit mass, so the atom's mass turns them back into a momentum
        // and a force.
        vsg[k] = m * sv;
        fsg[k] = m * sa;
    }
}

} // namespace kestro::sgld
