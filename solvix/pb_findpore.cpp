// Pores through an implicit membrane slab: solvent nodes of the slab that cannot be reached from
// the box sides within their own z plane, grouped by 6-connectivity, leave the membrane map.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kestro/core/fatal.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_print.h"

namespace kestro::poisson_boltzmann {

namespace {

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Working state of the search. In mark, -1 is a node not yet decided, 0 a slab node that is not
// solvent, 1 bulk solvent and anything above 1 the number of a pore zone. insas only views the
// caller's map, so that map must outlive this object.
struct Pore_map {
    Grid_dims d;
    std::int64_t kmin = 0, kmax = -1;
    std::span<const std::int32_t> insas;
    std::vector<std::int32_t> mark;
    std::vector<std::int64_t> stack;

    // Accepts the border indices 0 and xm + 1 (likewise in y) too, which lets sweep look at
    // neighbours of edge nodes without a bounds test.
    std::int32_t& m(std::int64_t i, std::int64_t j, std::int64_t k) {
        return mark[at(d.extended(i, j, k))];
    }
    bool solvent(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return insas[at(d.extended(i, j, k))] < 0;
    }
    // One raster sweep over the interior slab nodes; returns the bulk nodes it added.
    std::int64_t sweep(bool forward) {
        // Only the four neighbours in the same z plane pass on the bulk mark. Testing k - 1 or k +
        // 1 as well would let bulk solvent flood a pore from above or below, and the pore would be
        // lost.
        std::int64_t added = 0;
        auto visit = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            std::int32_t& v = m(i, j, k);
            if (v != -1)
                return;
            if (!solvent(i, j, k)) {
                v = 0;
                return;
            }
            if (m(i - 1, j, k) == 1 || m(i + 1, j, k) == 1 || m(i, j - 1, k) == 1 ||
                m(i, j + 1, k) == 1) {
                v = 1;
                ++added;
            }
        };
        // Marks set earlier in a sweep are seen later in it, so a forward sweep carries bulk along
        // rising i and j and a backward one along falling i and j. An open row with i = 1..3
        // beside a border fills in one forward sweep: 1 from node 0, 2 from 1, 3 from 2.
        if (forward) {
            for (std::int64_t k = kmin; k <= kmax; ++k)
                for (std::int64_t j = 1; j <= d.ym; ++j)
                    for (std::int64_t i = 1; i <= d.xm; ++i)
                        visit(i, j, k);
        } else {
            for (std::int64_t k = kmax; k >= kmin; --k)
                for (std::int64_t j = d.ym; j >= 1; --j)
                    for (std::int64_t i = d.xm; i >= 1; --i)
                        visit(i, j, k);
        }
        return added;
    }
    // Labels the 6-connected unvisited solvent nodes of the slab that contain (i, j, k).
    void walk(std::int64_t i, std::int64_t j, std::int64_t k, std::int32_t zone) {
        m(i, j, k) = zone;
        stack.clear();
        stack.push_back(d.extended(i, j, k));
        const std::int64_t sx = 1, sy = d.xm + 2, sz = (d.xm + 2) * (d.ym + 2);
        while (!stack.empty()) {
            const std::int64_t p = stack.back();
            stack.pop_back();
            // Undoes the extended index, with x running fastest. For xm = 3 and ym = 2, sy is 5
            // and sz is 20, so p = 47 gives c = 2, b = 1, a = 2.
            const std::int64_t c = p / sz, b = (p % sz) / sy, a = p % sy;
            // Each flag guards the step of the same position, so a move can neither wrap into the
            // next row or plane nor leave the slab.
            const bool ok[6] = {a <= d.xm, a >= 1, b <= d.ym, b >= 1, c<kmax, c> kmin};
            const std::int64_t step[6] = {sx, -sx, sy, -sy, sz, -sz};
            for (int n = 0; n < 6; ++n) {
                if (!ok[n])
                    continue;
                const std::int64_t q = p + step[n];
                if (mark[at(q)] == -1 && insas[at(q)] < 0) {
                    // Marking on push rather than on pop keeps a node from entering the stack
                    // twice.
                    mark[at(q)] = zone;
                    stack.push_back(q);
                }
            }
        }
    }
};

void sweep_line(const char* direction, std::int32_t zone, std::int64_t nodes) {
    units::write(6, "(a,i3,a,i9)",
                 {std::string(" Findpore ") + direction + " sweeping bulk membrane zone #", zone,
                  " nodes ", nodes});
}

} // namespace

