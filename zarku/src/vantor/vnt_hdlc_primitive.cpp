/*
 * Builds primitive internal coordinates from atomic numbers, Cartesian coordinates and connection
 * lists. A connection list comes from connect_prim (covalent radii plus a spanning tree) or
 * connect_all (all pairs), and ci_conn adds user connections in residue-local numbering. valcoor
 * passes such a list to Primitive_builder, which sorts out neighbours, then makes bends, then
 * walks the bends for torsions, each stage reading what the one before stored. Lists hold one
 * entry per column with 1-based atom numbers, and the count kept beside a list, not its width,
 * says how many columns are in use.
 */
#include "zarku/src/vantor/vnt_hdlc_primitive.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_allocate.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hdlc_errflag.h"
#include "zarku/src/vantor/vnt_vec3.h"

namespace zarku::vnthdlc_primitive {

namespace units = kestro::units;
using vnthdlc_matrixlib::Int_matrix;
using vnthdlc_matrixlib::Matrix;
using Vec = std::array<double, 3>;

namespace {

constexpr int out = vnt_global::stdout_unit;
// The read-in sets vnt_global::pi to this value; the geometry functions must not depend on
// whether it ran.
constexpr double pi = std::numbers::pi;

using vnt_vec3::cross;
using vnt_vec3::dot;
using vnt_vec3::sub;
using vnt_vec3::unit;

// Residue-local points of three coordinate arrays.
struct Points {
    // Views only: the caller's arrays must outlive this object. The accessors take 1-based atom
    // numbers and do no range check, so sizes and atom numbers have to be verified first.
    std::span<const double> x, y, z;
    Vec operator()(std::int32_t i) const {
        const auto k = static_cast<std::size_t>(i - 1);
        return {x[k], y[k], z[k]};
    }
    // The centre c goes in the middle and the result is in degrees. vangled takes its arguments
    // grouped by coordinate (all x, then y, then z), whereas vdihedral below takes them point by
    // point.
    double angle(std::int32_t a, std::int32_t c, std::int32_t b) const {
        const Vec p = (*this)(a), q = (*this)(c), r = (*this)(b);
        return vangled(p[0], q[0], r[0], p[1], q[1], r[1], p[2], q[2], r[2]);
    }
    // In radians, unlike angle; b-c is the axis of rotation.
    double dihedral(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) const {
        const Vec p = (*this)(a), q = (*this)(b), r = (*this)(c), s = (*this)(d);
        return vdihedral(p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2], s[0], s[1], s[2]);
    }
    double distance(std::int32_t a, std::int32_t b) const {
        const Vec d = sub((*this)(a), (*this)(b));
        return std::sqrt(dot(d, d));
    }
};

// A negative natom counts as zero atoms, for which even empty arrays suffice.
bool fits(std::span<const double> x, std::span<const double> y, std::span<const double> z,
          std::int32_t natom) {
    const auto n = static_cast<std::size_t>(std::max(natom, 0));
    return x.size() >= n && y.size() >= n && z.size() >= n;
}

// Reallocates the list to newsize columns, or one if newsize is smaller, and carries over the
// first keep of them. keep may exceed the old or the new width; the copy is cut to whichever is
// smallest, so the same routine grows and trims.
void grow(Int_list& list, std::int32_t rows, std::int32_t newsize, std::int32_t keep) {
    Int_list grown;
    grown.allocate(rows, std::max(1, newsize));
    const std::int32_t n = std::min({keep, list.cols(), grown.cols()});
    const std::int32_t r = std::min(rows, list.rows());
    for (std::int32_t j = 1; j <= n; ++j)
        for (std::int32_t i = 1; i <= r; ++i)
            grown(i, j) = list(i, j);
    list = grown;
}

// A list that claims more entries than it holds, or of the wrong height, is the caller's
// fault and must not be read through.
void check_list(const Int_list& list, std::int32_t rows, std::int32_t count,
                std::string_view what) {
    // A count of zero passes whatever the shape, so an empty list needs neither the right height
    // nor any storage.
    if (count < 0 || (count > 0 && (list.rows() != rows || list.cols() < count)))
        hdlc_errflag("Error: " + std::string(what) + " count " + std::to_string(count) +
                         " does not fit its list",
                     "stop");
}

} // namespace

// One radius per row of the periodic table, with 5.0 for everything past xenon (z = 54). Zero and
// negative numbers fall into the first class and get 1.0.
double covrad(std::int32_t z) {
    if (z <= 2)
        return 1.0;
    if (z <= 10)
        return 1.6;
    if (z <= 18)
        return 2.5;
    if (z <= 36)
        return 3.0;
    if (z <= 54)
        return 4.0;
    return 5.0;
}

