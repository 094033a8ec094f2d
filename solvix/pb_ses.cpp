/*
 * Labels the nodes of the extended grid as solute or solvent by painting spheres in a fixed order.
 * Two exsasph passes and one exvwsph pass mark the nodes around the atoms, contact then sorts them
 * by the arcs of the owning atom, and the arc dots finally carve out what the probe reaches. The
 * passes share three arrays: insas holds the label, atmsas the owner and zv a distance. Each pass
 * relies on the labels left by the one before, so the order in setup_ses must not change. After
 * the last pass, positive labels mark solute and negative ones solvent among the nodes the passes
 * have touched.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/density_surface.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/timer.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
namespace timer = pbtimer_module;
constexpr int out = 6;

std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

// Ends the run with a message; [[noreturn]] holds only because mexit does not come back.
[[noreturn]] void refuse(const std::string& text) {
    units::write_line(out, text);
    mexit(out, 1);
}

// Atom numbers count from 1, while the arrays behind them count from 0. The owners read back from
// atmsas go through this test before they serve as an index.
void check_atom(std::string_view routine, const Surface_level& s, std::int32_t iatm) {
    if (iatm < 1 || iatm > s.natom)
        refuse(" PB Bomb in " + std::string(routine) + "(): atom " + std::to_string(iatm) +
               " is not one of the " + std::to_string(s.natom) + " atoms");
}

} // namespace

void check_surface_level(std::string_view routine, const Surface_level& s, const Node_maps& m) {
    const Grid_dims d = s.dims();
    const std::size_t n = at(s.natom), nodes = at(d.extended_count());
    // Written as !(h > 0) so that a NaN spacing is refused along with zero and negative ones;
    // infinity needs the separate isfinite test.
    if (s.g.xm < 0 || s.g.ym < 0 || s.g.zm < 0 || !(s.g.h > 0) || !std::isfinite(s.g.h) ||
        !std::isfinite(s.g.gox) || !std::isfinite(s.g.goy) || !std::isfinite(s.g.goz) ||
        s.natom < 0)
        refuse(" PB Bomb in " + std::string(routine) + "(): the grid has no valid size or spacing");
    // Coordinates take three values per atom. The outflag array is needed only when cap_mode is 5,
    // so in other modes it may be empty.
    if (s.acrd.size() < 3 * n || s.gcrd.size() < 3 * n || s.radi.size() < n ||
        (s.cap_mode == 5 && s.outflag.size() < n))
        refuse(" PB Bomb in " + std::string(routine) + "(): atom arrays shorter than " +
               std::to_string(s.natom) + " atoms");
    if (m.insas.size() < nodes || m.atmsas.size() < nodes || m.zv.size() < nodes)
        refuse(" PB Bomb in " + std::string(routine) + "(): node maps shorter than the grid");
}

// Marks the nodes within R of the atom with flag and gives each to the atom whose surface is
// nearest, not whose centre is. R, x, y and z are in grid units. With surfaces at 3 and 2 grid
// units, a node 4.2 from the first atom (excess 1.2) and 3.5 from the second (excess 1.5) goes to
// the first. The caller must refill zv with a large value before the pass, or distances left by an
// earlier pass would win.
void exsasph(const Surface_level& s, std::int32_t flag, std::int32_t iatm, double R, double x,
             double y, double z, const Node_maps& m) {
    check_atom("exsasph", s, iatm);
    const Grid_dims d = s.dims();
    const double rv = s.radi[at(iatm - 1)] / s.g.h;
    for_each_in_ball(d, x, y, z, R, [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::size_t p = at(d.extended(i, j, k));
        const double dist = std::sqrt((i - x) * (i - x) + (j - y) * (j - y) + (k - z) * (k - z));
        if (dist > rv) {
            const double dd = dist - rv;
            if (m.insas[p] == flag) {
                if (m.zv[p] > dd) {
                    m.atmsas[p] = iatm;
                    m.zv[p] = dd;
                }
            } else {
                m.insas[p] = flag;
                m.atmsas[p] = iatm;
                m.zv[p] = dd;
            }
        } else if (m.insas[p] != flag) {
            // Inside the atom's own radius the excess is stored as zero, which no later atom can
            // beat because only positive excesses are compared.
            m.insas[p] = flag;
            m.atmsas[p] = iatm;
            m.zv[p] = 0.0;
        }
    });
}

// Marks the nodes inside an atom's radius with 2. Where spheres overlap, the coarser levels keep
// the first atom as owner; the finest level may hand the node to a later one, so there the result
// depends on atom order.
void exvwsph(const Surface_level& s, std::int32_t iatm, double R, double x, double y, double z,
             const Node_maps& m) {
    check_atom("exvwsph", s, iatm);
    const Grid_dims d = s.dims();
    const bool finest = s.level == s.nfocus;
    const double rh = 1.0 / s.g.h;
    for_each_in_ball(d, x, y, z, R, [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::size_t p = at(d.extended(i, j, k));
        if (m.insas[p] != 2) {
            m.insas[p] = 2;
            m.atmsas[p] = iatm;
            return;
        }
        if (!finest)
            return;
        const std::int32_t o = m.atmsas[p];
        check_atom("exvwsph", s, o);
        const double* c = &s.gcrd[at(3 * (o - 1))];
        const double v[3] = {i - c[0], j - c[1], k - c[2]};
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // At the owner's centre there is no direction to project along and the division below
        // would fail, so the node goes to the current atom.
        if (len < 1e-9) {
            m.atmsas[p] = iatm;
            return;
        }
        // The node's radial projection onto its owner's surface.
        const double scale = s.radi[at(o - 1)] * rh / len;
        const double q[3] = {c[0] + v[0] * scale - x, c[1] + v[1] * scale - y,
                             c[2] + v[2] * scale - z};
        // A projection that falls inside the current atom means that this part of the owner's
        // surface is buried, so ownership moves. On a line with the owner at 0, radius 3, and the
        // current atom at 4, R 3, a node at 2 projects to 3, only 1 from the current atom, and
        // changes hands.
        if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] < R * R)
            m.atmsas[p] = iatm;
    });
}

// Sorts the nodes with non-negative labels by whether they lie in the double cone of one of the
// owner's arcs. Nodes in a cone become 1, even if they were 2, and are left for the probe dots to
// decide. Outside the cones a 1 becomes -2, while a 2 stays. Works in the units of acrd, not in
// grid units, and needs atmsas to hold atom numbers still.
void contact(const Surface_level& s, const Node_maps& m) {
    const Grid_dims d = s.dims();
    const std::int64_t maxarc = sa::maxarc;
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                const std::size_t p = at(d.extended(i, j, k));
                const std::int32_t flag = m.insas[p];
                if (flag < 0)
                    continue;
                const std::int32_t a = m.atmsas[p];
                check_atom("contact", s, a);
                if (sa::fstarc.size() < a || sa::marc.size() < a)
                    refuse(" PB Bomb in contact(): no arcs of atom " + std::to_string(a));
                const double P[3] = {s.g.gox + i * s.g.h, s.g.goy + j * s.g.h, s.g.goz + k * s.g.h};
                const double* A = &s.acrd[at(3 * (a - 1))];
                // An owner with no first arc ends the run, after its coordinates and the node's
                // are printed.
                if (sa::fstarc(a) == 0) {
                    units::write_line(out, "PB Bomb in contact(): fstarc=0");
                    units::write(out, "(a,i5,5f10.3)",
                                 {"atom info:", a, A[0], A[1], A[2], s.radi[at(a - 1)],
                                  s.radi[at(a - 1)] + sa::dprob});
                    units::write(out, "(a,3f10.3,4i5)",
                                 {"grid info:", P[0], P[1], P[2], static_cast<int>(i),
                                  static_cast<int>(j), static_cast<int>(k), flag});
                    mexit(out, 1);
                }
                double u[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
                const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                bool in_cone = false;
                const std::int32_t narcs = sa::marc(a);
                // A node exactly at its owner's centre has no direction, and an atom without arcs
                // has no cones; both count as outside.
                if (ul > 0 && narcs > 0) {
                    if (sa::m2narc.size() < (a - 1) * maxarc + narcs)
                        refuse(" PB Bomb in contact(): the arc list of atom " + std::to_string(a) +
                               " is short");
                    for (int c = 0; c < 3; ++c)
                        u[c] /= ul;
                    for (std::int32_t e = 1; e <= narcs && !in_cone; ++e) {
                        // m2narc keeps maxarc slots per atom, so the list of atom a starts after
                        // (a - 1) * maxarc entries.
                        const std::int32_t c = sa::m2narc((a - 1) * maxarc + e);
                        if (c < 1 || sa::arcatm.size() < 2 * std::int64_t{c} ||
                            sa::savarc.size() < 3 * std::int64_t{c})
                            refuse(" PB Bomb in contact(): arc " + std::to_string(c) +
                                   " is not in the arc tables");
                        // An arc is stored once for its two atoms. Its number relative to
                        // fstarc(a) tells which side a is on, and so which slot names the partner
                        // and which of the two thresholds belongs to a.
                        const bool own = c >= sa::fstarc(a);
                        const std::int32_t b = sa::arcatm(2 * (c - 1) + (own ? 1 : 2));
                        const double t1 = sa::savarc(3 * (c - 1) + (own ? 1 : 2));
                        const double t2 = sa::savarc(3 * (c - 1) + (own ? 2 : 1));
                        check_atom("contact", s, b);
                        const double* B = &s.acrd[at(3 * (b - 1))];
                        // Scales B - A; uv and wv are cosines only if this is the reciprocal of
                        // the distance between the atoms.
                        const double rab = sa::savarc(3 * (c - 1) + 3);
                        const double v[3] = {(B[0] - A[0]) * rab, (B[1] - A[1]) * rab,
                                             (B[2] - A[2]) * rab};
                        const double w[3] = {P[0] - B[0], P[1] - B[1], P[2] - B[2]};
                        const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
                        const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
                        const double wv = (w[0] * v[0] + w[1] * v[1] + w[2] * v[2]) / wl;
                        // The node must lie within the cone at A and also within the one at B,
                        // hence the sign change on wv. With A at 0, B at (4,0,0) and P at (1,1,0),
                        // uv is 0.707 and -wv is 0.949, so thresholds of 0.5 and 0.6 accept it.
                        in_cone = uv > t1 && -wv > t2;
                    }
                }
                if (in_cone)
                    m.insas[p] = 1;
                else if (flag == 1)
                    m.insas[p] = -2;
            }
}

namespace {

// Records where the probe sphere (centre c, radius^2 R2, grid units) of dot n cuts the edges from
// node (i, j, k) to those of its neighbours that count as inside.
template <class Inside>
void record_cuts(const Grid_dims& d, const Node_maps& m, Edge_records& e, std::int64_t i,
                 std::int64_t j, std::int64_t k, const double c[3], double R2, std::int32_t n,
                 Inside inside) {
    const std::int64_t node[3] = {i, j, k};
    const std::int64_t top[3] = {d.xm, d.ym, d.zm};
    // Each edge is stored at its lower node, and frac is the length from the inside end to the
    // cut. For node 5 with cuts at 4.3 and 5.4, the lower edge gets 0.3 at node 4 and the upper
    // one 0.6 at node 5. The smallest value wins, which is the cut reaching deepest into the
    // solute.
    for (int ax = 0; ax < 3; ++ax) {
        const int o1 = (ax + 1) % 3, o2 = (ax + 2) % 3;
        const double t =
            R2 - (node[o1] - c[o1]) * (node[o1] - c[o1]) - (node[o2] - c[o2]) * (node[o2] - c[o2]);
        // The grid line along this axis misses the probe sphere.
        if (t < 0)
            continue;
        const double s = std::sqrt(t);
        std::int64_t nb[3] = {i, j, k};
        if (node[ax] >= 1) {
            nb[ax] = node[ax] - 1;
            const std::size_t q = at(d.extended(nb[0], nb[1], nb[2]));
            const double f = (c[ax] - s) - (node[ax] - 1);
            if (inside(m.insas[q]) && f >= 0 && f < e.frac[ax][q]) {
                e.frac[ax][q] = f;
                e.atm[ax][q] = n;
            }
        }
        if (node[ax] <= top[ax]) {
            nb[ax] = node[ax] + 1;
            const std::size_t q = at(d.extended(nb[0], nb[1], nb[2]));
            const std::size_t p = at(d.extended(i, j, k));
            const double f = (c[ax] + s) - node[ax];
            if (inside(m.insas[q]) && f <= 1 && 1 - f < e.frac[ax][p]) {
                e.frac[ax][p] = 1 - f;
                e.atm[ax][p] = n;
            }
        }
    }
}

} // namespace

// Runs the passes in order and leaves the result in m and, if use_edgerec is 1, in e. The edge
// records are not reset here, so the frac values present on entry compete with the new cuts and
// must be set beforehand.
void setup_ses(const Surface_level& s, std::int32_t use_edgerec, double prob, const Node_maps& m,
               Edge_records& e) {
    check_surface_level("setup_ses", s, m);
    const Grid_dims d = s.dims();
    const std::int64_t nodes = d.extended_count();
    if (use_edgerec == 1)
        for (int ax = 0; ax < 3; ++ax)
            if (e.atm[ax].size() < at(nodes) || e.frac[ax].size() < at(nodes))
                refuse(" PB Bomb in setup_ses(): edge records shorter than the grid");
    const double rh = 1.0 / s.g.h;
    auto reset_zv = [&] { std::fill_n(m.zv.begin(), at(nodes), 9999.0); };
    auto each_atom = [&](auto&& mark) {
        for (std::int32_t a = 1; a <= s.natom; ++a) {
            // Atoms with zero radius and hidden atoms are left out of the three sphere passes
            // alike, so they never become owners there.
            if (s.radi[at(a - 1)] == 0.0 || s.hidden(a))
                continue;
            const double* c = &s.gcrd[at(3 * (a - 1))];
            mark(a, c);
        }
    };

    timer::pbtimer_start(30);
    reset_zv();
    // Reaches 4 grid units beyond the next pass and so overwrites the 1 and 2 labels of an earlier
    // call around the atoms. With radius 1.5, prob 1.4 and h 0.5, the ball is 9.8 grid units here,
    // 5.8 in the second pass and 3 in the third.
    each_atom([&](std::int32_t a, const double* c) {
        exsasph(s, -2, a, (s.radi[at(a - 1)] + prob) * rh + 4.0, c[0], c[1], c[2], m);
    });
    timer::pbtimer_stop(30);

    timer::pbtimer_start(31);
    reset_zv();
    each_atom([&](std::int32_t a, const double* c) {
        exsasph(s, 1, a, (s.radi[at(a - 1)] + prob) * rh, c[0], c[1], c[2], m);
    });
    timer::pbtimer_stop(31);

    timer::pbtimer_start(32);
    reset_zv();
    each_atom([&](std::int32_t a, const double* c) {
        exvwsph(s, a, s.radi[at(a - 1)] * rh, c[0], c[1], c[2], m);
    });
    timer::pbtimer_stop(32);

    timer::pbtimer_start(33);
    contact(s, m);
    timer::pbtimer_stop(33);

    timer::pbtimer_start(34);
    // From here on zv holds squared distances to dots, so the earlier contents must go.
    reset_zv();
    const double margin = density_surface::mlses_bench == 1 ? 16.0 : 2.0;
    // The search ball exceeds the probe so that nodes outside it also learn their nearest dot.
    // With prob 1.4 and h 0.5, R is 2.8, and Rs is 4.8 with the margin of 2.
    const double R = prob * rh, R2 = R * R, Rs = R + margin;
    if (sa::narcdot > 0 && sa::arccrd.size() < 3 * std::int64_t{sa::narcdot})
        refuse(" PB Bomb in setup_ses(): fewer arc points than narcdot");
    const bool records = use_edgerec == 1;
    auto solute = [](std::int32_t f) { return f == 1 || f == 2; };
    auto reentrant = [](std::int32_t f) { return f == 1; };
    for (std::int32_t n = sa::narcdot; n >= 1; --n) {
        const double c[3] = {(sa::arccrd(3 * (n - 1) + 1) - s.g.gox) * rh,
                             (sa::arccrd(3 * (n - 1) + 2) - s.g.goy) * rh,
                             (sa::arccrd(3 * (n - 1) + 3) - s.g.goz) * rh};
        for_each_in_ball(d, c[0], c[1], c[2], Rs,
                         [&](std::int64_t i, std::int64_t j, std::int64_t k) {
                             const std::size_t p = at(d.extended(i, j, k));
                             const double d2 = (i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) +
                                               (k - c[2]) * (k - c[2]);
                             switch (m.insas[p]) {
                             case 1:
                                 // While a node is still 1, the dots seen so far were no nearer
                                 // than R, so this one can be stored without comparison. With R2
                                 // at 7.84, a node at squared distance 6.25 turns -1 and one at 9
                                 // stays 1. In both cases atmsas now holds a dot number instead of
                                 // an atom number.
                                 if (d2 < R2) {
                                     m.insas[p] = -1;
                                     m.atmsas[p] = n;
                                     m.zv[p] = d2;
                                     if (records)
                                         record_cuts(d, m, e, i, j, k, c, R2, n, solute);
                                 } else if (m.zv[p] - 1e-9 > d2) {
                                     m.zv[p] = d2;
                                     m.atmsas[p] = n;
                                 }
                                 break;
                             case -1:
                                 // The small tolerance lets near ties keep the dot visited first,
                                 // which is the higher-numbered one because the loop runs
                                 // downwards.
                                 if (m.zv[p] - 1e-9 > d2) {
                                     m.zv[p] = d2;
                                     m.atmsas[p] = n;
                                 }
                                 // An already carved node is cut again by later dots, since one of
                                 // them may reach deeper along the same edge.
                                 if (records)
                                     record_cuts(d, m, e, i, j, k, c, R2, n, solute);
                                 break;
                             case -2:
                                 // A -2 node keeps its label and its atom as owner. Only its edges
                                 // to nodes labelled 1 are recorded; those to nodes labelled 2 are
                                 // skipped.
                                 if (records)
                                     record_cuts(d, m, e, i, j, k, c, R2, n, reentrant);
                                 break;
                             default:
                                 break;
                             }
                         });
    }
    timer::pbtimer_stop(34);
}

} // namespace kestro::poisson_boltzmann