// Writes only zeros, and only at pore nodes; other entries of memmap stay as the caller set them.
// Both maps use the extended layout, border nodes included.
void findpore(const Level_grid& g, double mzmin, double mzmax, std::span<const std::int32_t> insas,
              std::span<std::int32_t> memmap) {
    Pore_map pm;
    pm.d = {g.xm, g.ym, g.zm};
    const Grid_dims& d = pm.d;
    if (g.xm < 1 || g.ym < 1 || g.zm < 1 || !std::isfinite(mzmin) || !std::isfinite(mzmax) ||
        insas.size() < at(d.extended_count()) || memmap.size() < at(d.extended_count()))
        fatal_line(" PB Bomb in findpore(): the grid, slab bounds or maps are invalid");
    pm.insas = insas;
    try {
        pm.mark.assign(at(d.extended_count()), -1);
    } catch (const std::bad_alloc&) {
        croak("solvix/pb_bldsys", 1402);
    }
    // Rounds inward and clamps to the extended planes: bounds 10.3 and 20.7 give planes 11 to 20.
    // A slab outside the grid gives kmin > kmax, so the loops below do nothing and memmap is
    // unchanged.
    pm.kmin =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(std::max(mzmin, -1e9))));
    pm.kmax = std::min<std::int64_t>(d.zm + 1,
                                     static_cast<std::int64_t>(std::floor(std::min(mzmax, 1e9))));
    units::write(6, "(a,3i4)", {" Findpore: Grid dimension", g.xm, g.ym, g.zm});
    units::write(6, "(a,2i4)", {" Findpore: Membrane defined between", pm.kmin, pm.kmax});

    // The side borders of each slab plane are the bulk seeds, whatever insas says there.
    for (std::int64_t k = pm.kmin; k <= pm.kmax; ++k) {
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            pm.m(0, j, k) = pm.m(d.xm + 1, j, k) = 1;
        for (std::int64_t i = 0; i <= d.xm + 1; ++i)
            pm.m(i, 0, k) = pm.m(i, d.ym + 1, k) = 1;
    }
    std::int32_t zone = 1;
    std::int64_t nodes = 0;
    // Stopping after one sweep that adds nothing is enough: with no mark changed, no undecided
    // solvent node touches bulk, so the other direction would add nothing either.
    for (;;) {
        std::int64_t added = pm.sweep(true);
        nodes += added;
        sweep_line("forward", zone, nodes);
        if (added == 0)
            break;
        added = pm.sweep(false);
        nodes += added;
        sweep_line("backward", zone, nodes);
        if (added == 0)
            break;
    }
    for (std::int64_t k = pm.kmin; k <= pm.kmax; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i <= d.xm; ++i) {
                std::int32_t& v = pm.m(i, j, k);
                if (v != -1)
                    continue;
                // Bulk keeps zone 1, so the first pore becomes zone 2. walk labels its whole pore
                // at once, and the scan then skips those nodes.
                if (pm.solvent(i, j, k))
                    pm.walk(i, j, k, ++zone);
                else
                    v = 0;
            }
    for (std::int64_t k = pm.kmin; k <= pm.kmax; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i)
                if (pm.m(i, j, k) > 1)
                    memmap[at(d.extended(i, j, k))] = 0;
}

} // namespace kestro::poisson_boltzmann