// Linear search that ignores the order of the two atoms, so (3, 1) is found as (1, 3). With nconn
// = 0 every pair counts as unconnected.
bool not_connected(std::int32_t a, std::int32_t b, const Int_list& iconn, std::int32_t nconn) {
    const std::int32_t n = std::min(nconn, iconn.cols());
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t p = iconn(1, i), q = iconn(2, i);
        if ((p == a && q == b) || (p == b && q == a))
            return false;
    }
    return true;
}

void conn_grow(Int_list& iconn, std::int32_t newsize, std::int32_t keep) {
    grow(iconn, 2, newsize, keep);
}

void rots_grow(Int_list& list, std::int32_t newsize, std::int32_t keep) {
    grow(list, 4, newsize, keep);
}

// Connections already in iconn on entry are kept and new ones are appended after them. The first
// pass joins atoms by covalent radii; the second adds the edges of a shortest spanning tree, so
// that in the end each atom can be reached from any other. On return iconn is trimmed to nconn
// columns.
void connect_prim(std::int32_t natom, std::span<const std::int32_t> znum, std::int32_t& nconn,
                  Int_list& iconn, const Matrix& xyz) {
    using namespace vnt_allocate;
    const std::int32_t printl = vnt_global::printl;
    check_list(iconn, 2, nconn, "connection");
    natom = std::max(natom, 0);
    // The product is formed in 64 bits so that a large natom cannot wrap and slip past the test.
    // With no atoms xyz may be without storage.
    if (znum.size() < static_cast<std::size_t>(natom) ||
        (natom > 0 && (!xyz.has_storage() || xyz.data.size() < 3LL * natom)))
        hdlc_errflag("Error in connect_prim: fewer atoms given than " + std::to_string(natom),
                     "stop");

    Real2 c;
    allocate_r2(c, 3, natom);
    // Takes the elements in storage order, so xyz may be 3 x natom or a single column of x, y, z
    // triples; both give column j of c as atom j.
    std::copy_n(xyz.data.flat().begin(), 3 * natom, c.flat().begin());
    auto sq_distance = [&](std::int32_t j, std::int32_t k) {
        double s = 0.0;
        for (std::int32_t i = 1; i <= 3; ++i)
            s += (c(i, j) - c(i, k)) * (c(i, j) - c(i, k));
        return s;
    };
    auto add = [&](std::int32_t a, std::int32_t b) {
        ++nconn;
        // Widening by natom columns at a time keeps reallocations rare. add is only reached with
        // two or more atoms, so the list really becomes wider.
        if (nconn > iconn.cols())
            conn_grow(iconn, iconn.cols() + natom, iconn.cols());
        iconn(1, nconn) = a;
        iconn(2, nconn) = b;
    };

    Real1 radius;
    allocate_r1(radius, natom);
    for (std::int32_t j = 1; j <= natom; ++j) {
        radius(j) = covrad(znum[static_cast<std::size_t>(j - 1)]);
        if (printl > 4)
            units::write(out, "(5X,A,I4,A,I2,A,F10.4)",
                         {"Atom ", j, ", type: ", znum[static_cast<std::size_t>(j - 1)],
                          ", radius: ", radius(j)});
        // Only partners below j are visited: each pair is seen once, and radius(k) has already
        // been set by an earlier turn of the outer loop.
        for (std::int32_t k = 1; k < j; ++k) {
            const double d2 = sq_distance(j, k);
            const double rr = radius(j) + radius(k);
            // Squares are compared to avoid a root. For two atoms with z = 6 the sum of radii is
            // 3.2, so 10.24 > 0.8 d2 holds up to a distance of about 3.58.
            if (not_connected(j, k, iconn, nconn) && rr * rr > 0.8 * d2) {
                add(j, k);
                if (printl > 4)
                    units::write(out, "(5X,A,I5,A,I5,A,F10.4,A,F10.4)",
                                 {"Covalent bond ", j, " - ", k, ": ", std::sqrt(d2),
                                  ", cov. distance: ", rr});
            }
        }
    }

    // Prim's tree over all atoms: every tree edge that is not yet a connection becomes one.
    Logical1 marked;
    allocate_l1(marked, natom);
    // The tree grows from atom 1, and each of the natom - 1 steps below takes in one more atom.
    if (natom > 0)
        marked(1) = 1;
    for (std::int32_t step = 1; step < natom; ++step) {
        std::int32_t bi = 0, bj = 0;
        double best = 0.0;
        for (std::int32_t i = 1; i <= natom; ++i) {
            if (!marked(i))
                continue;
            for (std::int32_t j = 1; j <= natom; ++j) {
                if (marked(j))
                    continue;
                const double d2 = sq_distance(i, j);
                // bi == 0 means that no candidate has been seen yet, so the first pair is taken
                // whatever its distance and bj is a valid atom after the loops. The strict
                // comparison keeps the first of several equally short edges.
                if (bi == 0 || d2 < best) {
                    best = d2;
                    bi = i;
                    bj = j;
                }
            }
        }
        marked(bj) = 1;
        // The tree is built from distances alone, so many of its edges are usually bonds from the
        // first pass; those must not be entered twice.
        if (not_connected(bi, bj, iconn, nconn)) {
            if (printl > 3)
                units::write(out, "(5X,A,I5,I5)", {"Adding inter fragment connction ", bj, bi});
            add(bj, bi);
        }
    }
    deallocate_l1(marked);
    deallocate_r1(radius);
    deallocate_r2(c);
    // Drops the spare columns left by add; one column remains when there are no connections.
    conn_grow(iconn, nconn, nconn);
}

