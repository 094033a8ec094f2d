/*
 * Spreads atom charges onto the charge grid and works out which grid points ions can reach, for
 * one focusing level. The two routines are independent of each other, and both check their array
 * sizes before writing and end the run when something does not fit. The charge pass adds to what
 * chgrd already holds, so the caller must clear it first, while the ion pass resets its three maps
 * itself. The charge pass also reads ligand, level, nfocus and realflag from module state, so
 * these must describe the current level before it is called.
 */
#include "solvix/pb_bldsys.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/poisson_boltzmann.h"

namespace kestro::poisson_boltzmann {

namespace {

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

[[noreturn]] void refuse(std::string_view routine, const std::string& text) {
    units::write_line(6, " PB Bomb in " + std::string(routine) + "(): " + text);
    mexit(6, 1);
}

} // namespace

void pb_crggrd(std::int32_t, std::int32_t first, std::int32_t last, std::int32_t xm,
               std::int32_t ym, std::int32_t zm, std::span<const std::int32_t> icrd,
               std::span<const double> gcrg, std::span<double> chgrd) {
    const Grid_dims g{xm, ym, zm};
    // Atoms are numbered from 1, so atom last needs 3 * last indices and 8 * last charges. An
    // empty range (last below first) needs neither and passes.
    if (xm < 0 || ym < 0 || zm < 0 || chgrd.size() < at(g.interior_count()) ||
        (last >= first && (first < 1 || icrd.size() < at(3 * std::int64_t{last}) ||
                           gcrg.size() < at(8 * std::int64_t{last}))))
        refuse("pb_crggrd", "grid or atom arrays shorter than atoms " + std::to_string(first) +
                                " to " + std::to_string(last) + " need");
    const bool real_only = ligand != 0 && level == nfocus;
    if (real_only && realflag.size() < last)
        refuse("pb_crggrd", "realflag is shorter than the atoms");
    for (std::int32_t a = first; a <= last; ++a) {
        if (real_only && realflag(a) == 0)
            continue;
        const std::int32_t* c = &icrd[at(3 * std::int64_t{a - 1})];
        const std::int32_t ix = c[0], iy = c[1], iz = c[2];
        // The upper bound is strict because the corner loop also writes at ix + 1: with xm = 10, a
        // cell at 9 touches points 9 and 10.
        if (ix <= 0 || iy <= 0 || iz <= 0 || ix >= xm || iy >= ym || iz >= zm) {
            units::write(6, "(6i6)", {ix, iy, iz, xm, ym, zm});
            units::write(6, "(a)", {"pb_crggrd: index exceeds box range, bail."});
            mexit(6, 1);
        }
        const double* w = &gcrg[at(8 * std::int64_t{a - 1})];
        // Bits 0, 1 and 2 of corner step x, y and z, so gcrg must be ordered with x fastest:
        // corner 5 (binary 101) goes to (ix + 1, iy, iz + 1).
        for (int corner = 0; corner < 8; ++corner)
            chgrd[at(g.interior(ix + (corner & 1), iy + ((corner >> 1) & 1),
                                iz + ((corner >> 2) & 1)))] += w[corner];
    }
}

void pb_ionmap(const Ion_map_input& in, std::span<std::int32_t> atmsas,
               std::span<std::int32_t> insas, std::span<double> saltgrd) {
    const Grid_dims g{in.xm, in.ym, in.zm};
    const std::int64_t n = in.natom;
    if (in.xm < 0 || in.ym < 0 || in.zm < 0 || !(in.h > 0.0) ||
        atmsas.size() < at(g.extended_count()) || insas.size() < at(g.extended_count()) ||
        saltgrd.size() < at(g.interior_count()) || in.gcrd.size() < at(3 * n) ||
        in.radi.size() < at(n) || (in.cap_mode == 5 && in.outflag.size() < at(n)))
        refuse("pb_ionmap", "grid or atom arrays shorter than the grid and atoms need");
    const double rh = 1.0 / in.h;
    const std::int64_t ext = g.extended_count();
    std::fill_n(insas.begin(), at(ext), -4);
    std::fill_n(atmsas.begin(), at(ext), 0);
    const std::int64_t top[3] = {g.xm + 1, g.ym + 1, g.zm + 1};

    if (in.membraneopt > 0) {
        // The widened bounds are rounded inward and clamped to the extended grid: mzmin 10, mzmax
        // 20, iprob 2 and h 0.5 mark layers 6 to 24.
        const std::int64_t kmin = std::max<std::int64_t>(
            0, static_cast<std::int64_t>(std::ceil(in.mzmin - in.iprob * rh)));
        const std::int64_t kmax = std::min<std::int64_t>(
            top[2], static_cast<std::int64_t>(std::floor(in.mzmax + in.iprob * rh)));
        for (std::int64_t k = kmin; k <= kmax; ++k)
            for (std::int64_t j = 0; j <= top[1]; ++j)
                for (std::int64_t i = 0; i <= top[0]; ++i)
                    insas[at(g.extended(i, j, k))] = -3;
    }

    for (std::int64_t a = 0; a < n; ++a) {
        // Without the zero-radius test, such an atom would still exclude ions from a ball of
        // radius iprob.
        if ((in.cap_mode == 5 && in.outflag[at(a)] == 1) || in.radi[at(a)] == 0.0)
            continue;
        const double r = (in.radi[at(a)] + in.iprob) * rh;
        for_each_in_ball(g, in.gcrd[at(3 * a)], in.gcrd[at(3 * a + 1)], in.gcrd[at(3 * a + 2)], r,
                         [&](std::int64_t i, std::int64_t j, std::int64_t k) {
                             const std::int64_t p = g.extended(i, j, k);
                             // The first marker keeps a node, so the lowest-numbered atom owns an
                             // overlap and slab nodes keep owner 0.
                             if (insas[at(p)] != -3) {
                                 insas[at(p)] = -3;
                                 atmsas[at(p)] = static_cast<std::int32_t>(a + 1);
                             }
                         });
    }

    std::fill_n(saltgrd.begin(), at(g.interior_count()), 1.0);
    for (std::int64_t k = 1; k <= g.zm; ++k)
        for (std::int64_t j = 1; j <= g.ym; ++j)
            for (std::int64_t i = 1; i <= g.xm; ++i)
                if (insas[at(g.extended(i, j, k))] != -4)
                    saltgrd[at(g.interior(i, j, k))] = 0.0;
}

} // namespace kestro::poisson_boltzmann
