/*
 * Works on a grid whose points are flagged as solute or solvent: points beside the interface are
 * listed, the space around them gets a signed distance, and two area estimates are made from such
 * lists. A list entry is three grid indices and an owner, where a positive owner is an atom, a
 * negative one a probe position and 0 none. epsbnd has to fill the list before assignlvlset can
 * use it, and both area sums refuse an entry with owner 0. Input that does not fit ends the run
 * through mexit after a message.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
constexpr int out = 6;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// A flag outside -2 to 2 belongs to neither side, so such a point is never listed as boundary.
bool solute(std::int32_t v) {
    return v == 0 || v == 1 || v == 2;
}
bool solvent(std::int32_t v) {
    return v == -1 || v == -2;
}

[[noreturn]] void refuse(const std::string& text) {
    units::write_line(out, text);
    mexit(out, 1);
}

// Probe position p (1-based column of arccrd), A.
const double* probe(std::int64_t p) {
    // Position 4 starts at element 9 and needs at least 12 numbers in the list. Position 0, which
    // marks a missing owner, is refused as well.
    if (p < 1 || 3 * p > sa::arccrd.size())
        refuse(" PB Bomb: probe position " + std::to_string(p) + " is not in the arc-point list");
    return sa::arccrd.data() + 3 * (p - 1);
}

// The maps must cover the extended grid, since neighbour lookups go from index 0 to one past the
// last point in each direction.
void check_grid(std::string_view routine, const Grid_dims& d, std::span<const std::int32_t> a,
                std::span<const std::int32_t> b) {
    if (d.xm < 0 || d.ym < 0 || d.zm < 0 || a.size() < at(d.extended_count()) ||
        b.size() < at(d.extended_count()))
        refuse(" PB Bomb in " + std::string(routine) + "(): grid maps shorter than the grid");
}

} // namespace

// Returns the number of entries written to iepsav, ordered with i running fastest and k slowest.
// Both sides of the interface are listed, so a solute point and the solvent point next to it give
// two entries.
std::int32_t epsbnd(bool verbose, std::int32_t cap_mode, std::int32_t sasopt, std::int32_t level,
                    std::int32_t nfocus, const Level_grid& g, double dprob,
                    std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                    std::span<std::int32_t> iepsav) {
    const Grid_dims d{g.xm, g.ym, g.zm};
    check_grid("epsbnd", d, atmsas, insas);
    // Limits the missing-neighbour warnings to the level equal to nfocus, so the other levels do
    // not repeat them.
    const bool warn = verbose && level == nfocus;
    std::int64_t nbnd = 0;
    std::int32_t missing = 0;
    auto flag = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        return insas[at(d.extended(i, j, k))];
    };
    for (std::int64_t k = 1; k <= d.zm; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i <= d.xm; ++i) {
                const std::int32_t v = flag(i, j, k);
                const std::int32_t nb[6] = {flag(i - 1, j, k), flag(i + 1, j, k),
                                            flag(i, j - 1, k), flag(i, j + 1, k),
                                            flag(i, j, k - 1), flag(i, j, k + 1)};
                bool boundary = false;
                // A point is listed once however many of its six neighbours lie on the other side.
                for (std::int32_t w : nb)
                    boundary = boundary || (solute(v) && solvent(w)) || (solvent(v) && solute(w));
                if (!boundary)
                    continue;
                // Tested before writing: the tenth entry needs room for 40 numbers.
                if (iepsav.size() < at(4 * (nbnd + 1)))
                    refuse(" PB Bomb in epsbnd(): the boundary list is full");
                std::int32_t* e = &iepsav[at(4 * nbnd)];
                ++nbnd;
                e[0] = static_cast<std::int32_t>(i);
                e[1] = static_cast<std::int32_t>(j);
                e[2] = static_cast<std::int32_t>(k);
                const std::int32_t a = atmsas[at(d.extended(i, j, k))];
                // Stays 0 for a boundary point flagged 0, which no branch below handles.
                std::int32_t owner = 0;
                // Only the cap sphere's own surface has no atom to own its points.
                if (cap_mode != 0 && cap_mode != 2 && cap_mode != 5) {
                    owner = 0;
                } else if (sasopt > 1) {
                    owner = 0; // density surfaces take their owners elsewhere
                } else if (v == 2 || v == -2 || v == -1) {
                    // For flag -1 the map holds a probe position, hence the minus; for 2 and -2 it
                    // holds an atom. A map value of 12 thus becomes owner -12 or 12.
                    owner = v == -1 ? -a : a;
                    if (a == 0) {
                        ++missing;
                        if (warn)
                            units::write(out, "(a,4i4)",
                                         {"SOLVIX Warning in epsbnd(): No neighbor found for "
                                          "exposed boundary grid",
                                          static_cast<int>(i), static_cast<int>(j),
                                          static_cast<int>(k), v});
                    }
                } else if (v == 1 && a != 0) {
                    // Flag 1 is owned by a probe, like flag -1 on the solvent side.
                    owner = -a;
                } else if (v == 1) {
                    units::write(out, "(a)",
                                 {"PB Info: Close contact cannot be found. fndcls() is called"});
                    // Grid index to coordinate: index i lies at gox + i*h, so the origin is one
                    // spacing before the first point.
                    const double p[3] = {g.gox + i * g.h, g.goy + j * g.h, g.goz + k * g.h};
                    const std::int64_t cand[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k},
                                                     {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
                    // Looks for the neighbouring probe whose sphere surface passes closest to this
                    // point. With dprob = 1.4 and centres 1.5 and 1.1 away, the misses are 0.1 and
                    // 0.3 and the first is chosen. If no neighbour qualifies, the owner stays 0.
                    double best = 999.0;
                    for (const auto& q : cand) {
                        const std::int64_t at_q = d.extended(q[0], q[1], q[2]);
                        const std::int32_t pq = atmsas[at(at_q)];
                        // Only neighbours flagged -1 that carry a probe position can lend it.
                        if (pq == 0 || insas[at(at_q)] != -1)
                            continue;
                        const double* c = probe(pq);
                        const double dist = std::sqrt((p[0] - c[0]) * (p[0] - c[0]) +
                                                      (p[1] - c[1]) * (p[1] - c[1]) +
                                                      (p[2] - c[2]) * (p[2] - c[2]));
                        const double m = std::abs(dist - dprob);
                        if (m < best) {
                            best = m;
                            owner = -pq;
                        }
                    }
                    // Counted even when the search found an owner, so the total also includes
                    // points that were repaired.
                    ++missing;
                }
                e[3] = owner;
            }
    if (missing > 0 && warn)
        units::write(
            out, "(a,i4)",
            {"SOLVIX Warning in epsbnd(): No neighbor found for boundary grids total:", missing});
    return static_cast<std::int32_t>(nbnd);
}

// Fills lvlset around the boundary in units of the grid spacing, negative inside the solute and
// positive in the solvent. The caller must preset unset points to 9999 or -9999, and gcrd must
// already be in grid units, as it is compared with i, j and k directly.
void assignlvlset(const Level_grid& g, std::int32_t nbnd, double dprob, std::span<const double> rad,
                  std::span<const double> gcrd, std::span<const std::int32_t> iepsav,
                  std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                  std::span<double> lvlset) {
    const Grid_dims d{g.xm, g.ym, g.zm};
    check_grid("assignlvlset", d, atmsas, insas);
    if (nbnd < 0 || iepsav.size() < at(4 * std::int64_t{nbnd}) ||
        lvlset.size() < at(d.extended_count()) || !(g.h > 0))
        refuse(" PB Bomb in assignlvlset(): maps shorter than the grid and boundary list");
    const double rh = 1.0 / g.h;
    // Two points to each side give a 5 x 5 x 5 cube per entry, at most 125 points, clipped at the
    // grid's edge.
    constexpr std::int64_t b = 2;
    for (std::int64_t m = 0; m < nbnd; ++m) {
        const std::int32_t* e = &iepsav[at(4 * m)];
        for (std::int64_t k = std::max<std::int64_t>(1, e[2] - b);
             k <= std::min<std::int64_t>(d.zm, e[2] + b); ++k)
            for (std::int64_t j = std::max<std::int64_t>(1, e[1] - b);
                 j <= std::min<std::int64_t>(d.ym, e[1] + b); ++j)
                for (std::int64_t i = std::max<std::int64_t>(1, e[0] - b);
                     i <= std::min<std::int64_t>(d.xm, e[0] + b); ++i) {
                    const std::int64_t p = d.extended(i, j, k);
                    // Cubes of neighbouring entries overlap, so a point that already has its
                    // distance is skipped. The value depends only on the point's own flag and
                    // owner, so the order of entries does not matter.
                    if (std::abs(lvlset[at(p)]) != 9999.0)
                        continue;
                    const std::int32_t a = atmsas[at(p)], f = insas[at(p)];
                    if (a == 0) {
                        units::write(out, "(a,4i5)",
                                     {"PB Bomb in assignlvlset(): no atmsas", static_cast<int>(i),
                                      static_cast<int>(j), static_cast<int>(k), f});
                        const std::int64_t around[7][3] = {
                            {i, j, k},     {i + 1, j, k}, {i - 1, j, k}, {i, j + 1, k},
                            {i, j - 1, k}, {i, j, k + 1}, {i, j, k - 1}};
                        // Prints the boundary entry with the flag of the point and then of its six
                        // neighbours before stopping.
                        for (const auto& q : around) {
                            units::write(out, "(4i6)", {e[0], e[1], e[2], e[3]});
                            units::write(out, "(4i6)", {insas[at(d.extended(q[0], q[1], q[2]))]});
                        }
                        mexit(out, 1);
                    }
                    if (std::abs(f) == 2) {
                        // A negative a becomes a huge size in at(), so this test refuses it along
                        // with one past the tables.
                        if (rad.size() < at(a) || gcrd.size() < at(3 * std::int64_t{a}))
                            refuse(" PB Bomb in assignlvlset(): atom " + std::to_string(a) +
                                   " is past the radii");
                        const double* c = &gcrd[at(3 * (a - 1))];
                        // Distance to the atom centre minus its radius: with h = 0.5 and radius
                        // 1.5, a point 4 spacings away gets 4 - 3 = 1.
                        lvlset[at(p)] =
                            std::sqrt((i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) +
                                      (k - c[2]) * (k - c[2])) -
                            rh * rad[at(a - 1)];
                    } else if (std::abs(f) == 1) {
                        const double* c = probe(a);
                        const double q[3] = {(c[0] - g.gox) * rh, (c[1] - g.goy) * rh,
                                             (c[2] - g.goz) * rh};
                        // The order is reversed because a probe sphere lies in the solvent. With
                        // dprob = 1.4 and h = 0.5, a point 2 spacings from the probe centre gets
                        // 2.8 - 2 = 0.8, positive as solvent.
                        lvlset[at(p)] = dprob * rh - std::sqrt((i - q[0]) * (i - q[0]) +
                                                               (j - q[1]) * (j - q[1]) +
                                                               (k - q[2]) * (k - q[2]));
                    } else {
                        // Only flags of size 1 and 2 have a sphere to measure from, so a point
                        // flagged 0 within a cube also ends the run.
                        units::write(out, "(a,4i5)",
                                     {"PB Bomb in assignlvlset(): illegal insas flag",
                                      static_cast<int>(i), static_cast<int>(j), static_cast<int>(k),
                                      f});
                        mexit(out, 1);
                    }
                }
    }
}

namespace {

// Centre and radius of the sphere that owns a boundary entry.
void owner_sphere(std::span<const double> acrd, std::int32_t o, bool accessible, double c[3],
                  double& r) {
    if (o > 0) {
        if (acrd.size() < at(3 * std::int64_t{o}) || sa::radi.size() < o)
            refuse(" PB Bomb: owner atom " + std::to_string(o) + " is past the atoms");
        std::copy_n(&acrd[at(3 * (o - 1))], 3, c);
        // The accessible surface is traced by the probe's centre, so it lies one probe radius
        // outside the atom.
        r = sa::radi(o) + (accessible ? sa::dprob : 0.0);
    } else {
        // o must not be 0 here; the area sums test for that first to give their own message.
        std::copy_n(probe(-o), 3, c);
        r = sa::dprob;
    }
}

// Both estimates print the same line.
void total_line(std::string_view format, double area) {
    units::write(out, format, {" Total molecular surface", area});
}

} // namespace

// Sums the grid faces crossed by the surface, each projected from its owner's centre onto the
// owner's sphere. sasopt above 0 measures against the atom radii enlarged by the probe.
double calc_sa1(std::span<const double> acrd, const Level_grid& g, const Edge_lists& e,
                std::int32_t sasopt) {
    double s = 0;
    const std::int32_t counts[3] = {e.nbndx, e.nbndy, e.nbndz};
    const std::span<const std::int32_t> lists[3] = {e.iepsavx, e.iepsavy, e.iepsavz};
    for (int axis = 0; axis < 3; ++axis) {
        if (counts[axis] < 0 || lists[axis].size() < at(4 * std::int64_t{counts[axis]}))
            refuse(" PB Bomb in calc_sa1(): an edge list is shorter than its count");
        for (std::int64_t m = 0; m < counts[axis]; ++m) {
            const std::int32_t* q = &lists[axis][at(4 * m)];
            if (q[3] == 0)
                refuse("PB Bomb in calc_sa1(): cannot find owner of boundary grid points");
            double P[3] = {g.gox + q[0] * g.h, g.goy + q[1] * g.h, g.goz + q[2] * g.h};
            // An entry stands for the edge from its point to the next one along the axis, and the
            // crossing is taken at the middle.
            P[axis] += 0.5 * g.h;
            double C[3], r;
            owner_sphere(acrd, q[3], sasopt > 0, C, r);
            const double D[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
            const double dn = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
            // A face of area h*h covers the solid angle h*h*|D[axis]|/dn^3, and r*r turns that
            // into area. With r = 2 and D = (2, 0, 0) the term is 2 x 4 / 8 = 1, so the face
            // counts in full.
            s += std::abs(D[axis]) * r * r / (dn * dn * dn);
        }
    }
    const double area = g.h * g.h * s;
    total_line("(a,f12.4)", area);
    return area;
}

// Gets the area from the change of 1/eps across each boundary point, taken along the direction to
// the owner's centre and divided by the full jump. Equal permittivities are refused because that
// divisor would be 0.
double calc_sa2(std::span<const double> acrd, const Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> iepsav, std::int32_t smoothopt, double epsin,
                double epsout, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz) {
    const Grid_dims d{g.xm, g.ym, g.zm};
    if (nbnd < 0 || iepsav.size() < at(4 * std::int64_t{nbnd}) ||
        epsx.size() < at(d.x_edge_count()) || epsy.size() < at(d.y_edge_count()) ||
        epsz.size() < at(d.z_edge_count()) || epsin == epsout)
        refuse(" PB Bomb in calc_sa2(): maps shorter than the grid, or no permittivity jump");
    // Harmonic mean of the two permittivities: 1 and 80 give 2 / 1.0125, about 1.975.
    const double eps_h = 2.0 / (1.0 / epsin + 1.0 / epsout);
    auto w = [&](double eps) {
        // These two options snap each edge to one of the pure values before differencing, so
        // in-between permittivities do not spread the jump. An edge exactly at the mean counts as
        // epsin.
        if (smoothopt == 1 || smoothopt == 2)
            return eps > eps_h ? 1.0 / epsout : 1.0 / epsin;
        return 1.0 / eps;
    };
    double s = 0;
    for (std::int64_t m = 0; m < nbnd; ++m) {
        const std::int32_t* q = &iepsav[at(4 * m)];
        const std::int64_t i = q[0], j = q[1], k = q[2];
        if (q[3] == 0)
            refuse("PB Bomb in calc_sa2(): can not find owner of boundary grid points");
        const double P[3] = {g.gox + i * g.h, g.goy + j * g.h, g.goz + k * g.h};
        double C[3], r;
        owner_sphere(acrd, q[3], false, C, r);
        // From an atom's centre the direction D points towards the solvent, from a probe's centre
        // towards the solute, so probe terms change sign to add up alike.
        const double sign = q[3] > 0 ? 1.0 : -1.0;
        const double D[3] = {P[0] - C[0], P[1] - C[1], P[2] - C[2]};
        // Each axis takes the edge after the point minus the edge before it. With epsin = 1,
        // epsout = 80 and a crossing edge at their harmonic mean, 1/eps runs 1, 0.50625, 0.0125,
        // so the points on either side get half of the jump each.
        const double gsum =
            D[0] * (w(epsx[at(d.x_edge(i, j, k))]) - w(epsx[at(d.x_edge(i - 1, j, k))])) +
            D[1] * (w(epsy[at(d.y_edge(i, j, k))]) - w(epsy[at(d.y_edge(i, j - 1, k))])) +
            D[2] * (w(epsz[at(d.z_edge(i, j, k))]) - w(epsz[at(d.z_edge(i, j, k - 1))]));
        s += sign * gsum / std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    }
    // Dividing by the same jump makes the result positive whichever permittivity is larger, and a
    // flat face normal to an axis then counts h*h.
    const double area = g.h * g.h * s / (1.0 / epsout - 1.0 / epsin);
    total_line("(a,f12.4)", area);
    return area;
}

} // namespace kestro::poisson_boltzmann