// Replaces the list by all pairs, higher atom first. Four atoms give 4 * 3 / 2 = 6 columns: (2,1),
// (3,1), (3,2), (4,1), (4,2), (4,3). Zero or one atom gives none.
void connect_all(std::int32_t natom, std::int32_t& nconn, Int_list& iconn) {
    natom = std::max(natom, 0);
    nconn = natom * (natom - 1) / 2;
    iconn.allocate(2, nconn);
    std::int32_t k = 0;
    for (std::int32_t i = 1; i < natom; ++i)
        for (std::int32_t j = 1; j <= i; ++j) {
            ++k;
            iconn(1, k) = i + 1;
            iconn(2, k) = j;
        }
    if (vnt_global::printl >= 2) {
        units::write_line(out, "");
        units::write_line(out, "Generating total connection");
        units::write_line(out, "");
        units::write(out, "(5X,A,I5,A,/)", {"System has ", nconn, " connections"});
    }
}

// Writes the nconn connections of iconn followed by those user connections whose two atoms both
// belong to the residue. user is a flat list of pairs in global atom numbers, and at gives the
// global number of each local atom. With at = {7, 9, 12} the user pair (12, 7) is stored as (3,
// 1).
void ci_conn(Int_matrix& result, std::int32_t nconn, const Int_list& iconn, std::int32_t nuser,
             std::span<const std::int32_t> user, std::int32_t natom,
             std::span<const std::int32_t> at) {
    check_list(iconn, 2, nconn, "connection");
    if (nuser < 0 || user.size() < 2 * static_cast<std::size_t>(nuser))
        hdlc_errflag("Error: user connection count " + std::to_string(nuser) +
                         " does not fit its list",
                     "stop");
    natom = std::min(std::max(natom, 0), static_cast<std::int32_t>(at.size()));
    // Returns the 1-based local position of a global atom number, or 0 when the residue does not
    // contain it.
    auto local = [&](std::int32_t global) {
        std::int32_t pos = 0;
        for (std::int32_t i = 1; i <= natom; ++i)
            if (at[static_cast<std::size_t>(i - 1)] == global)
                pos = i;
        return pos;
    };
    std::vector<std::int32_t> kept;
    for (std::int32_t n = 0; n < nuser; ++n) {
        const std::int32_t p = user[2 * static_cast<std::size_t>(n)];
        const std::int32_t q = user[2 * static_cast<std::size_t>(n) + 1];
        const std::int32_t lp = local(p);
        // A pair whose first atom lies elsewhere is passed over silently, even if its second atom
        // is in this residue; the boundary warning below covers only the opposite case.
        if (lp == 0)
            continue;
        const std::int32_t lq = local(q);
        if (lq == 0) {
            if (vnt_global::printl > 5)
                units::write(
                    out, "(A,I4,A,I4,A,/)",
                    {"Warning: user stretch ", p, " - ", q, "crosses the residue boundary"});
            continue;
        }
        kept.push_back(lp);
        kept.push_back(lq);
    }
    // The pairs are collected first because the result has to be created with its final width.
    const auto total = nconn + static_cast<std::int32_t>(kept.size() / 2);
    result = vnthdlc_matrixlib::int_matrix_create(2, total, "connections");
    for (std::int32_t j = 1; j <= nconn; ++j) {
        result(1, j) = iconn(1, j);
        result(2, j) = iconn(2, j);
    }
    for (std::size_t k = 0; k < kept.size() / 2; ++k) {
        const auto j = nconn + 1 + static_cast<std::int32_t>(k);
        result(1, j) = kept[2 * k];
        result(2, j) = kept[2 * k + 1];
    }
}

namespace {

// The bend and torsion search of valcoor over fixed connectivity.
class Primitive_builder {
public:
    // Results go straight into the caller's counts and lists through references, and iconn and the
    // coordinates are not copied, so all of them must stay alive until run returns.
    Primitive_builder(std::int32_t nconn, const Int_list& iconn, std::int32_t natom, Points p,
                      std::int32_t& nbend, Int_list& ibend, std::int32_t& nrots, Int_list& irots)
        : nconn_(nconn), iconn_(iconn), natom_(natom), p_(p), nbend_(nbend), ibend_(ibend),
          nrots_(nrots), irots_(irots) {}

