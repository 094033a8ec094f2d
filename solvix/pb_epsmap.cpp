/*
 * Assigns dielectric values to grid edges from the flags of their two end nodes. epsmap() checks
 * the array sizes, zeroes the edge counts, then runs one sweep and a range check. Two interior
 * ends give epsin, two exterior ends away from the membrane keep the caller's preset, and ends of
 * opposite sign get a value that depends on where the surface cuts the edge. That cut comes from
 * an atom sphere, a recorded crossing or the root of a level-set parabola, and is appended to
 * per-axis lists. The running value epsrun_ carries over between edges, so sweep order matters.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "lib/mexit.h"
#include "lib/units.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace kestro::poisson_boltzmann {

namespace {

namespace sa = solvent_accessibility;
constexpr int out = 6;
constexpr char axis_name[3] = {'x', 'y', 'z'};

// A negative index would wrap to a huge unsigned value here, so tests such as n < 1 have to come
// before the call.
std::size_t at(std::int64_t i) {
    return static_cast<std::size_t>(i);
}

[[noreturn]] void refuse(const std::string& text) {
    units::write_line(out, text);
    mexit(out, 1);
}

// Single-precision constants of the depth profiles, used in double precision.
constexpr double sp(float v) {
    // Widening keeps the rounding of the float literal: 0.1f becomes about 0.1000000015, not 0.1.
    // Dropping the f suffixes would shift the profiles in their last digits.
    return static_cast<double>(v);
}

// Serves one sweep over one pair of input and output: the running value and the level-set counts
// persist between edges and are set only at construction.
class Edge_builder {
public:
    Edge_builder(const Epsmap_input& in, Edge_maps& o)
        : in_(in), o_(o), d_{in.g.xm, in.g.ym, in.g.zm}, rh_(1.0 / in.g.h) {
        // Harmonic mean of the two dielectrics, the value of an edge cut at its midpoint. With
        // epsin 1 and epsout 80 it is 160 / 81, about 1.975.
        epsharm_ = 2.0 * in.epsin * in.epsout / (in.epsin + in.epsout);
        epsrun_ = epsharm_;
    }

    void sweep();
    void range_check() const;

private:
    // Flag signs tell interior (positive) from exterior (negative). The magnitude tells how to
    // read the owner: with 2 it is an atom number, with 1 a surface dot number, both counted from
    // 1. fraction() depends on this pairing.
    struct Edge {
        int ax;
        std::int64_t n[3];  // lower node
        std::size_t lo, hi; // extended positions of the two ends
        std::int32_t a, b;  // flags
        std::int32_t A, B;  // owners
    };

    // Hands out a reference into the output map, so callers write the edge in place. The const
    // applies to the builder and not to the storage behind o_.
    double& edge_value(const Edge& e) const {
        const std::int64_t i = e.n[0], j = e.n[1], k = e.n[2];
        if (e.ax == 0)
            return o_.epsx[at(d_.x_edge(i, j, k))];
        if (e.ax == 1)
            return o_.epsy[at(d_.y_edge(i, j, k))];
        return o_.epsz[at(d_.z_edge(i, j, k))];
    }
    // Highest extended index on the axis; extended nodes run from 0 to this value, one layer
    // beyond the grid at each end.
    std::int64_t top(int ax) const { return ax == 0 ? d_.xm + 1 : ax == 1 ? d_.ym + 1 : d_.zm + 1; }
    std::int32_t memmap(std::size_t p) const { return in_.memmap[p]; }

    void normal(const Edge& e);
    void membrane(const Edge& e, double epsmemk);
    // The fractional evaluation of one boundary edge; eps is written when it produces a value.
    void fraction(const Edge& e, double& eps, double epsi, double epso);
    void lvlset_crossing(const Edge& e, bool append);
    void record(const Edge& e, double position, std::int32_t owner);
    // Series combination of the two dielectrics, where t is the fraction of the edge inside. t = 1
    // gives epsi and t = 0 gives epso; with 1 and 80, t = 0.7 gives 80 / (0.3 + 56), about 1.42.
    double mix(double t, double epsi, double epso) const {
        return epsi * epso / ((1 - t) * epsi + t * epso);
    }
    // q of the line through the edge and a sphere of centre c, radius R (grid units).
    double line_q(const Edge& e, const double* c, double R) const {
        // Subtracts the squared offsets on the two other axes from R squared. For R = 3 and
        // offsets 1 and 2, q is 4 and the line meets the sphere at c - 2 and c + 2 along the edge
        // axis. A negative q means the line misses the sphere.
        const int o1 = (e.ax + 1) % 3, o2 = (e.ax + 2) % 3;
        return R * R - (c[o1] - e.n[o1]) * (c[o1] - e.n[o1]) -
               (c[o2] - e.n[o2]) * (c[o2] - e.n[o2]);
    }
    // Returns the grid-unit coordinates of a 1-based atom after proving that its radius can be
    // read as well, so the radius rules in fraction() index without tests of their own. radip3 is
    // required only below the finest level, where those rules use it.
    const double* atom(std::int32_t n) const {
        if (n < 1 || in_.gcrd.size() < at(3 * std::int64_t{n}) || in_.radi.size() < at(n) ||
            (in_.level != in_.nfocus && in_.radip3.size() < at(n)))
            refuse(" PB Bomb in epsmap(): owner atom " + std::to_string(n) + " is past the atoms");
        return &in_.gcrd[at(3 * (n - 1))];
    }
    // Turns the dot's stored position into grid units, the frame line_q() works in, by removing
    // the grid origin and dividing by the spacing.
    std::array<double, 3> probe_centre(std::int32_t dot) const {
        if (dot < 1 || dot > sa::narcdot || sa::arccrd.size() < 3 * std::int64_t{dot})
            refuse(" PB Bomb in epsmap(): surface dot " + std::to_string(dot) +
                   " is not in the dot list");
        const std::int64_t c = 3 * (dot - 1);
        return {(sa::arccrd(c + 1) - in_.g.gox) * rh_, (sa::arccrd(c + 2) - in_.g.goy) * rh_,
                (sa::arccrd(c + 3) - in_.g.goz) * rh_};
    }
    bool flag_value(const double p[3], std::int32_t dot) const;
    bool arc_holds(const double p[3], std::int32_t c) const;
    // The recorded crossing of the edge: inside fraction and owner; stops on a missing record.
    std::pair<double, std::int32_t> recorded(const Edge& e, int row) const;

    const Epsmap_input& in_;
    Edge_maps& o_;
    Grid_dims d_;
    double rh_, epsharm_, epsrun_;
    // Crossings refined through the level set so far, per axis. normal() compares this with the
    // record count to tell whether fraction() has just added a record.
    std::array<std::int32_t, 3> lvl_count_{};
};

// Tells whether p lies within both angular limits of arc c, seen from its two atoms. p must be in
// the frame of acrd, not in grid units. The tests are strict, so a point on a limit is not held; a
// point exactly on one of the atoms divides zero by zero and also yields false.
bool Edge_builder::arc_holds(const double p[3], std::int32_t c) const {
    if (c < 1 || sa::arcatm.size() < 2 * std::int64_t{c} || sa::savarc.size() < 3 * std::int64_t{c})
        refuse(" PB Bomb in epsmap(): arc " + std::to_string(c) + " is not in the arc tables");
    const std::int32_t I = sa::arcatm(2 * (c - 1) + 1), J = sa::arcatm(2 * (c - 1) + 2);
    const std::int32_t natom = static_cast<std::int32_t>(in_.acrd.size() / 3);
    if (I < 1 || J < 1 || I > natom || J > natom)
        refuse(" PB Bomb in epsmap(): arc " + std::to_string(c) + " names an atom past the atoms");
    const double* rI = &in_.acrd[at(3 * (I - 1))];
    const double* rJ = &in_.acrd[at(3 * (J - 1))];
    // The third value of the arc scales the vector from J to I; the first two are the limits for
    // the view from J and from I.
    const double s3 = sa::savarc(3 * (c - 1) + 3);
    const double u[3] = {s3 * (rI[0] - rJ[0]), s3 * (rI[1] - rJ[1]), s3 * (rI[2] - rJ[2])};
    const double pj[3] = {p[0] - rJ[0], p[1] - rJ[1], p[2] - rJ[2]};
    const double pi[3] = {p[0] - rI[0], p[1] - rI[1], p[2] - rI[2]};
    const double lj = std::sqrt(pj[0] * pj[0] + pj[1] * pj[1] + pj[2] * pj[2]);
    const double li = std::sqrt(pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2]);
    return (pj[0] * u[0] + pj[1] * u[1] + pj[2] * u[2]) / lj > sa::savarc(3 * (c - 1) + 1) &&
           -(pi[0] * u[0] + pi[1] * u[1] + pi[2] * u[2]) / li > sa::savarc(3 * (c - 1) + 2);
}

// The last ntri dots are trimer points with three arcs each, and the dots before them have one
// arc. With narcdot 100 and ntri 10, dot 93 is trimer point 3 and reads triarc entries 7 to 9. One
// holding arc is enough for a trimer point.
bool Edge_builder::flag_value(const double p[3], std::int32_t dot) const {
    if (dot < 1 || dot > sa::narcdot)
        refuse(" PB Bomb in epsmap(): surface dot " + std::to_string(dot) +
               " is not in the dot list");
    const std::int32_t single = sa::narcdot - sa::ntri;
    if (dot <= single) {
        if (sa::dotarc.size() < dot)
            refuse(" PB Bomb in epsmap(): no arc of surface dot " + std::to_string(dot));
        return arc_holds(p, sa::dotarc(dot));
    }
    const std::int64_t t = dot - single;
    if (sa::triarc.size() < 3 * t)
        refuse(" PB Bomb in epsmap(): no arcs of trimer point " + std::to_string(t));
    for (int m = 1; m <= 3; ++m)
        if (arc_holds(p, sa::triarc(3 * (t - 1) + m)))
            return true;
    return false;
}

// Records are stored per axis under the extended position of the lower node. Owner 0 marks an
// absent record, and so does a null or short table. The row number serves only to identify the
// calling case in the message.
std::pair<double, std::int32_t> Edge_builder::recorded(const Edge& e, int row) const {
    const Edge_records* r = in_.records;
    const std::int32_t owner = r != nullptr && r->atm[e.ax].size() > e.lo ? r->atm[e.ax][e.lo] : 0;
    if (owner == 0) {
        units::write(out, "(a,3i6)",
                     {std::string("wrong iatm ") + axis_name[e.ax] + std::to_string(row),
                      static_cast<int>(e.n[0]), static_cast<int>(e.n[1]),
                      static_cast<int>(e.n[2])});
        mexit(out, 1);
    }
    return {r->frac[e.ax][e.lo], owner};
}

// Appends one crossing as four integers, the lower node and the owner, plus its position measured
// from the lower node. Capacity is tested here because the number of crossings is unknown until
// the sweep meets them.
void Edge_builder::record(const Edge& e, double position, std::int32_t owner) {
    const int ax = e.ax;
    const std::int64_t m = o_.nbnd[ax];
    if (o_.iepsav[ax].size() < at(4 * (m + 1)) || o_.fedge[ax].size() < at(m + 1))
        refuse(std::string(" PB Bomb in epsmap(): the ") + axis_name[ax] +
               " boundary-edge list is full");
    o_.fedge[ax][at(m)] = position;
    std::int32_t* q = &o_.iepsav[ax][at(4 * m)];
    q[0] = static_cast<std::int32_t>(e.n[0]);
    q[1] = static_cast<std::int32_t>(e.n[1]);
    q[2] = static_cast<std::int32_t>(e.n[2]);
    q[3] = owner;
    ++o_.nbnd[ax];
}

// Picks a rule by the flag pair and finds the inside fraction t of the edge. A pair that no branch
// lists leaves eps as it was, which for callers passing epsrun_ means the value of an earlier
// edge. Branches that set eps directly to a bulk value add no record, so record counts can be
// smaller than the number of edges with mixed signs.
void Edge_builder::fraction(const Edge& e, double& eps, double epsi, double epso) {
    const bool finest = in_.level == in_.nfocus;
    const double h = in_.g.h;
    const double n0 = static_cast<double>(e.n[e.ax]);
    // Radius in grid units for an atom-to-atom flag pair. With sasopt 1 or more it is enlarged by
    // the probe; otherwise the finest level uses radi and coarser levels use radip3.
    auto rule_s = [&](std::int32_t n) {
        if (in_.sasopt >= 1)
            return (in_.radi[at(n - 1)] + in_.dprob) / h;
        return (finest ? in_.radi[at(n - 1)] : in_.radip3[at(n - 1)]) / h;
    };
    auto rule_v = [&](std::int32_t n) {
        return (finest ? in_.radi[at(n - 1)] : in_.radip3[at(n - 1)]) / h;
    };
    auto rule_w = [&](std::int32_t n) { return in_.radi[at(n - 1)] / h; };
    // Arc tests need the coordinates of acrd, so the crossing is converted back from grid units:
    // origin plus h times the node index, with the offset added on the edge axis.
    auto test_point = [&](double position, double p[3]) {
        const double go[3] = {in_.g.gox, in_.g.goy, in_.g.goz};
        for (int c = 0; c < 3; ++c)
            p[c] = go[c] + h * static_cast<double>(e.n[c]);
        p[e.ax] += h * position;
    };
    // The lower end is interior when its flag is positive: stored position t, else 1 - t.
    auto take = [&](double t, std::int32_t owner) {
        // Example with the upper end interior: lower node 4 and a cut at 4.3 give t = 0.7, and the
        // stored position is 1 - 0.7 = 0.3, again counted from the lower node.
        record(e, e.a > 0 ? t : 1 - t, owner);
        eps = mix(t, epsi, epso);
    };
    auto take_recorded = [&](int row) {
        const auto [t, owner] = recorded(e, row);
        // The minus sign separates owners taken from records from the positive atom numbers that
        // the sphere rules store.
        take(t, -owner);
    };
    const std::int32_t a = e.a, b = e.b;
    if ((a == 2 && b == -2) || (a == -2 && b == 2)) {
        const bool lower = a == 2;
        const std::int32_t n = lower ? e.A : e.B;
        const double* c = atom(n);
        const double q = line_q(e, c, rule_s(n));
        if (q > 0) {
            // The interior end lies within the sphere, so the line leaves it upward when the lower
            // end is interior and downward when the upper end is.
            const double x = lower ? c[e.ax] + std::sqrt(q) : c[e.ax] - std::sqrt(q);
            take(lower ? x - n0 : (n0 + 1) - x, n);
        } else {
            eps = epso;
        }
    } else if ((a == 2 && b == -1) || (a == -1 && b == 2)) {
        const bool lower = a == 2;
        const std::int32_t n = lower ? e.A : e.B, dot = lower ? e.B : e.A;
        const double* c = atom(n);
        const double q = line_q(e, c, rule_v(n));
        if (q <= 0) {
            eps = in_.epsout;
            return;
        }
        const double x = lower ? c[e.ax] + std::sqrt(q) : c[e.ax] - std::sqrt(q);
        double p[3];
        test_point(x - n0, p);
        // A sphere crossing outside the arc region stands as it is. Inside that region the atom
        // sphere is not the surface there, so the recorded crossing replaces it.
        if (!flag_value(p, dot))
            take(lower ? x - n0 : (n0 + 1) - x, n);
        else
            take_recorded(lower ? 3 : 4);
    } else if ((a == 1 && b == -2) || (a == -2 && b == 1)) {
        const bool lower = a == 1; // the reentrant end is interior
        const std::int32_t n = lower ? e.B : e.A, dot = lower ? e.A : e.B;
        const double* c = atom(n);
        const double q = line_q(e, c, rule_w(n));
        bool done = false;
        if (q > 0) {
            const double x = lower ? c[e.ax] + std::sqrt(q) : c[e.ax] - std::sqrt(q);
            const double t = lower ? x - n0 : (n0 + 1) - x;
            double p[3];
            test_point(x - n0, p);
            // The atom sphere counts only if it cuts strictly within this edge and outside the arc
            // region; otherwise the probe sphere below decides.
            if (t > 0 && t < 1 && !flag_value(p, dot)) {
                take(t, n);
                done = true;
            }
        }
        if (!done) {
            const auto pc = probe_centre(dot);
            const double qp = line_q(e, pc.data(), in_.dprob / h);
            // The interior end lies outside the probe sphere, so the line is cut where it enters
            // the probe, which is the near side seen from that end. The max() keeps the square
            // root defined when the line misses; qp is tested again before x is put to use.
            const double x = lower ? pc[e.ax] - std::sqrt(std::max(qp, 0.0))
                                   : pc[e.ax] + std::sqrt(std::max(qp, 0.0));
            const double t = lower ? x - n0 : (n0 + 1) - x;
            if (qp >= 0 && t > 0 && t < 1)
                take_recorded(lower ? 5 : 6);
            else
                eps = epsi;
        }
    } else if (a == 1 && b == -1) {
        take_recorded(2);
    } else if (a == -1 && b == 1) {
        take_recorded(1);
    }
}

// Places the crossing at the zero of a parabola through three level-set samples along the edge
// axis. With append it adds a record with owner 0; without it, it overwrites the position of the
// axis's newest record and keeps its owner, so such a record must exist.
void Edge_builder::lvlset_crossing(const Edge& e, bool append) {
    const int ax = e.ax;
    const std::int64_t n0 = e.n[ax];
    auto L = [&](std::int64_t n) {
        std::int64_t p[3] = {e.n[0], e.n[1], e.n[2]};
        p[ax] = n;
        return in_.lvlset[at(d_.extended(p[0], p[1], p[2]))];
    };
    // The third sample lies beyond the interior end; at the grid's edge the other side serves.
    double x;
    double t;
    if (e.a > 0) {
        // With the lower end interior at node 5 the samples are 5, 6 and 4. At node 0 there is
        // nothing below, so node 2 is used instead.
        const std::int64_t third = n0 >= 1 ? n0 - 1 : n0 + 2;
        x = root(static_cast<double>(n0), static_cast<double>(n0 + 1), static_cast<double>(third),
                 L(n0), L(n0 + 1), L(third));
        t = x - static_cast<double>(n0);
    } else {
        const std::int64_t third = n0 + 2 <= top(ax) ? n0 + 2 : n0 - 1;
        x = root(static_cast<double>(n0), static_cast<double>(n0 + 1), static_cast<double>(third),
                 L(n0), L(n0 + 1), L(third));
        t = static_cast<double>(n0 + 1) - x;
    }
    // Removes rounding noise around zero, so that mix() returns exactly the outer value for a
    // crossing on the interior node.
    if (std::abs(t) < 1e-12)
        t = 0;
    if (append)
        record(e, x - static_cast<double>(n0), 0);
    else
        o_.fedge[ax][at(o_.nbnd[ax] - 1)] = x - static_cast<double>(n0);
    ++lvl_count_[ax];
    epsrun_ = mix(t, in_.epsin, in_.epsout);
}

// Handles edges that take no membrane dielectric. Two exterior ends return without a write and
// depend on the map having been filled beforehand.
void Edge_builder::normal(const Edge& e) {
    double& eps = edge_value(e);
    if (e.a > 0 && e.b > 0) {
        eps = in_.epsin;
        return;
    }
    if (e.a < 0 && e.b < 0)
        return;
    // Coarser levels do not locate the crossing. They take the running value, which is the
    // harmonic mean unless membrane() has changed it.
    if (in_.level != in_.nfocus) {
        eps = epsrun_;
        return;
    }
    if (in_.sasopt != 2 && in_.sasopt != 3) {
        fraction(e, epsrun_, in_.epsin, in_.epsout);
        // The count is ahead when fraction() has just appended a record. Without this test, an
        // edge that gained no record would overwrite the position stored for an earlier one.
        if (in_.ipb == 2 && o_.nbnd[e.ax] > lvl_count_[e.ax])
            lvlset_crossing(e, false);
    } else if (in_.ipb == 2) {
        lvlset_crossing(e, true);
    }
    if (in_.smoothopt == 0)
        epsrun_ = epsharm_;
    else if (in_.smoothopt == 2)
        epsrun_ = epsrun_ <= epsharm_ ? in_.epsin : in_.epsout;
    eps = epsrun_;
}

// Handles edges with at least one end marked in memmap. Smoothing options are not applied here,
// and fraction() runs on coarser levels too, which is why its radius rules distinguish levels.
void Edge_builder::membrane(const Edge& e, double epsmemk) {
    double& eps = edge_value(e);
    if (e.a > 0 && e.b > 0) {
        eps = in_.epsin;
    } else if (e.a < 0 && e.b < 0) {
        if (memmap(e.lo) > 0 && memmap(e.hi) > 0) {
            eps = epsmemk;
        } else if (e.ax == 2) {
            const double F = in_.mzmax, G = in_.mzmin;
            const double k = static_cast<double>(e.n[2]);
            bool cut = true;
            double g = 0;
            if (memmap(e.lo) == 1 && std::floor(F) == k)
                g = (k + 1) - F;
            else if (memmap(e.hi) == 1 && std::ceil(G) == k + 1)
                g = G - k;
            else
                cut = false;
            if (cut) {
                epsrun_ = epsmemk * in_.epsout / ((1 - g) * epsmemk + g * in_.epsout);
                eps = epsrun_;
            }
        }
    } else {
        // The exterior end decides what the solute borders on: the membrane layer if that node is
        // marked, the solvent otherwise.
        const std::size_t exterior = e.a < 0 ? e.lo : e.hi;
        fraction(e, epsrun_, in_.epsin, memmap(exterior) > 0 ? epsmemk : in_.epsout);
        eps = epsrun_;
    }
}

// Visits lower nodes with i fastest and k slowest, and x, y, z edges in turn at each node. Records
// are therefore appended in that order.
void Edge_builder::sweep() {
    const bool membrane_road = in_.membraneopt >= 1 && in_.sasopt == 0;
    for (std::int64_t k = 0; k <= d_.zm; ++k) {
        // The layer value depends on k alone, so it is computed once per plane.
        const double epsmemk =
            membrane_layer_eps(in_.membraneopt, k, in_.mzctr, in_.g.h, in_.mthick, in_.epsmem);
        for (std::int64_t j = 0; j <= d_.ym; ++j)
            for (std::int64_t i = 0; i <= d_.xm; ++i) {
                // An edge exists only where both indices across its axis are at least 1. At i = 0,
                // j = 1, k = 1 only the x edge qualifies.
                const bool use[3] = {j >= 1 && k >= 1, i >= 1 && k >= 1, i >= 1 && j >= 1};
                const std::size_t lo = at(d_.extended(i, j, k));
                for (int ax = 0; ax < 3; ++ax) {
                    if (!use[ax])
                        continue;
                    const std::size_t hi = at(ax == 0   ? d_.extended(i + 1, j, k)
                                              : ax == 1 ? d_.extended(i, j + 1, k)
                                                        : d_.extended(i, j, k + 1));
                    const Edge e{ax,
                                 {i, j, k},
                                 lo,
                                 hi,
                                 in_.insas[lo],
                                 in_.insas[hi],
                                 in_.atmsas[lo],
                                 in_.atmsas[hi]};
                    // A zero flag gives no side to compare, so the edge keeps its preset value.
                    if (e.a == 0 || e.b == 0)
                        continue;
                    if (membrane_road && (memmap(lo) > 0 || memmap(hi) > 0))
                        membrane(e, epsmemk);
                    else
                        normal(e);
                }
            }
    }
}

// Walks the same edges as the sweep and stops at the first value outside epslow to epshigh, after
// printing its node and the value divided by epslow.
void Edge_builder::range_check() const {
    for (std::int64_t k = 0; k <= d_.zm; ++k)
        for (std::int64_t j = 0; j <= d_.ym; ++j)
            for (std::int64_t i = 0; i <= d_.xm; ++i) {
                const bool use[3] = {j >= 1 && k >= 1, i >= 1 && k >= 1, i >= 1 && j >= 1};
                for (int ax = 0; ax < 3; ++ax) {
                    if (!use[ax])
                        continue;
                    const double v = ax == 0   ? o_.epsx[at(d_.x_edge(i, j, k))]
                                     : ax == 1 ? o_.epsy[at(d_.y_edge(i, j, k))]
                                               : o_.epsz[at(d_.z_edge(i, j, k))];
                    // Written as a test for acceptance, so a NaN fails both comparisons and is
                    // reported as well.
                    if (v >= in_.epslow && v <= in_.epshigh)
                        continue;
                    units::write(
                        out, "(a,3i10)",
                        {std::string("PB Bomb in epsmap(): eps") + axis_name[ax] + " out of range",
                         static_cast<int>(i), static_cast<int>(j), static_cast<int>(k)});
                    units::write(out, "(a,f12.4)",
                                 {std::string("eps") + axis_name[ax] + (ax == 0 ? ": " : ":"),
                                  v / in_.epslow});
                    mexit(out, 1);
                }
            }
}

} // namespace

// Dielectric of the membrane at grid plane k. Options 2 and 3 use a depth profile multiplied by
// eps0; other options return epsmem unchanged.
double membrane_layer_eps(std::int32_t membraneopt, std::int64_t k, double mzctr, double h,
                          double mthick, double epsmem) {
    if (membraneopt != 2 && membraneopt != 3)
        return epsmem;
    // Shifts the distance from the centre so that d reaches 20 at half the thickness, whatever
    // mthick is. With mthick 30 and a distance of 15, d = 15 + 2.5 + 2.5 = 20, where the outer
    // value of 80 begins.
    const double d = std::abs(static_cast<double>(k) - mzctr) * h - (mthick / 2 - 17.5) + 2.5;
    double e;
    if (d < 2.5) {
        e = 1.0;
    } else if (d >= 20.0) {
        e = 80.0;
    } else {
        // P is the reciprocal of the relative dielectric, fitted piecewise in d. For option 2 it
        // is about 1 at d = 2.5 and about 0.0125 at d = 20, so it joins the constant values 1 and
        // 80 at both ends.
        double P;
        if (membraneopt == 2) {
            if (d < 5.0)
                P = sp(0.050285716f) * d * d * d - sp(0.58285713f) * d * d + sp(1.9714285f) * d -
                    sp(1.0714285f);
            else if (d < 10.0)
                P = sp(-0.0012063492f) * d * d * d + sp(0.031269841f) * d * d -
                    sp(0.30793652f) * d + sp(1.4087301f);
            else if (d < 15.0)
                P = sp(0.00091695908f) * d * d * d - sp(0.031204678f) * d * d +
                    sp(0.30456141f) * d - sp(0.59210527f);
            else
                P = sp(9.4736839e-05f) * d * d * d - sp(0.0037105263f) * d * d +
                    sp(0.034736842f) * d + sp(0.044078946f);
        } else {
            if (d < 5.0)
                P = sp(0.034417257f) * d * d * d - sp(0.41185701f) * d * d + sp(1.4139614f) * d -
                    sp(0.49856699f);
            else if (d < 7.5)
                P = sp(0.011629299f) * d * d - sp(0.23960733f) * d + sp(1.4842764f);
            else if (d < 12.5)
                P = sp(0.003942458f) * d * d - sp(0.1243047f) * d + sp(1.0518916f);
            else
                P = sp(0.0016599195f) * d * d - sp(0.067241237f) * d + sp(0.69524491f);
        }
        e = 1.0 / P;
    }
    return eps0 * e;
}

// Fits f = A x² + B x + C through three samples and returns the zero lying between x1 and x2. The
// abscissas must differ. Samples -1, 2, -2 at 0, 1, -1 give A = 1, B = 2, C = -1 and the root
// 0.414.
double root(double x1, double x2, double x3, double f1, double f2, double f3) {
    const double s = (f1 - f2) / (x1 - x2);
    const double A = ((f3 - f2) - s * (x3 - x2)) / ((x3 - x1) * (x3 - x2));
    const double B = s - (x1 + x2) * A;
    const double C = f2 - s * x2 + A * x1 * x2;
    // Three samples on one line leave no quadratic term, and dividing by A would fail; the
    // straight line's zero is returned without clamping.
    if (A == 0)
        return -C / B;
    const double D = B * B - 4 * A * C;
    // Without two distinct real roots the vertex of the parabola stands in, also without clamping.
    if (D <= 0)
        return -B / (2 * A);
    // The sign choice adds B and the square root with equal signs, which avoids cancellation. The
    // other root follows from the sum of the roots, -B / A.
    const double r1 = B >= 0 ? (-B - std::sqrt(D)) / (2 * A) : (-B + std::sqrt(D)) / (2 * A);
    const double r2 = -B / A - r1;
    // The small tolerance accepts a root that rounding has pushed just past an end; the clamps
    // then bring it back into the interval.
    double r = x1 <= r1 + 1e-7 && r1 <= x2 + 1e-7 ? r1 : r2;
    if (r < x1)
        r = x1;
    if (r > x2)
        r = x2;
    return r;
}

// The edge maps must arrive filled with the exterior value, because edges between two exterior
// nodes are mostly left alone. The per-axis counts in o are restarted here.
void epsmap(const Epsmap_input& in, Edge_maps& o) {
    if ((in.sasopt == 2 || in.sasopt == 3) && in.membraneopt > 0) {
        units::write_line(out, " PB Bomb in pb_epsmap(): The density/mlses function option for");
        units::write_line(out, " the membrane is not supported in this release.");
        units::write_line(out, " Please use the SES option instead, sasopt=0.");
        mexit(out, 1);
    }
    const Grid_dims d{in.g.xm, in.g.ym, in.g.zm};
    const std::size_t nodes = at(d.extended_count());
    // Negated comparison, so a NaN spacing is refused too. lvlset and memmap are required only for
    // the options that read them; the record lists are tested as they are used.
    if (in.g.xm < 0 || in.g.ym < 0 || in.g.zm < 0 || !(in.g.h > 0) || in.insas.size() < nodes ||
        in.atmsas.size() < nodes || (in.ipb == 2 && in.lvlset.size() < nodes) ||
        (in.membraneopt >= 1 && in.sasopt == 0 && in.memmap.size() < nodes) ||
        o.epsx.size() < at(d.x_edge_count()) || o.epsy.size() < at(d.y_edge_count()) ||
        o.epsz.size() < at(d.z_edge_count()) || in.acrd.size() < in.gcrd.size() ||
        in.radi.size() * 3 < in.gcrd.size())
        refuse(" PB Bomb in epsmap(): maps or atom arrays shorter than the grid and atoms");
    o.nbnd = {0, 0, 0};
    Edge_builder b(in, o);
    b.sweep();
    b.range_check();
}

} // namespace kestro::poisson_boltzmann
