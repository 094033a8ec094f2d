/*
 * Computes proton chemical shifts from the coordinates as the sum of ring-current, backbone
 * electrostatic, peptide-group and constant parts, and turns their deviation from observed values
 * into an energy and forces. The first cshf call after start or after cshf_reset reads the input
 * and builds label-based tables in tab; later calls reuse them. For each proton the parts add
 * their negated derivatives to a sparse accumulator in tab. A proton of positive weight closes a
 * group: the averaged shift is penalised, and the accumulator is scaled into f and emptied for the
 * next group.
 */
#include "kestro/restraints/chemical_shifts.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/core/nmlsrc.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/option_group.h"
#include "kestro/restraints/observable_input.h"
#include "kestro/restraints/pearsn.h"
#include "kestro/restraints/restraint_tables.h"
#include "kestro/restraints/vec3.h"
#include "lib/fixed_text.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::restraints {

namespace {

using nmr_obs::cross;
using nmr_obs::dot;
using nmr_obs::sub;
using nmr_obs::V3;

} // namespace

// Fills the centroid, the unit normal and dn[a][i][j], the derivative of normal component i with
// respect to coordinate j of point a. Collinear or coinciding points return false with the centre
// set but n and dn left as they were, so the result must be tested before those are used.
bool plane(const V3& p1, const V3& p2, const V3& p3, Plane& out) {
    const V3 e21 = sub(p2, p1), e31 = sub(p3, p1);
    const V3 w = cross(e21, e31);
    const double lw = std::sqrt(dot(w, w));
    for (int k = 0; k < 3; ++k)
        out.centre[k] = (p1[k] + p2[k] + p3[k]) / 3.0;
    if (lw == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        out.n[k] = w[k] / lw;
    // dw/dp2 = -[e31]x, dw/dp3 = [e21]x; dn = (I - n n^T) dw / |w|.
    const auto m2 = nmr_obs::skew(e31), m3 = nmr_obs::skew(e21);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double a2 = 0, a3 = 0;
            for (int k = 0; k < 3; ++k) {
                // The projector removes the part of dw along n, because a change in the length of
                // w does not turn the unit normal.
                const double p = ((i == k ? 1.0 : 0.0) - out.n[i] * out.n[k]) / lw;
                a2 -= p * m2[k][j];
                a3 += p * m3[k][j];
            }
            out.dn[1][i][j] = a2;
            out.dn[2][i][j] = a3;
            // Moving all three points together leaves the normal unchanged, so the three
            // derivatives sum to zero and the first follows from the other two.
            out.dn[0][i][j] = -a2 - a3;
        }
    return true;
}

} // namespace kestro::restraints

namespace kestro {

namespace {

using nmr_obs::cross;
using nmr_obs::dot;
using nmr_obs::sub;
using nmr_obs::V3;
using restraints::Plane;
constexpr int input_unit = 36;
constexpr const char* term = "cshf";
constexpr int max_rings = 300, ring_atoms = 16, max_protons = 1000, max_list = 1000;
// Square of a 100 Å cutoff, compared with squared distances so that no root is needed.
constexpr double near2 = 10000;

struct Input {
    // The default cter = 0 lies below nter = 1, so input that sets neither fails the order test in
    // read_input.
    std::int32_t nring = 0, nprot = 0, nter = 1, cter = 0;
    std::array<std::int32_t, max_rings> natr{};
    std::vector<std::int32_t> iatr = std::vector<std::int32_t>(ring_atoms * max_rings, 0);
    std::array<double, max_rings> str{};
    std::array<Fixed_text<8>, max_rings> namr{};
    std::array<std::int32_t, max_protons> iprot{};
    std::array<double, max_protons> obs{}, wt{}, shrang{};
    std::array<Fixed_text<4>, max_protons> prottype{};
    double shcut = static_cast<double>(0.3f);
    bool details = false;