    // The order is fixed: make_bends needs the neighbour table and the bend storage from
    // count_valences, and make_torsions needs the finished bend list.
    void run() {
        const std::int32_t printl = vnt_global::printl;
        if (printl > 4)
            units::write(out, "(5X,A,/)", {"Generating primitive internal coordinates"});
        count_valences();
        make_bends();
        make_torsions();
    }

private:
    std::int32_t valence(std::int32_t a) const { return valence_[static_cast<std::size_t>(a)]; }
    // k runs from 1 to valence(a). The neighbours of all atoms lie in one array, those of atom a
    // beginning at start_[a], in the order of the connection list.
    std::int32_t neighbour(std::int32_t a, std::int32_t k) const {
        return neighbours_[static_cast<std::size_t>(start_[static_cast<std::size_t>(a)] + k - 1)];
    }
    std::int32_t first(std::int32_t a) const { return first_[static_cast<std::size_t>(a)]; }
    // Negative kinds mark the linear bends; 0 is a plain bend and a positive value is the fourth
    // atom of an improper.
    bool linear(std::int32_t j) const { return ibend_(4, j) < 0; }

    // Builds the neighbour table in two passes: count the valences, turn them into offsets, then
    // fill in. Connections (1,2) and (2,3) give valences 1, 2, 1, offsets 0, 1, 3 for atoms 1 to
    // 3, and neighbours {2, 1, 3, 2}.
    void count_valences() {
        valence_.assign(static_cast<std::size_t>(natom_) + 1, 0);
        for (std::int32_t i = 1; i <= nconn_; ++i) {
            const std::int32_t a = iconn_(1, i), b = iconn_(2, i);
            // Atom numbers index the tables directly from here on, so a bad one has to be caught
            // before the first increment.
            if (a < 1 || a > natom_ || b < 1 || b > natom_) {
                units::write_list(units::run_log, {"Connection no", i});
                units::write_list(units::run_log, {"Connection between atoms", a, b});
                units::write_list(units::run_log, {"Number of atoms", natom_});
                hdlc_errflag("Error: atom of connection out of range", "stop");
            }
            ++valence_[static_cast<std::size_t>(a)];
            ++valence_[static_cast<std::size_t>(b)];
        }
        // Each pair of neighbours yields at most one bend, so the sum of v (v - 1) / 2 over the
        // atoms is a firm upper bound. It is summed in 64 bits, and the limit below keeps the four
        // rows per bend, and three torsions per bend, within 32 bits.
        std::int64_t maxbend = 0;
        start_.assign(static_cast<std::size_t>(natom_) + 2, 0);
        for (std::int32_t a = 1; a <= natom_; ++a) {
            const std::int64_t v = valence(a);
            maxbend += v * (v - 1) / 2;
            start_[static_cast<std::size_t>(a) + 1] = start_[static_cast<std::size_t>(a)] + v;
        }
        if (maxbend > INT32_MAX / 4)
            hdlc_errflag("Error: too many bends in valcoor", "stop");
        maxbend_ = static_cast<std::int32_t>(maxbend);
        ibend_.allocate(4, std::max(1, maxbend_));
        neighbours_.assign(2 * static_cast<std::size_t>(nconn_), 0);
        std::vector<std::int32_t> filled(static_cast<std::size_t>(natom_) + 1, 0);
        auto push = [&](std::int32_t a, std::int32_t b) {
            auto& f = filled[static_cast<std::size_t>(a)];
            neighbours_[static_cast<std::size_t>(start_[static_cast<std::size_t>(a)] + f)] = b;
            ++f;
        };
        for (std::int32_t i = 1; i <= nconn_; ++i) {
            push(iconn_(1, i), iconn_(2, i));
            push(iconn_(2, i), iconn_(1, i));
        }
        if (vnt_global::printl > 4) {
            units::write(out, "(5X,A,/)", {"Valence of atomic centres"});
            for (std::int32_t a = 1; a <= natom_; ++a) {
                std::vector<kestro::ffmt::Arg> args = {"Atom no ", a, " has valence ="};
                for (std::int32_t k = 1; k <= valence(a); ++k)
                    args.emplace_back(neighbour(a, k));
                units::write(out, "(5X,A,I5,A,8(1X,I5))", args);
            }
            units::write_line(out, "");
        }
    }

