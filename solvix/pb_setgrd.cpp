/*
 * Sizes and places the nested finite-difference grids, then makes the arrays that live on them.
 * setgrd takes a box around the atoms or a cap sphere, centres the finest grid on it, and turns
 * extents into point counts and counts into an origin; with focusing it then enlarges the coarse
 * grid until the fine one fits. Results travel through namespace-wide tables indexed by level,
 * while xmin to zmax are scratch that a new box overwrites. pb_setgrd runs setgrd first, because
 * array lengths are derived from those tables, and judges the memory needed before it allocates.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "kestro/core/value_checks.h"
#include "lib/memory_bounds.h"
#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_list.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
constexpr int out = 6;

// Levels count from 1 and the tables from 0, so callers pass level - 1; a negative argument would
// wrap to a huge index.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int64_t nint(double v) {
    return std::llround(v);
}

// Both grid_points and grid_origin ask this, so that a count and its origin follow the same rule.
bool sixteen_rule() {
    return solvopt == 2 || fold16 == 1;
}

// 16 ceil(n / 16).
std::int64_t ceil16(std::int64_t n) {
    // Integer division truncates, and the comparison adds one when a remainder was lost: n = 17
    // gives t = 1, below 1.0625, so the result is 32, while n = 32 stays 32.
    std::int64_t t = n / 16;
    if (static_cast<double>(t) < n / 16.0)
        ++t;
    return 16 * t;
}

// Moves a coordinate to the nearest multiple of h: with h = 0.5, c = 10.3 is 20.6 spacings, rounds
// to 21 and becomes 10.5.
double snap(double c, double h) {
    return static_cast<double>(nint(c / h)) * h;
}

// Reads the extents straight from xmin to zmax, so it has to be called before the next box
// overwrites them.
void bounding_box_block(int level, const double c[3]) {
    units::write(out, "(1x,a,i10)", {"Bounding Box at level:  ", level});
    units::write(out, "(1x,a,3f10.3)", {"Bounding Box Center:  ", c[0], c[1], c[2]});
    units::write(out, "(1x,a,3f10.3)", {"Xmin, Xmax, Xmax-Xmin:", xmin, xmax, xmax - xmin});
    units::write(out, "(1x,a,3f10.3)", {"Ymin, Ymax, Ymax-Ymin:", ymin, ymax, ymax - ymin});
    units::write(out, "(1x,a,3f10.3)", {"Zmin, Zmax, Zmax-Zmin:", zmin, zmax, zmax - zmin});
}

void grid_lines(int level) {
    const std::size_t l = at(level - 1);
    units::write(out, "(a,i5,1x,3i5)",
                 {" Grid dimension at level ", level, savxm[l], savym[l], savzm[l]});
    units::write(out, "(a,i5,1x,3f10.3)",
                 {" Grid origin corrected at level ", level, savgox[l], savgoy[l], savgoz[l]});
}

// The box of the atoms first..last widened by their radii (outside atoms skipped with cap 5),
// into xmin..zmax; bounds start at +-9999.
void atom_bounding_box(std::int32_t cap_mode, std::int32_t first, std::int32_t last) {
    // Inverted starting bounds let the first counted atom replace all six; with no atom counted
    // they stay inverted.
    xmin = ymin = zmin = 9999.0;
    xmax = ymax = zmax = -9999.0;
    const std::int64_t natom = acrg.size();
    // The loop below relies on these lengths. An empty range such as 1 to 0 passes the test.
    if (first < 1 || last > natom || acrd.size() < 3 * natom || sa::radi.size() < last ||
        (cap_mode == 5 && outflag.size() < last)) {
        units::write_line(out, " PB Bomb in setgrd(): atoms " + std::to_string(first) + " to " +
                                   std::to_string(last) + " are not all set up");
        mexit(out, 1);
    }
    for (std::int32_t i = first; i <= last; ++i) {
        if (cap_mode == 5 && outflag(i) == 1)
            continue;
        const double r = sa::radi(i);
        // Coordinates are packed three per atom, so atom 2 starts at element 3.
        const double* p = acrd.data() + 3 * (i - 1);
        xmin = std::min(xmin, p[0] - r);
        xmax = std::max(xmax, p[0] + r);
        ymin = std::min(ymin, p[1] - r);
        ymax = std::max(ymax, p[1] + r);
        zmin = std::min(zmin, p[2] - r);
        zmax = std::max(zmax, p[2] + r);
    }
}

void cap_box(double xcap, double ycap, double zcap, double r) {
    xmin = xcap - r;
    xmax = xcap + r;
    ymin = ycap - r;
    ymax = ycap + r;
    zmin = zcap - r;
    zmax = zcap + r;
}

// The options a grid is sized from, for its refusals.
std::string sizing_text() {
    // savh is read at the finest level even when the refusal concerns level 1, and fillratio is
    // the current value, which setgrd may already have raised.
    return "space = " + value_checks::number_text(savh[at(nfocus - 1)]) +
           ", fillratio = " + value_checks::number_text(fillratio);
}

// Counts arrive as doubles so that a size too large for an integer can still be printed.
std::string dims_text(double xm, double ym, double zm) {
    return value_checks::number_text(xm) + " x " + value_checks::number_text(ym) + " x " +
           value_checks::number_text(zm);
}

// Refused unless the grid tables' 32-bit counts hold a grid of xm x ym x zm points of level
// `level` and the machine holds the maps every method makes of it (pb_setgrd judges them all).
void check_level_size(int level, double xm, double ym, double zm) {
    // Edge lists and P3M charges are left out here, so this is a lower bound on the figure
    // pb_setgrd judges later.
    const double bytes = grid_bytes(xm, ym, zm, false, 0.0);
    const std::string grid = " PB Bomb in setgrd(): a grid of " + dims_text(xm, ym, zm) +
                             " points at level " + std::to_string(level) + " (" + sizing_text() +
                             ")";
    if (const auto why = memory_bounds::refusal_for(grid, bytes)) {
        units::write_line(out, *why);
        mexit(out, 1);
    }
    // The negated comparison refuses a NaN product too. The product is taken in doubles: 1300 x
    // 1300 x 1300 is 2197000000, above the limit of 2147483647.
    if (!(xm * ym * zm <= INT32_MAX)) {
        units::write_line(out, grid + " has more points than 32-bit counts hold");
        mexit(out, 1);
    }
}

// Counts of level l from the box extents: raw count per axis from `scale`.
void level_counts(int level, double h, double scale, std::int64_t extra) {
    // An extent of 20 with h = 0.5, scale 2 and no extra gives a raw count of 80, which
    // grid_points turns into 81, or into 79 or 80 under the 16 rule. When outphi is set and
    // phiform is 0, the longest extent serves all three axes and the grid becomes a cube.
    double lx = xmax - xmin, ly = ymax - ymin, lz = zmax - zmin;
    if (outphi != 0 && phiform == 0)
        lx = ly = lz = std::max({lx, ly, lz});
    // Judged before any count is stored: the fill ratio and spacing come from the input.
    const double raw[3] = {std::round(lx * scale / h) + static_cast<double>(extra),
                           std::round(ly * scale / h) + static_cast<double>(extra),
                           std::round(lz * scale / h) + static_cast<double>(extra)};
    // Half of INT32_MAX leaves room for grid_points to round up within 32 bits, and the negated
    // test also catches NaN. check_level_size runs first, so a memory refusal takes precedence
    // over the axis message.
    if (!std::all_of(std::begin(raw), std::end(raw),
                     [](double r) { return std::abs(r) <= INT32_MAX / 2; })) {
        check_level_size(level, raw[0], raw[1], raw[2]);
        units::write_line(out, " PB Bomb in setgrd(): a grid of " +
                                   dims_text(raw[0], raw[1], raw[2]) + " points at level " +
                                   std::to_string(level) + " (" + sizing_text() +
                                   ") has more points along an axis than 32-bit counts hold");
        mexit(out, 1);
    }
    const std::size_t l = at(level - 1);
    // nint and std::round treat halves alike, so these counts start from the same raw values that
    // were judged above.
    const std::int32_t xm = grid_points(static_cast<std::int32_t>(nint(lx * scale / h) + extra));
    const std::int32_t ym = grid_points(static_cast<std::int32_t>(nint(ly * scale / h) + extra));
    const std::int32_t zm = grid_points(static_cast<std::int32_t>(nint(lz * scale / h) + extra));
    // Has to come before the products below, which go into the integer tables.
    check_level_size(level, xm, ym, zm);
    savxm[l] = xm;
    savym[l] = ym;
    savzm[l] = zm;
    savxmym[l] = savxm[l] * savym[l];
    savxmymzm[l] = savxmym[l] * savzm[l];
}

// Needs the centre and the count of this level in the tables already; whenever the count changes,
// the origin must be worked out again.
void level_origin(int level, double h) {
    const std::size_t l = at(level - 1);
    savgox[l] = grid_origin(cxbox[l], savxm[l], h);
    savgoy[l] = grid_origin(cybox[l], savym[l], h);
    savgoz[l] = grid_origin(czbox[l], savzm[l], h);
}

// Compares the upper faces on each axis. The coarse side counts savxm spacings instead of savxm +
// 1, which keeps a margin of one coarse cell. Centred at 0, a fine grid of 51 points at 0.5 ends
// at 13; a coarse grid of 13 points at 2 reaches 12 and fails, one of 15 points reaches 14 and
// passes.
bool fine_grid_fits() {
    return !(savgox[1] + (savxm[1] + 1) * savh[1] > savgox[0] + savxm[0] * savh[0] ||
             savgoy[1] + (savym[1] + 1) * savh[1] > savgoy[0] + savym[0] * savh[0] ||
             savgoz[1] + (savzm[1] + 1) * savh[1] > savgoz[0] + savzm[0] * savh[0]);
}

// Called after any offset was applied, so the boxes are drawn where the grids finally lie. The
// first box ends at the same face that fine_grid_fits tests.
void draw_commands() {
    units::write_line(out, "------- VMD goodie --------");
    units::write_line(out, "#First Level Geometric Box");
    units::write_line(out, "draw materials off");
    units::write_line(out, "draw color green");
    write_box_edges(savgox[0], savgoy[0], savgoz[0], savgox[0] + savxm[0] * savh[0],
                    savgoy[0] + savym[0] * savh[0], savgoz[0] + savzm[0] * savh[0]);
    units::write_line(out, "#2nd Level Geometric Box");
    units::write_line(out, "draw color blue");
    write_box_edges(savgox[1], savgoy[1], savgoz[1], savgox[1] + (savxm[1] + 1) * savh[1],
                    savgoy[1] + (savym[1] + 1) * savh[1], savgoz[1] + (savzm[1] + 1) * savh[1]);
    units::write_line(out, "--- End VMD goodie --------");
}

template <class T> bool release(Allocatable<T>& a) {
    return a.release();
}

} // namespace

// Counts are doubles so that huge sizes do not overflow an integer. A 10 x 10 x 10 grid without
// edges or P3M points has n = 1000 and ext = 1728, hence 15412 reals and 7456 integers, or 153120
// bytes. A map added to pb_setgrd must be added here too, or the memory check falls short.
double grid_bytes(double xm, double ym, double zm, bool edges, double p3m_points) {
    const double n = xm * ym * zm, ext = (xm + 2) * (ym + 2) * (zm + 2);
    const double edge_count = (xm + 1) * ym * zm + xm * (ym + 1) * zm + xm * ym * (zm + 1);
    // phi, chgrd, ioncrg, bv, cphi, the three permittivity maps with their faces, saltgrd; the
    // level sets lvlset, mlvlset, zv; the solver's xs (the extended grid at most).
    double reals = 8 * n + xm * ym + ym * zm + xm * zm + 3 * ext + ext + 2 * xm * ym;
    // insas, atmsas; iepsav and its P3M charges.
    double ints = 2 * ext + 4 * (n + p3m_points);
    // Adds saltgrd and one real per edge for the fedge lists, and four integers per edge for
    // iepsavx to iepsavz.
    if (edges) {
        reals += n + edge_count;
        ints += 4 * edge_count;
    }
    return 8 * reals + 4 * ints;
}

// n = 50 gives 64 under the 16 rule with bcopt 10, 63 under that rule otherwise, and 51 without
// it. The last form is odd, so the grid has a middle point; n = 51 gives 53, since 25.5 rounds to
// 26.
std::int32_t grid_points(std::int32_t n) {
    if (sixteen_rule())
        return static_cast<std::int32_t>(bcopt == 10 ? ceil16(n) : ceil16(n) - 1);
    return static_cast<std::int32_t>(2 * nint(n / 2.0) + 1);
}

// With point i at origin + i h, c falls on the middle point: m = 51 puts the origin 26 spacings
// below c. The integer division is exact for the odd counts grid_points gives in this case; an
// even count of 64 under bcopt 10 goes 33 spacings below.
double grid_origin(double c, std::int32_t m, double h) {
    if (sixteen_rule() && bcopt == 10)
        return c - (m / 2.0 + 1.0) * h;
    return c - static_cast<double>((m + 1) / 2) * h;
}

// The finest level is settled first, because the coarse grid is then grown around it.
void setgrd(bool verbose, bool print, std::int32_t cap_mode, std::int32_t first_atom,
            std::int32_t last_atom, double xcap, double ycap, double zcap, double cap_radius) {
    const bool report = verbose && print;
    const int fine = nfocus;
    const double h = savh[at(fine - 1)];
    // Modes 0 and 5 box the atoms; other modes box the sphere.
    const bool cap_sphere = cap_mode != 0 && cap_mode != 5;
    if (report) {
        units::write_line(out, "");
        units::write_line(out, "");
        units::write_line(out, "======== Setting up Grid Parameters ========");
        units::write_line(out, "Using bounding box for grid setup");
    }
    // With ligand set, xmin to zmax are used as they stand and must have been filled before the
    // call.
    if (ligand == 0) {
        if (cap_sphere)
            cap_box(xcap, ycap, zcap, cap_radius);
        else
            atom_bounding_box(cap_mode, first_atom, last_atom);
    }
    const bool empty = first_atom > last_atom && !cap_sphere && ligand == 0;
    // Snapping to the finest spacing means that small atom movements mostly leave the centre where
    // it was.
    double c[3] = {empty ? 0.0 : snap((xmin + xmax) / 2, h),
                   empty ? 0.0 : snap((ymin + ymax) / 2, h),
                   empty ? 0.0 : snap((zmin + zmax) / 2, h)};
    cxbox[at(fine - 1)] = c[0];
    cybox[at(fine - 1)] = c[1];
    czbox[at(fine - 1)] = c[2];
    if (report)
        bounding_box_block(fine, c);
    // Three non-zero values keep the counts already in the tables. Otherwise a focusing grid
    // covers the bare extent plus nbuffer points, since fillratio then applies to the coarse
    // level, while a single grid is scaled by fillratio.
    if (!(rxm != 0 && rym != 0 && rzm != 0)) {
        if (nfocus > 1)
            level_counts(fine, h, 1.0, nbuffer);
        else
            level_counts(fine, h, fillratio, 0);
    }
    // A non-zero sum leaves the stored origin as it is.
    if (rgox + rgoy + rgoz == 0.0)
        level_origin(fine, h);
    if (report)
        grid_lines(fine);

    if (nfocus > 1) {
        const double h1 = savh[0];
        if (cap_sphere) {
            cap_box(xcap, ycap, zcap, cap_radius);
            cxbox[0] = xcap;
            cybox[0] = ycap;
            czbox[0] = zcap;
        } else {
            // The coarse level is boxed from the atoms even when ligand is set, so its extents can
            // differ from those of the fine level.
            atom_bounding_box(cap_mode, first_atom, last_atom);
            cxbox[0] = snap((xmin + xmax) / 2, h);
            cybox[0] = snap((ymin + ymax) / 2, h);
            czbox[0] = snap((zmin + zmax) / 2, h);
        }
        const double c1[3] = {cxbox[0], cybox[0], czbox[0]};
        if (report)
            bounding_box_block(1, c1);
        // The coarse grid grows with the fill ratio until the fine grid fits; a box of (almost)
        // no extent would never grow. The growth is told once, with the ratio it ends at.
        const double asked = fillratio;
        // Counts and origin are redone for each ratio. Without the 16 rule, an extent of 10 at h1
        // = 2 gives 11 points at ratio 2 and 17 at ratio 3.
        for (int pass = 1;; ++pass) {
            level_counts(1, h1, fillratio, 0);
            level_origin(1, h1);
            if (fine_grid_fits())
                break;
            if (pass == 1)
                units::write(out, "(a,i5)", {"PB Warn in setgrd(): focusing grid too large", 2});
            // This raises the shared setting itself, so later readers of fillratio see the grown
            // value.
            fillratio += 1.0;
            if (pass == 10000) {
                units::write_line(out, " PB Bomb in setgrd(): the coarse grid does not grow to "
                                       "hold the focusing grid (fillratio grown from " +
                                           value_checks::number_text(asked) + "; " + sizing_text() +
                                           ", nfocus = " + std::to_string(nfocus) + ")");
                mexit(out, 1);
            }
        }
        if (fillratio != asked)
            units::write_fitted(out, "(a,f6.3)",
                                {" fillratio is automatically increased to", fillratio});
        if (report)
            grid_lines(1);
    }

    // Applied after the fit test and equally to each level, so the levels keep their position
    // relative to one another.
    if (offx + offy + offz != 0.0)
        for (int l = 1; l <= nfocus; ++l) {
            savgox[at(l - 1)] += offx;
            savgoy[at(l - 1)] += offy;
            savgoz[at(l - 1)] += offz;
            if (report)
                units::write(out, "(a,i5,1x,3f10.3)",
                             {" Grid origin at level after offset", l, savgox[at(l - 1)],
                              savgoy[at(l - 1)], savgoz[at(l - 1)]});
        }
    if (report)
        draw_commands();
}

// first_call must be true while no maps exist yet, as it only suppresses the release of the
// earlier ones.
void pb_setgrd(std::int32_t ipb, bool verbose, bool print, bool first_call, bool,
               std::int32_t cap_mode, std::int32_t first_atom, std::int32_t last_atom, double xcap,
               double ycap, double zcap, double cap_radius) {
    setgrd(verbose, print, cap_mode, first_atom, last_atom, xcap, ycap, zcap, cap_radius);
    Grid_dims g{savxm[0], savym[0], savzm[0]};
    std::int64_t n = savxmymzm[0];
    if (nfocus > 1) {
        // One set of maps serves both levels, so each axis takes its larger count, and n is the
        // larger total instead of the product of the maxima. Levels of 41 x 41 x 41 and 61 x 31 x
        // 31 give g = 61 x 41 x 41 and n = 68921.
        g = {std::max(savxm[0], savxm[1]), std::max(savym[0], savym[1]),
             std::max(savzm[0], savzm[1])};
        n = std::max(savxmymzm[0], savxmymzm[1]);
    }
    const bool edges = ipb <= 3;
    // A level needs its points plus one xy plane before and one after them: a cube of 41 takes
    // 68921 + 2 x 1681 = 72283. Two levels add up here, unlike in the shared maps. Widening comes
    // before the arithmetic so that it cannot overflow 32 bits.
    std::int64_t xs_len = std::int64_t{savxmymzm[0]} + 2 * std::int64_t{savxmym[0]};
    if (nfocus > 1)
        xs_len += std::int64_t{savxmymzm[1]} + 2 * std::int64_t{savxmym[1]};
    if (bcopt == 10)
        xs_len = g.extended_count();

    std::vector<Allocatable<double>*> reals = {&phi, &chgrd, &epsx, &epsy, &epsz};
    if (edges)
        reals.push_back(&saltgrd);
    for (auto* a : {&ioncrg, &bv})
        reals.push_back(a);
    const std::vector<Allocatable<std::int32_t>*> flags = {&insas, &atmsas};
    const std::vector<Allocatable<double>*> level_sets = {&lvlset, &mlvlset, &zv, &cphi};

    if (!first_call) {
        bool ok = true;
        // release stands before && so that it runs for each array even after a failure; swapped
        // operands would short-circuit and skip the rest.
        for (auto* a : reals)
            ok = release(*a) && ok;
        for (auto* a : flags)
            ok = release(*a) && ok;
        for (auto* a : level_sets)
            ok = release(*a) && ok;
        if (edges) {
            for (auto* a : {&fedgex, &fedgey, &fedgez})
                ok = release(*a) && ok;
            for (auto* a : {&iepsav, &iepsavx, &iepsavy, &iepsavz})
                ok = release(*a) && ok;
        } else {
            ok = release(iepsav) && ok;
        }
        ok = release(xs) && ok;
        if (!ok) {
            units::write_line(out, "PB bomb in pb_setgrd(): Deallocation aborted");
            mexit(out, 1);
        }
    }

    const std::int64_t ext = g.extended_count();
    // The maps are judged against the machine's memory before any is made.
    const std::int64_t p3m_points = eneopt == 4 ? 8 * acrg.size() : 0;
    {
        const auto d = [](std::int64_t v) { return static_cast<double>(v); };
        // grid_bytes already counts xs for one grid, so only the part of xs_len beyond the
        // extended count is added.
        const double bytes = grid_bytes(d(g.xm), d(g.ym), d(g.zm), edges, d(p3m_points)) +
                             8.0 * std::max(0.0, d(xs_len) - d(ext));
        if (const auto why = memory_bounds::refusal_for(
                "PB bomb in pb_setgrd(): the maps of a grid of " +
                    dims_text(d(g.xm), d(g.ym), d(g.zm)) + " points (" + sizing_text() + ")",
                bytes)) {
            units::write_line(out, *why);
            mexit(out, 1);
        }
    }
    // Every allocation is made, also after one has failed.
    const auto all = [](std::initializer_list<bool> made) {
        return std::all_of(made.begin(), made.end(), [](bool b) { return b; });
    };
    // The braced list is evaluated in full before the lambda sees it, so one failure does not skip
    // the others. Each permittivity map gets one extra face of points, since xm points along an
    // axis have xm + 1 edges.
    bool ok = all({phi.allocate(n), chgrd.allocate(n), epsx.allocate(n + g.ym * g.zm),
                   epsy.allocate(n + g.xm * g.zm), epsz.allocate(n + g.xm * g.ym)});
    if (edges)
        ok = saltgrd.allocate(n) && ok;
    ok = all({ioncrg.allocate(n), bv.allocate(n), insas.allocate(ext), atmsas.allocate(ext),
              lvlset.allocate(ext), mlvlset.allocate(ext), zv.allocate(ext), cphi.allocate(n)}) &&
         ok;
    // Each edge list holds every edge of its axis, so no boundary can overflow it.
    if (edges)
        ok = all({fedgex.allocate(g.x_edge_count()), fedgey.allocate(g.y_edge_count()),
                  fedgez.allocate(g.z_edge_count())}) &&
             ok;
    // The P3M charges of every atom's cell corners follow the boundary points.
    ok = iepsav.allocate(4 * (n + p3m_points)) && ok;
    if (edges)
        ok = all({iepsavx.allocate(4 * g.x_edge_count()), iepsavy.allocate(4 * g.y_edge_count()),
                  iepsavz.allocate(4 * g.z_edge_count())}) &&
             ok;
    ok = xs.allocate(xs_len) && ok;
    if (!ok) {
        // The grid's size comes from the finest spacing (`space`) and the fill ratio.
        units::write_line(out, "PB bomb in pb_setgrd(): Allocation aborted for a grid of " +
                                   std::to_string(g.xm) + " x " + std::to_string(g.ym) + " x " +
                                   std::to_string(g.zm) + " points (" + sizing_text() + ")");
        mexit(out, 1);
    }
    // A solver that iterates from the contents of its block, as pb_sor does, then starts from zero
    // with zero padding planes.
    std::fill(xs.begin(), xs.end(), 0.0);
}

} // namespace kestro::poisson_boltzmann