    // Both indices count from 1, atoms of a ring running fastest: atom 3 of ring 2 is iatr[16 + 2]
    // = iatr[18].
    std::int32_t ring_atom(int j, int k) const { return iatr[ring_atoms * (k - 1) + (j - 1)]; }
};

// Tables of the set-up; all persist until the next set-up.
struct Tables {
    Input in;
    std::vector<double> charge;                     // per atom
    std::vector<std::int32_t> nc, no, nca, nhn, nn; // per residue number: C, O, CA, H/HN, N
    std::vector<std::int32_t> nresprot, numxloc;    // per proton: residue, heavy atom
    std::vector<double> konst;                      // per proton
    std::vector<std::string> plabel;                // per proton: its atom label
    std::vector<std::vector<std::int32_t>> llist;   // per residue number: charged atoms seen
    // Per-evaluation work.
    std::vector<double> d;
    // touched flags the atoms whose entries in d are in use and touched_list names the same atoms,
    // so that applying and clearing d costs time by the atoms involved, not by natom.
    std::vector<char> touched;
    std::vector<std::int32_t> touched_list;
    std::vector<double> pair_obs, pair_calc;
};
Tables tab;
bool read_pending = true;

std::string label(std::int32_t a) {
    return nmr_obs::label13(a);
}
std::string_view atom_name_of(const std::string& l) {
    return std::string_view(l).substr(0, 4);
}
// Reads label characters 10 to 13. Text that is no number, or a label too short for the field,
// gives 0, and callers raise negative numbers to 0 before they use them as an index.
int residue_number(const std::string& l) {
    try {
        return std::stoi(l.substr(9, 4));
    } catch (...) {
        return 0;
    }
}
// Compares the complete name with blanks stripped at both ends, so C does not match an atom named
// CA.
bool name_is(const std::string& l, std::string_view name) {
    std::string_view n = atom_name_of(l);
    while (!n.empty() && n.back() == ' ')
        n.remove_suffix(1);
    while (!n.empty() && n.front() == ' ')
        n.remove_prefix(1);
    return n == name;
}
// Atom names are left-justified in the labels.
char name_char(const std::string& l, int c) {
    return l[static_cast<std::size_t>(c - 1)];
}

void bad_input(const std::string& why) {
    nmr_obs::refuse(term, why);
}

// Reads and checks the &shf group, then derives what depends on the labels and not on the
// coordinates: charges, backbone atoms per residue, and heavy atom, constant and charge list per
// proton. The coordinates serve here just for distance warnings.
void read_input(std::int32_t natom, const double* x) {
    nmr_obs::open_input(input_unit, nmr_obs::shifts_slot,
                        "(' Chemical shifts will be read from file: ',a)");
    Input& in = tab.in;
    in = Input{};
    // Protons with no prottype in the input count as PROT and so receive the constant set further
    // down.
    for (auto& t : in.prottype)
        t = "PROT";
    option_group::Group g("shf");
    g.add("nring", in.nring)
        .add_array("natr", std::span(in.natr))
        .add_array2("iatr", in.iatr.data(), ring_atoms, max_rings)
        .add_array("str", std::span(in.str))
        .add("nprot", in.nprot)
        .add_array("obs", std::span(in.obs))
        .add_array("wt", std::span(in.wt))
        .add_array("iprot", std::span(in.iprot))
        .add("shcut", in.shcut)
        .add_array("namr", std::span(in.namr))
        .add_array("shrang", std::span(in.shrang))
        .add("nter", in.nter)
        .add("cter", in.cter)
        .add("details", in.details)
        .add_array("prottype", std::span(in.prottype));
    int found = 0;
    nmlsrc("shf", input_unit, found);
    const option_group::Result r =
        found ? option_group::read(input_unit, g) : option_group::Result{};
    units::close(input_unit);
    if (!r.ok())
        bad_input("namelist reports error reading &shf" +
                  (r.message.empty() ? std::string() : ": " + r.message));
    if (in.cter < in.nter) {
        units::write_list(6, {"nter,cter error: ", in.nter, in.cter});
        mexit(6, 1);
    }
    if (in.nring < 1 || in.nring > max_rings || in.nprot < 1 || in.nprot > max_protons) {
        units::write(6, "('Errors in nring or nprot')", {});
        mexit(6, 1);
    }
    // The loops below ask for the label of each atom, so natom must not exceed the labelled range.
    if (natom > restraints::max_labelled_atoms)
        bad_input("the atom labels cover " + std::to_string(restraints::max_labelled_atoms) +
                  " atoms; natom = " + std::to_string(natom) + " is more");
    for (int k = 1; k <= in.nring; ++k) {
        const bool heme =
            in.namr[k - 1].view().substr(0, 3) == "HEM" && in.namr[k - 1].view()[7] == 'M';
        // cshf takes the plane of a HEM ring with M as eighth name character from atoms 4, 8 and
        // 12, and of other rings from atoms 1, 3 and 5, so the ring must have at least that many.
        const int least = heme ? 12 : 5;
        if (in.natr[k - 1] < least || in.natr[k - 1] > ring_atoms)
            bad_input("natr(" + std::to_string(k) + ") = " + std::to_string(in.natr[k - 1]) +
                      " is not " + std::to_string(least) + " to " + std::to_string(ring_atoms) +
                      " ring atoms");
        nmr_obs::check_atoms(term, "iatr(:," + std::to_string(k) + ")",
                             std::span(in.iatr).subspan(ring_atoms * (k - 1), ring_atoms),
                             in.natr[k - 1], natom);
    }
    nmr_obs::check_atoms(term, "iprot", in.iprot, in.nprot, natom);
    nmr_obs::check_finite(term, "str", in.str, in.nring);
    for (const auto& [key, v] :
         {std::pair{"obs", std::span<const double>(in.obs)}, {"wt", in.wt}, {"shrang", in.shrang}})
        nmr_obs::check_finite(term, key, v, in.nprot);
    if (!std::isfinite(in.shcut))
        bad_input("shcut is not a finite number");
    // Scaled in place, once per read, so cshf can use str directly as the ring-current factor.
    for (int k = 0; k < in.nring; ++k)
        in.str[k] *= 5.4548;

    // Charges and the per-residue atoms, from the labels.
    tab.charge.assign(static_cast<std::size_t>(natom), 0.0);
    int max_res = in.cter + 1;
    for (std::int32_t a = 1; a <= natom; ++a)
        max_res = std::max(max_res, residue_number(label(a)));
    // Leaves room for index max_res + 1. With cter = 76 and no higher residue number, max_res is
    // 77 and the tables hold indices 0 to 78, which covers the lookups of residue r + 1.
    const std::size_t nres = static_cast<std::size_t>(max_res) + 2;
    for (auto* t : {&tab.nc, &tab.no, &tab.nca, &tab.nhn, &tab.nn})
        t->assign(nres, 0);
    // Each matching atom gets its charge, but the tables keep one atom per residue number: where a
    // number occurs more than once, the last atom wins.
    for (std::int32_t a = 1; a <= natom; ++a) {
        const std::string l = label(a);
        const int res = std::max(residue_number(l), 0);
        double& q = tab.charge[static_cast<std::size_t>(a - 1)];
        const std::size_t rr = static_cast<std::size_t>(res);
        if (name_is(l, "C")) {
            q = 0.55;
            tab.nc[rr] = a;
        } else if (name_is(l, "O")) {
            q = -0.55;
            tab.no[rr] = a;
        } else if (name_is(l, "CA")) {
            q = 0.1;
            tab.nca[rr] = a;
        } else if (name_is(l, "H") || name_is(l, "HN")) {
            q = 0.25;
            tab.nhn[rr] = a;
        } else if (name_is(l, "N")) {
            // With N at -0.35 the five charges of a residue cancel: 0.55 - 0.55 + 0.1 + 0.25 -
            // 0.35 = 0. A PRO without an amide hydrogen sums to 0.1 - 0.2 = -0.1.
            q = l.substr(5, 3) == "PRO" ? -0.2 : -0.35;
            tab.nn[rr] = a;
        }
    }
    // Collects the charged backbone atoms that act on a proton of residue r. The residue itself is
    // left out, the first residue gives CA, C and O, and the last gives N and H. With nter = 1,
    // cter = 4, r = 2 and no atom absent, that is 3 + 5 + 2 = 10 atoms.
    const auto list_of = [&](int r) {
        std::vector<std::int32_t> v;
        const auto push = [&v](std::int32_t a) {
            // A table entry of 0 means that the residue has no such atom.
            if (a > 0)
                v.push_back(a);
        };
        const auto at = [](const std::vector<std::int32_t>& t, int res) {
            return res >= 0 && static_cast<std::size_t>(res) < t.size()
                       ? t[static_cast<std::size_t>(res)]
                       : 0;
        };
        if (r != in.nter) {
            push(at(tab.nca, in.nter));
            push(at(tab.nc, in.nter));
            push(at(tab.no, in.nter));
        }
        for (int d = in.nter + 1; d < in.cter; ++d) {
            if (d == r)
                continue;
            push(at(tab.nn, d));
            push(at(tab.nhn, d));
            push(at(tab.nca, d));
            push(at(tab.nc, d));
            push(at(tab.no, d));
        }
        if (r != in.cter) {
            push(at(tab.nn, in.cter));
            push(at(tab.nhn, in.cter));
        }
        if (static_cast<int>(v.size()) > max_list) {
            units::write_list(
                6, {"Need to re-dimension elstat: ", static_cast<int>(v.size()), max_list});
            mexit(6, 1);
        }
        return v;
    };
    tab.llist.assign(nres, {});
    tab.nresprot.assign(static_cast<std::size_t>(in.nprot), 0);
    tab.numxloc.assign(static_cast<std::size_t>(in.nprot), 0);
    tab.konst.assign(static_cast<std::size_t>(in.nprot), 0.0);
    tab.plabel.assign(static_cast<std::size_t>(in.nprot), std::string());
    std::vector<char> listed(nres, 0);
    for (int i = 0; i < in.nprot; ++i) {
        const std::int32_t h = in.iprot[i];
        const std::string lh = label(h);
        tab.plabel[static_cast<std::size_t>(i)] = lh;
        const int res = std::max(residue_number(lh), 0);
        tab.nresprot[i] = res;
        std::int32_t heavy = 0;
        // The heavy atom is the nearest lower-numbered one whose name starts with C or N, so the
        // topology must list a heavy atom ahead of its hydrogens. Names starting with other
        // letters are passed over, and atom 1 can have no match.
        for (std::int32_t a = h - 1; a >= 1 && heavy == 0; --a) {
            const char c = name_char(label(a), 1);
            if (c == 'C' || c == 'N')
                heavy = a;
        }
        if (heavy == 0) {
            units::write_list(6, {"Error in finding heavy atom connected to H", i + 1});
            bad_input("proton " + std::to_string(i + 1) + " (atom " + std::to_string(h) +
                      ") has no lower-numbered atom named C... or N... as its heavy atom");
        }
        tab.numxloc[i] = heavy;
        const V3 xh = {x[3 * (h - 1)], x[3 * (h - 1) + 1], x[3 * (h - 1) + 2]};
        const V3 xx = {x[3 * (heavy - 1)], x[3 * (heavy - 1) + 1], x[3 * (heavy - 1) + 2]};
        const V3 dv = sub(xh, xx);
        const double dist = std::sqrt(dot(dv, dv));
        // An odd bond length is reported but does not stop the set-up.
        if (dist < static_cast<double>(0.7f) || dist > 1.5)
            units::write_list(6, {"Error:  X-H distance is ", dist, " protnum: ", h});
        const std::string_view kind = in.prottype[i].view();
        const std::string lx = label(heavy);
        // The constant depends on the heavy atom: protons on CA get -0.51 in GLY and PRO and
        // -0.754 elsewhere, other PROT protons -0.041. For any other prottype it stays 0.
        if (kind == "PROT") {
            const std::string_view rn = std::string_view(lh).substr(5, 3);
            if (name_is(lx, "CA"))
                tab.konst[i] = rn == "GLY" || rn == "PRO" ? -0.51 : -0.754;
            else
                tab.konst[i] = -0.041;
        }
        // Protons of one residue share a list, so it is built once, at the first of them.
        if (!listed[static_cast<std::size_t>(res)]) {
            tab.llist[static_cast<std::size_t>(res)] = list_of(res);
            listed[static_cast<std::size_t>(res)] = 1;
        }
    }
    const auto pos = [x](std::int32_t a) {
        return V3{x[3 * (a - 1)], x[3 * (a - 1) + 1], x[3 * (a - 1) + 2]};
    };
    // cshf looks up these three atoms for each group without testing for 0, so a gap in the chain
    // between nter and cter has to be caught here. Overlong bonds are just reported.
    for (int r = in.nter; r < in.cter; ++r) {
        const std::int32_t c = tab.nc[static_cast<std::size_t>(r)],
                           o = tab.no[static_cast<std::size_t>(r)],
                           n = tab.nn[static_cast<std::size_t>(r + 1)];
        if (c == 0 || o == 0 || n == 0)
            bad_input("peptide group " + std::to_string(r) +
                      " lacks its C, its O or the N of the next residue");
        const V3 co = sub(pos(c), pos(o)), cn = sub(pos(c), pos(n));
        const double d1 = std::sqrt(dot(co, co)), d2 = std::sqrt(dot(cn, cn));
        if (d1 > 2.0 || d2 > 2.0) {
            units::write_list(6, {"Error in peptide group bonds, C is ", c});
            units::write_list(6, {"dist(C=O) = ", d1, " dist(C-N) = ", d2});
        }
    }
    // The touched list is emptied along with the arrays, since numbers left from an earlier set-up
    // could lie beyond the new natom.
    tab.d.assign(3 * static_cast<std::size_t>(natom), 0.0);
    tab.touched.assign(static_cast<std::size_t>(natom), 0);
    tab.touched_list.clear();
    // Cleared last, once the tables are complete.
    read_pending = false;
}

// Adds minus the derivative g of a shift with respect to atom a to the accumulator.
void add_d(std::int32_t a, const V3& g) {
    const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
    for (int c = 0; c < 3; ++c)
        tab.d[k + c] -= g[c];
    // The flag lets an atom enter the list once, however many contributions it receives.
    if (!tab.touched[static_cast<std::size_t>(a - 1)]) {
        tab.touched[static_cast<std::size_t>(a - 1)] = 1;
        tab.touched_list.push_back(a);
    }
}

// Per-evaluation geometry of a ring or a peptide group.
struct Ring_geometry {
    bool usable = false;
    Plane p;
    double sign = 0;
    std::array<std::int32_t, 3> plane_atoms{};
};

} // namespace

// Takes effect at the next cshf call; until then the old tables stay in place.
void cshf_reset() {
    read_pending = true;
}

// Sets wremar.shift afresh on each call but adds to f. The order of protons in the input matters,
// because neighbouring entries form the averaging groups.
void cshf(std::int32_t natom, const double* x, double* f) {
    if (read_pending)
        read_input(natom, x);
    const Input& in = tab.in;
    const auto pos = [x](std::int32_t a) {
        return V3{x[3 * (a - 1)], x[3 * (a - 1) + 1], x[3 * (a - 1) + 2]};
    };
    tab.pair_obs.clear();
    tab.pair_calc.clear();
    double& energy = restraints::wremar.shift;
    energy = 0;
    // Protons after the last one of positive weight never close a group, so their derivatives are
    // still here from the previous call and must be wiped.
    for (std::int32_t a : tab.touched_list) {
        tab.touched[static_cast<std::size_t>(a - 1)] = 0;
        std::fill_n(tab.d.begin() + 3 * (a - 1), 3, 0.0);
    }
    tab.touched_list.clear();
    const bool report = restraints::nmr1.step_report != 0;
    const int u = restraints::shift_report_unit;
    if (report) {
        nmr_obs::ensure_scratch(u);
        units::rewind(u);
        units::write(u,
                     "(13x,'Proton       Calc.     Observed   Penalty'/           "
                     "10x,'---------------------------------------------')",
                     {});
    }

    // Ring planes and signs.
    std::vector<Ring_geometry> rings(static_cast<std::size_t>(in.nring));
    for (int k = 1; k <= in.nring; ++k) {
        Ring_geometry& rg = rings[static_cast<std::size_t>(k - 1)];
        const std::string_view nm = in.namr[k - 1].view();
        const bool heme_m = nm.substr(0, 3) == "HEM" && nm[7] == 'M';
        // The choice of three atoms must agree with the minimum ring sizes checked in read_input.
        rg.plane_atoms = heme_m
                             ? std::array<std::int32_t, 3>{in.ring_atom(4, k), in.ring_atom(8, k),
                                                           in.ring_atom(12, k)}
                             : std::array<std::int32_t, 3>{in.ring_atom(1, k), in.ring_atom(3, k),
                                                           in.ring_atom(5, k)};
        rg.usable = restraints::plane(pos(rg.plane_atoms[0]), pos(rg.plane_atoms[1]),
                                      pos(rg.plane_atoms[2]), rg.p);
        if (!rg.usable)
            continue; // collinear plane atoms: no normal, no ring current
        // The centre is the mean of the three plane atoms, not of the whole ring.
        const V3 a1 = sub(pos(in.ring_atom(1, k)), rg.p.centre),
                 a3 = sub(pos(in.ring_atom(3, k)), rg.p.centre);
        // Compares the direction in which the ring atoms are listed with the normal. For a ring
        // whose plane comes from atoms 1, 3 and 5 the product is a third of the unnormalised
        // normal's length, so the sign is -1. It is treated as constant, with no derivative of its
        // own.
        rg.sign = dot(cross(a1, a3), rg.p.n) <= 0 ? 1.0 : -1.0;
    }
    // Peptide groups r = nter .. cter-1: centre, plane of C, O, N(r+1).
    struct Peptide {
        bool usable = false;
        V3 centre{};
        Plane p;
        std::int32_t c = 0, o = 0, n = 0;
    };
    std::vector<Peptide> peptides;
    for (int r = in.nter; r < in.cter; ++r) {
        Peptide pg;
        pg.c = tab.nc[static_cast<std::size_t>(r)];
        pg.o = tab.no[static_cast<std::size_t>(r)];
        pg.n = tab.nn[static_cast<std::size_t>(r + 1)];
        const V3 xc = pos(pg.c), xo = pos(pg.o), xn = pos(pg.n);
        // The weights sum to 0.9999, so the point moves practically with the group. They come back
        // with opposite sign in the atomic gradients below.
        for (int k = 0; k < 3; ++k)
            pg.centre[k] = 0.5586 * xn[k] + 0.5955 * xo[k] - 0.1542 * xc[k];
        // The order C, O, N fixes which slot of dn belongs to which atom; the through_normal call
        // for peptides must name them in the same order.
        pg.usable = restraints::plane(xc, xo, xn, pg.p);
        peptides.push_back(pg);
    }

    const auto details_line = [&](std::string_view what, double v) {
        if (in.details)
            units::write(6, "(20x,a8,f8.3)", {what, v});
    };
    // The normal's share: G_n = d shift / d n spread over the plane atoms.
    const auto through_normal = [](const Plane& p, const std::array<std::int32_t, 3>& atoms,
                                   const V3& gn) {
        for (int a = 0; a < 3; ++a) {
            V3 g{};
            // Chain rule: the transposed derivative matrix of plane atom a is applied to the
            // gradient with respect to the normal.
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    g[j] += p.dn[a][i][j] * gn[i];
            add_d(atoms[a], g);
        }
    };

    // These run on across protons until a positive weight closes the group. Weights 0, 0, 1 with
    // shifts 0.9, 1.0 and 1.4 give one average of 1.1, compared with the observed value of the
    // third proton.
    double group_sum = 0;
    int group_count = 0;
    for (int i = 0; i < in.nprot; ++i) {
        const std::int32_t h = in.iprot[i];
        const std::string& lh = tab.plabel[static_cast<std::size_t>(i)];
        const V3 xh = pos(h);
        // DRNA protons skip the electrostatic and peptide parts below and get ring currents alone.
        const bool drna = in.prottype[i].view() == "DRNA";
        if (in.details)
            units::write(6, "(i5,a13)", {i + 1, std::string_view(lh)});
        // Ring currents.
        const std::string_view pres = std::string_view(lh).substr(5, 3),
                               pnum = std::string_view(lh).substr(10, 3);
        double rc = 0;
        V3 gh{}; // d shift / d x(H), collected from every contribution
        for (int k = 1; k <= in.nring; ++k) {
            const Ring_geometry& rg = rings[static_cast<std::size_t>(k - 1)];
            if (!rg.usable)
                continue;
            const std::string_view nm = in.namr[k - 1].view();
            const bool ring_heme = nm.substr(0, 3) == "HEM";
            const bool heme_m = ring_heme && nm[7] == 'M';
            const V3 dc = sub(xh, rg.p.centre);
            const bool near = dot(dc, dc) <= near2;
            bool take = false;
            // A proton in a HEM residue ignores rings with H as eighth name character. Rings
            // marked M act at any distance, others within the cutoff.
            if (pres == "HEM") {
                if (ring_heme && nm[7] == 'H')
                    take = false;
                else
                    take = heme_m || near;
            } else {
                // A ring in the proton's own residue, matched by residue name and the last three
                // number characters, is left out. The exception is a DRNA proton with a prime as
                // third name character, which does feel it.
                const bool own = nm.substr(0, 3) == pres && nm.substr(3, 3) == pnum;
                const bool sugar = drna && name_char(lh, 3) == '\'';
                if (own && !sugar)
                    take = false;
                else
                    take = heme_m || near;
            }
            if (!take)
                continue;
            const int na = in.natr[k - 1];
            const double pre = in.str[k - 1] * rg.sign;
            double sum = 0;
            V3 gn{};
            for (int j = 1; j <= na; ++j) {
                // Walks the ring edges: j = 1 joins the last atom to the first, so the loop
                // closes. For six atoms the edges are 6-1, 1-2, up to 5-6.
                const std::int32_t aa = j == 1 ? in.ring_atom(na, k) : in.ring_atom(j - 1, k);
                const std::int32_t bb = in.ring_atom(j, k);
                const V3 ua = sub(pos(aa), xh), ub = sub(pos(bb), xh);
                const double ra = std::sqrt(dot(ua, ua)), rb = std::sqrt(dot(ub, ub));
                // A proton sitting on a ring atom makes the term singular, so both edges at that
                // atom drop out.
                if (ra == 0 || rb == 0)
                    continue;
                const double ia3 = 1 / (ra * ra * ra), ib3 = 1 / (rb * rb * rb);
                // Each edge contributes its signed triangle area as seen from the proton, doubled
                // and projected on the normal, times the mean inverse cube of its two end
                // distances.
                const double fac = 0.5 * (ia3 + ib3);
                const V3 w = cross(ua, ub);
                const double nw = dot(rg.p.n, w);
                sum += fac * nw;
                const V3 ubn = cross(ub, rg.p.n), nua = cross(rg.p.n, ua);
                V3 ga{}, gb{};
                for (int c = 0; c < 3; ++c) {
                    // Product rule over the two factors: the first part differentiates 1/ra³, the
                    // second the triple product, whose derivative by ua is ub x n and by ub is n x
                    // ua.
                    ga[c] = pre * (-1.5 * ia3 / (ra * ra) * ua[c] * nw + fac * ubn[c]);
                    gb[c] = pre * (-1.5 * ib3 / (rb * rb) * ub[c] * nw + fac * nua[c]);
                    gn[c] += pre * fac * w[c];
                    // Both edge vectors start at the proton, so it takes the opposite of their
                    // summed gradients.
                    gh[c] -= ga[c] + gb[c];
                }
                add_d(aa, ga);
                add_d(bb, gb);
            }
            // Done once per ring, after gn has collected all edges, because the edges share the
            // same normal.
            through_normal(rg.p, rg.plane_atoms, gn);
            rc += pre * sum;
            details_line(nm, pre * sum);
        }
        details_line("total   ", rc);
        double el = 0, pep = 0;
        if (!drna) {
            // Backbone electrostatics.
            const std::int32_t hx = tab.numxloc[i];
            // Bond vector from the heavy atom to the proton; the charges act through their field
            // component along it.
            const V3 v = sub(xh, pos(hx));
            const double lv = std::sqrt(dot(v, v));
            V3 gx{};
            for (std::int32_t aq : tab.llist[static_cast<std::size_t>(tab.nresprot[i])]) {
                const double q = tab.charge[static_cast<std::size_t>(aq - 1)];
                if (q == 0 || aq == h)
                    continue;
                const V3 uq = sub(pos(aq), xh);
                const double lu = std::sqrt(dot(uq, uq));
                if (lu == 0 || lv == 0)
                    continue;
                const double uv = dot(uq, v), lu3 = lu * lu * lu;
                // A charge of 0.55 lying 2 Å beyond the proton on the bond line gives -5.99 * 0.55
                // / 4, about -0.82.
                el += -5.99 * q * uv / (lu3 * lv);
                V3 gu{}, gv{};
                for (int c = 0; c < 3; ++c) {
                    // gu is the derivative by the proton-to-charge vector and gv by the bond
                    // vector. The proton ends the bond and starts the charge vector, hence -gu +
                    // gv for it, -gv for the heavy atom and gu for the charged atom.
                    gu[c] = -5.99 * q * (v[c] / (lu3 * lv) - 3 * uv * uq[c] / (lu3 * lu * lu * lv));
                    gv[c] = -5.99 * q * (uq[c] / (lu3 * lv) - uv * v[c] / (lu3 * lv * lv * lv));
                    gh[c] += -gu[c] + gv[c];
                    gx[c] -= gv[c];
                }
                add_d(aq, gu);
            }
            add_d(hx, gx);
            details_line("elec    ", el);
            // Peptide-group anisotropy.
            for (const Peptide& pg : peptides) {
                if (!pg.usable)
                    continue;
                const V3 q = sub(xh, pg.centre);
                const double r2 = dot(q, q);
                if (r2 > near2 || r2 == 0)
                    continue;
                const double r = std::sqrt(r2), r5 = r2 * r2 * r;
                const V3 hc = sub(xh, pos(pg.c));
                // Height of the proton above the peptide plane. It is measured from the C atom,
                // which lies in that plane, while the distance r runs from the weighted centre.
                const double z = dot(pg.p.n, hc);
                // The sign changes with direction: at 3 Å in the plane the term is 13.09 / 81,
                // about +0.16, and at 3 Å straight above the centre about -0.32.
                pep += 13.09 * (1 / (3 * r2 * r) - z * z / r5);
                V3 gq{}, gnn{};
                const double dz = 13.09 * (-2 * z / r5);
                for (int c = 0; c < 3; ++c) {
                    // Derivative through the distance to the centre at constant height; dz carries
                    // the derivative through the height.
                    gq[c] = 13.09 * (-q[c] / r5 + 5 * z * z * q[c] / (r5 * r2));
                    gh[c] += gq[c] + dz * pg.p.n[c];
                    gnn[c] = dz * hc[c];
                }
                V3 gc{}, go{}, gN{};
                for (int c = 0; c < 3; ++c) {
                    // The centre holds C with weight -0.1542, so the gradient through q turns
                    // positive here, and C also takes the opposite of the height term because hc
                    // starts at it.
                    gc[c] = 0.1542 * gq[c] - dz * pg.p.n[c];
                    go[c] = -0.5955 * gq[c];
                    gN[c] = -0.5586 * gq[c];
                }
                add_d(pg.c, gc);
                add_d(pg.o, go);
                add_d(pg.n, gN);
                through_normal(pg.p, {pg.c, pg.o, pg.n}, gnn);
            }
            details_line("peptide ", pep);
        }
        // Added once per proton, after the parts above have collected their shares in gh.
        add_d(h, gh);
        const double shift = rc + pep + el + tab.konst[i];
        details_line("constant", tab.konst[i]);
        group_sum += shift;
        ++group_count;
        // Zero or negative weight keeps the group open: the shift sum and the accumulated
        // derivatives carry over to the next proton.
        if (in.wt[i] <= 0)
            continue;
        // The group closes.
        const double t = group_sum / group_count;
        details_line("TOTALav ", t);
        // Averages within shrang of the observed value cost nothing.
        const double upper = in.obs[i] + in.shrang[i], lower = in.obs[i] - in.shrang[i];
        const double w = in.wt[i] * restraints::wremar.shift_weight;
        const std::int32_t ipnlty = restraints::nmr1.ipnlty;
        if (ipnlty != 1 && ipnlty != 2 && ipnlty != 3) {
            units::write_list(6, {"bad values for ipnlty:", ipnlty});
            mexit(6, 1);
        }
        double e = 0, de = 0;
        if (t > upper) {
            // ipnlty 2 is quadratic, 1 and 3 are linear. For obs 8.0, shrang 0.2, w = 1 and an
            // average of 8.5 the excess is 0.3: the quadratic form gives e = 0.09 and slope 0.6,
            // the linear one e = 0.3 and slope 1.
            e = ipnlty == 2 ? w * (t - upper) * (t - upper) : w * (t - upper);
            de = ipnlty == 2 ? 2 * w * (t - upper) : w;
        } else if (t < lower) {
            e = ipnlty == 2 ? w * (t - lower) * (t - lower) : w * (lower - t);
            de = ipnlty == 2 ? 2 * w * (t - lower) : -w;
        }
        energy += e;
        // The accumulator holds the sum over the group, so the slope is divided by the number of
        // averaged protons. Because d already has the minus sign, the product is a force and is
        // added.
        const double g = de / group_count;
        for (std::int32_t a : tab.touched_list) {
            const std::size_t k = 3 * static_cast<std::size_t>(a - 1);
            for (int c = 0; c < 3; ++c) {
                f[k + c] += g * tab.d[k + c];
                // Emptied even when the penalty is zero, or this group's derivatives would leak
                // into the next group's forces.
                tab.d[k + c] = 0;
            }
            tab.touched[static_cast<std::size_t>(a - 1)] = 0;
        }
        tab.touched_list.clear();
        // The report filter compares with the observed value itself, so a line can appear with
        // penalty 0 when shrang is wider than shcut. The atom shown is the one that closed the
        // group.
        if (report && std::abs(t - in.obs[i]) > in.shcut)
            units::write(u, "(5x,i4,1x,a13,3f10.2)", {h, std::string_view(lh), t, in.obs[i], e});
        if (static_cast<int>(tab.pair_obs.size()) >= max_protons) {
            units::write_list(6, {"ipear: ", static_cast<int>(tab.pair_obs.size()) + 1});
            mexit(6, 1);
        }
        // One pair per closed group, so the correlation at the end compares averages and not
        // single protons.
        tab.pair_obs.push_back(in.obs[i]);
        tab.pair_calc.push_back(t);
        group_sum = 0;
        group_count = 0;
    }
    if (report) {
        units::write(u, "(40x,'Total shift    constraint:',f8.2)", {energy});
        units::write(u, "(/21x,'#  Pearson r   rms error'/18x,35('-'))", {});
        double r = 0, prob = 0, z = 0, rms = 0, r1 = 0, rr = 0;
        std::int32_t n = 0;
        pearsn(tab.pair_obs, tab.pair_calc, static_cast<std::int32_t>(tab.pair_obs.size()), r, prob,
               z, rms, r1, rr, n);
        units::write(u, "(a18,i5,2f10.5)", {"Shift correlation:", n, r, rms});
    }
}

} // namespace kestro