    // Centres are visited in ascending order, so the bends of one centre are contiguous in the
    // list. make_torsions and scan_side depend on that.
    void make_bends() {
        const std::int32_t printl = vnt_global::printl;
        nbend_ = 0;
        for (std::int32_t c = 1; c <= natom_; ++c) {
            if (printl > 4)
                units::write(out, "(7X,A,I5)", {"Scanning bends around ", c});
            const std::int32_t v = valence(c);
            if (v < 2)
                continue;
            for (std::int32_t ip = 1; ip < v; ++ip) {
                const std::int32_t a = neighbour(c, ip);
                if (printl > 4)
                    units::write(out, "(7X,A,I5)", {"Making bends from atom ", a});
                for (std::int32_t iq = ip + 1; iq <= v; ++iq) {
                    const std::int32_t b = neighbour(c, iq);
                    ++nbend_;
                    if (nbend_ > maxbend_)
                        hdlc_errflag("Insufficient bends allocated in valcoor - code error",
                                     "abort");
                    set_bend(nbend_, a, c, b, 0);
                    const double theta = p_.angle(a, c, b);
                    if (printl > 4)
                        units::write(out, "(7X,A5,I5,A2,3I5,A8,F12.7)",
                                     {"Bend ", nbend_, ": ", a, c, b, " angle: ", theta});
                    // Bends of 175 degrees or more are not kept as plain ones. At an atom with two
                    // neighbours they become linear bends; at any other centre they are dropped.
                    if (theta < 175.0)
                        continue;
                    if (v == 2) {
                        if (printl > 3)
                            units::write(out, "(7X,A,I5)", {"Making linear about ", c});
                        const Vec q = p_(b);
                        const Vec s = p_(a);
                        // The angle at b between a and a point one unit above b in z, which tells
                        // whether the line runs along the z axis. Along z it is 0 or 180 and the
                        // kind is -2, printed as \"wrt yz\"; along x it is 90 and the kind is -1,
                        // printed as \"wrt xy\".
                        const double tau =
                            vangled(s[0], q[0], q[0], s[1], q[1], q[1], s[2], q[2], q[2] + 1.0);
                        if (printl > 4)
                            units::write(out, "(7X,A,F8.3)", {"Tester angle = ", tau});
                        ibend_(4, nbend_) = (tau <= 5.0 || tau >= 175.0) ? -2 : -1;
                    } else {
                        if (printl > 4)
                            units::write(out, "(7X,A)", {"Bend ignored, linear non bivalent"});
                        // Giving the number back makes the next bend overwrite this column, so no
                        // gap is left in the list.
                        ibend_(1, nbend_) = 0;
                        --nbend_;
                    }
                }
            }
            if (v >= 3)
                planar_centre(c, v);
        }
    }

    void set_bend(std::int32_t j, std::int32_t a, std::int32_t c, std::int32_t b,
                  std::int32_t kind) {
        ibend_(1, j) = a;
        ibend_(2, j) = c;
        ibend_(3, j) = b;
        ibend_(4, j) = kind;
    }

    // Turns the last bend of a near-planar centre into an improper. With three neighbours, s is
    // the dot product of the normals of planes 1-2 and 2-3: directions 120 degrees apart in the xy
    // plane give 1 and an improper, while three corners of a regular tetrahedron give 0.5 and
    // none.
    void planar_centre(std::int32_t c, std::int32_t v) {
        const std::int32_t printl = vnt_global::printl;
        const Vec pc = p_(c);
        Vec product = {1.0, 1.0, 1.0};
        Vec u = unit(sub(p_(neighbour(c, 1)), pc));
        for (std::int32_t k = 1; k < v; ++k) {
            const Vec u_next = unit(sub(p_(neighbour(c, k + 1)), pc));
            const Vec w = unit(cross(u, u_next));
            for (int i = 0; i < 3; ++i)
                product[static_cast<std::size_t>(i)] *= w[static_cast<std::size_t>(i)];
            u = u_next;
        }
        const double s = product[0] + product[1] + product[2];
        if (printl > 4)
            units::write(out, "(7X,A,I5,A,F12.8)", {"Dot-product about ", c, " is ", s});
        if (std::abs(s) <= 0.95)
            return;
        if (printl > 3)
            units::write(out, "(7X,A)", {"System near planar - making improper"});
        // Three distinct directions never all lie within 5 degrees of straight, so the last
        // bend stored is one of this centre's.
        if (nbend_ < 1 || ibend_(2, nbend_) != c)
            hdlc_errflag("Failed to contruct internals", "abort");
        const std::int32_t a = ibend_(1, nbend_), b = ibend_(3, nbend_);
        std::int32_t t = 0;
        // Picks a neighbour that is not an end of that bend, the last one if there are several.
        for (std::int32_t k = 1; k <= v; ++k) {
            const std::int32_t n = neighbour(c, k);
            if (n != a && n != b)
                t = n;
        }
        if (t == 0)
            hdlc_errflag("Failed to contruct internals", "abort");
        // The bend is replaced, not supplemented: a positive fourth row makes the entry the
        // dihedral a-c-b-t, and nbend_ stays the same.
        ibend_(4, nbend_) = t;
        // The dihedral a-c-b-t has b and t as its last two atoms. The product exceeds 0.095 when
        // the angle c-b-t is wider than about 95.5 degrees; the ends are then exchanged so that a
        // stands next to t.
        if (dot(unit(sub(pc, p_(b))), unit(sub(p_(b), p_(t)))) > 0.095) {
            ibend_(1, nbend_) = b;
            ibend_(3, nbend_) = a;
        }
    }

    // Extends each bend A-B-C by an atom D. Only bends with a kind of 0 or more serve as a start,
    // though linear ones are followed as links of a chain.
    void make_torsions() {
        first_.assign(static_cast<std::size_t>(natom_) + 1, -1);
        // Running backwards leaves the lowest bend number of each centre in first_, and -1 stays
        // for atoms that are the centre of no bend, such as terminal ones.
        for (std::int32_t j = nbend_; j >= 1; --j)
            first_[static_cast<std::size_t>(ibend_(2, j))] = j;
        // Brings an end that has bends of its own into third place, where the scan begins. If C is
        // still -1 after this, neither end leads any further and the bend is skipped below.
        for (std::int32_t j = 1; j <= nbend_; ++j)
            if (ibend_(4, j) >= 0 && first(ibend_(3, j)) == -1)
                std::swap(ibend_(1, j), ibend_(3, j));
        // Only a starting guess; append widens the list when it runs out.
        maxrots_ = std::max(1, 3 * nbend_);
        irots_.allocate(4, maxrots_);
        if (vnt_global::printl > 5)
            units::write(out, "(7X,A,I5)", {"Guessing maxrots at ", maxrots_});
        nrots_ = 0;
        for (std::int32_t n = 1; n <= nbend_; ++n) {
            a_ = ibend_(1, n);
            b_ = ibend_(2, n);
            c_ = ibend_(3, n);
            if (ibend_(4, n) < 0 || first(c_) == -1)
                continue;
            bool followed = false;
            // The A side is tried only if the C side was scanned to the end without following a
            // linear chain.
            if (!scan_side(c_, followed) || followed)
                continue;
            if (first(a_) == -1)
                continue;
            scan_side(a_, followed);
        }
    }

    // Torsions (A, B, C, D) with D beyond `centre` (C or A), following linear chains from it.
    // False when the bend is to be left (a ring of three, or a chain leading back).
    bool scan_side(std::int32_t centre, bool& followed) {
        std::int32_t prev = b_;
        followed = false;
        std::int32_t f = first(centre);
        // A linear bend sits on an atom with two neighbours, so there is only one way on. For a
        // chain B-C-D-E that is straight at C and D, centre moves from C through D to E and prev
        // ends as D; a neighbour F of E then gives the torsion A, B, C, F.
        while (linear(f)) {
            const std::int32_t e1 = ibend_(1, f), e3 = ibend_(3, f);
            if (!followed && (e1 == a_ || e1 == c_ || e3 == a_ || e3 == c_))
                return false;
            const std::int32_t next = e1 != prev ? e1 : e3;
            prev = ibend_(2, f);
            followed = true;
            f = first(next);
            // The chain ends in an atom without bends, so there is nothing to rotate.
            if (f == -1)
                return false;
            centre = next;
        }
        // Relies on the bends of a centre being contiguous and f being the first of them. The
        // bound on j is tested first to stay within the stored bends.
        for (std::int32_t j = f; j <= nbend_ && ibend_(2, j) == centre; ++j) {
            const std::int32_t e1 = ibend_(1, j), e3 = ibend_(3, j);
            // An end equal to A or C closes a ring of three. Torsions appended earlier in this
            // call remain in the list.
            if (!followed && (e1 == a_ || e1 == c_ || e3 == a_ || e3 == c_))
                return false;
            if (centre == b_)
                return false;
            // Impropers share the centre but are no plain bends, so they offer no D.
            if (ibend_(4, j) != 0)
                continue;
            // Only a bend with prev at one end continues the path; its other end is D.
            if (e1 == prev)
                append(e3);
            else if (e3 == prev)
                append(e1);
        }
        return true;
    }

    // Stores A, B, C, D and withdraws it again if an entry beginning D, C, B is there, since the
    // same torsion is also met from its other end. Lowering nrots_ frees the column for the next
    // entry.
    void append(std::int32_t d) {
        ++nrots_;
        // The step is 9 per bend: with 4 bends the list goes from 12 to 48 columns.
        if (nrots_ > maxrots_) {
            rots_grow(irots_, maxrots_ + 9 * nbend_, maxrots_);
            maxrots_ += 9 * nbend_;
        }
        irots_(1, nrots_) = a_;
        irots_(2, nrots_) = b_;
        irots_(3, nrots_) = c_;
        irots_(4, nrots_) = d;
        for (std::int32_t k = 1; k < nrots_; ++k)
            if (irots_(1, k) == d && irots_(2, k) == c_ && irots_(3, k) == b_) {
                --nrots_;
                return;
            }
    }

    std::int32_t nconn_;
    const Int_list& iconn_;
    std::int32_t natom_;
    Points p_;
    std::int32_t& nbend_;
    Int_list& ibend_;
    std::int32_t& nrots_;
    Int_list& irots_;
    std::int32_t maxbend_ = 0;
    std::int32_t maxrots_ = 0;
    // All are indexed by the 1-based atom number, with element 0 unused, except neighbours_, which
    // is addressed through start_.
    std::vector<std::int32_t> valence_, start_, neighbours_, first_;
    std::int32_t a_ = 0, b_ = 0, c_ = 0; // the bend whose torsions are sought
};

} // namespace

// Contents of ibend and irots on entry are discarded. Both may come back wider than nbend and
// nrots, so callers must go by the counts. The atom numbers in iconn are checked by the builder
// itself.
void valcoor(std::int32_t nconn, const Int_list& iconn, std::int32_t natom,
             std::span<const double> x, std::span<const double> y, std::span<const double> z,
             std::int32_t& nbend, Int_list& ibend, std::int32_t& nrots, Int_list& irots) {
    check_list(iconn, 2, nconn, "connection");
    natom = std::max(natom, 0);
    if (!fits(x, y, z, natom))
        hdlc_errflag("Error in valcoor: fewer coordinates than " + std::to_string(natom) + " atoms",
                     "stop");
    Primitive_builder(nconn, iconn, natom, Points{x, y, z}, nbend, ibend, nrots, irots).run();
}

// Prints only at print level 4 and above, but flushes the output at any level. Atom numbers are
// checked entry by entry before use, because Points does not check them.
void valcoor_print(std::int32_t nconn, const Int_list& iconn, std::int32_t nbend,
                   const Int_list& ibend, std::int32_t nrots, const Int_list& irots,
                   std::span<const double> x, std::span<const double> y, std::span<const double> z,
                   std::int32_t natom) {
    if (vnt_global::printl > 3) {
        check_list(iconn, 2, nconn, "connection");
        check_list(ibend, 4, nbend, "bend");
        check_list(irots, 4, nrots, "torsion");
        natom = std::max(natom, 0);
        if (!fits(x, y, z, natom))
            hdlc_errflag("Error in valcoor_print: fewer coordinates than " + std::to_string(natom) +
                             " atoms",
                         "stop");
        auto atom_ok = [&](std::int32_t a) { return a >= 1 && a <= natom; };
        auto refuse = [&](std::string_view what, std::int32_t j) {
            hdlc_errflag("Error: atom of " + std::string(what) + " " + std::to_string(j) +
                             " out of range",
                         "stop");
        };
        const Points p{x, y, z};
        units::write(out, "(/,3X,A)", {"The Cartesian coordinates"});
        for (std::int32_t i = 1; i <= natom; ++i) {
            const Vec r = p(i);
            units::write(out, "(5X,I5,1X,F20.14,1X,F20.14,1X,F20.14)", {i, r[0], r[1], r[2]});
        }
        units::write(out, "(/,3X,A)", {"The primitive internal coordinates"});
        units::write_line(out, "");
        // One running number across stretches, bends and torsions, not restarted for each section.
        std::int32_t k = 0;
        units::write(out, "(5X,A,I5,A)", {"The system has ", nconn, " stretches"});
        for (std::int32_t j = 1; j <= nconn; ++j) {
            const std::int32_t a = iconn(1, j), b = iconn(2, j);
            if (!atom_ok(a) || !atom_ok(b))
                refuse("connection", j);
            units::write(out, "(5X,I5,A,2(I5,1X),12X,A,F13.8)",
                         {++k, " Stre ", a, b, " = ", p.distance(a, b)});
        }
        units::write_line(out, "");
        units::write(out, "(5X,A,I5,A)", {"The system has ", nbend, " bends and impropers"});
        for (std::int32_t j = 1; j <= nbend; ++j) {
            const std::int32_t a = ibend(1, j), c = ibend(2, j), b = ibend(3, j),
                               kind = ibend(4, j);
            if (!atom_ok(a) || !atom_ok(c) || !atom_ok(b) || (kind > 0 && !atom_ok(kind)))
                refuse("bend", j);
            // The kind decides how the entry is read: 0 has an angle, a negative one is printed
            // without a value, and a positive one is itself the fourth atom of a dihedral. angle
            // returns degrees and dihedral radians, hence the opposite conversions.
            if (kind == 0) {
                const double theta = p.angle(a, c, b);
                units::write(out, "(5X,I5,A,3(I5,1X),6X,A,F13.8,A,F13.8)",
                             {++k, " Bend ", a, c, b, " = ", theta, " deg = ", theta * pi / 180.0});
            } else if (kind < 0) {
                units::write(out, "(5X,I5,A,3(I5,1X),A)",
                             {++k, " Line ", a, c, b, kind == -1 ? " wrt xy" : " wrt yz"});
            } else {
                const double phi = p.dihedral(a, c, b, kind);
                units::write(
                    out, "(5X,I5,A,4(I5,1X),A,F13.8,A,F13.8)",
                    {++k, " Impr ", a, c, b, kind, " = ", phi * 180.0 / pi, " deg = ", phi});
            }
        }
        units::write_line(out, "");
        units::write(out, "(5X,A,I5,A)", {"The system has ", nrots, " dihedrals"});
        for (std::int32_t j = 1; j <= nrots; ++j) {
            const std::int32_t a = irots(1, j), b = irots(2, j), c = irots(3, j), d = irots(4, j);
            if (!atom_ok(a) || !atom_ok(b) || !atom_ok(c) || !atom_ok(d))
                refuse("torsion", j);
            const double phi = p.dihedral(a, b, c, d);
            units::write(out, "(5X,I5,A,4(I5,1X),A,F13.8,A,F13.8)",
                         {++k, " Dihe ", a, b, c, d, " = ", phi * 180.0 / pi, " deg = ", phi});
        }
        units::write_line(out, "");
    }
    vnt_flushout();
}

// Angle at point 2 in degrees, by the law of cosines from the three squared distances. Points
// (1,0,0), (0,0,0), (0,1,0) give l = e = 1 and c = 2, so the cosine is 0 and the angle 90.
double vangled(double x1, double x2, double x3, double y1, double y2, double y3, double z1,
               double z2, double z3) {
    const Vec p1 = {x1, y1, z1}, p2 = {x2, y2, z2}, p3 = {x3, y3, z3};
    const Vec d12 = sub(p1, p2), d32 = sub(p3, p2), d13 = sub(p1, p3);
    const double l = dot(d12, d12), e = dot(d32, d32), c = dot(d13, d13);
    // An arm shorter than 0.001 has no usable direction and would make the division below blow up;
    // the angle is then reported as 0.
    if (l < 1e-6 || e < 1e-6)
        return 0.0;
    const double sl = std::sqrt(l), se = std::sqrt(e);
    // When the outer distance equals the sum of the arms to within 1e-6 the points are taken as
    // straight and exactly 180 is returned.
    if (std::abs(std::sqrt(c) - sl - se) < 1e-6)
        return 180.0;
    // Rounding puts the cosine of a nearly straight or folded bend past +-1.
    const double cosine = std::clamp((l + e - c) / (2.0 * sl * se), -1.0, 1.0);
    return 180.0 / pi * std::acos(cosine);
}

double vangle(double x1, double x2, double x3, double y1, double y2, double y3, double z1,
              double z2, double z3) {
    return vangled(x1, x2, x3, y1, y2, y3, z1, z2, z3) * pi / 180.0;
}

// Signed dihedral about the axis 2-3 in radians, between -pi and pi; 0 is cis and pi is trans.
// Points (1,0,0), (0,0,0), (0,0,1), (0,1,1) give normals (0,1,0) and (-1,0,0), hence +pi/2.
double vdihedral(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                 double y3, double z3, double x4, double y4, double z4) {
    const Vec p1 = {x1, y1, z1}, p2 = {x2, y2, z2}, p3 = {x3, y3, z3}, p4 = {x4, y4, z4};
    const Vec a = sub(p1, p2), b = sub(p2, p3), c = sub(p4, p3), d13 = sub(p1, p3);
    // Coinciding points leave the dihedral undefined, and 0 is returned. The limits are on squared
    // lengths, so 1e-8 means a distance of 0.0001.
    if (dot(a, a) < 1e-8 || dot(c, c) < 1e-8 || dot(d13, d13) < 1e-8 || dot(b, b) < 1e-8)
        return 0.0;
    const Vec ab = cross(a, b), cb = cross(c, b);
    // Three points nearly in line give a normal too short to be normalised reliably, so this case
    // also returns 0.
    if (std::sqrt(dot(ab, ab)) <= 0.01 || std::sqrt(dot(cb, cb)) <= 0.01)
        return 0.0;
    const Vec q1 = unit(ab), q2 = unit(cb);
    const Vec q12 = cross(q1, q2);
    // The angle between the unit normals from both its sine and cosine: acos alone loses
    // digits near 0 and pi.
    const double phi = std::atan2(std::sqrt(dot(q12, q12)), std::clamp(dot(q1, q2), -1.0, 1.0));
    // The cross product of the normals is parallel or antiparallel to the axis, and b points from
    // point 3 to point 2; the direction relative to b supplies the sign that atan2 of a length
    // cannot.
    return dot(q12, b) > 0.0 ? -phi : phi;
}

double vdihedrald(double x1, double y1, double z1, double x2, double y2, double z2, double x3,
                  double y3, double z3, double x4, double y4, double z4) {
    return vdihedral(x1, y1, z1, x2, y2, z2, x3, y3, z3, x4, y4, z4) * 180.0 / pi;
}

} // namespace zarku::vnthdlc_primitive
