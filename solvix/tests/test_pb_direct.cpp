// The direct Coulomb and Lennard-Jones sums against brute-force pair loops: the cut-off sections
// of the pair list, every non-excluded pair, the rigid-water fast path against the generic loop,
// the cap flags, the switch and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_direct.h"

namespace {

using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// A solute of n atoms with random charges and three types, optionally followed by ions and a
// block of TIP3P-like waters (types 4 and 5; hydrogens without Lennard-Jones), spread in a box.
struct System {
    // Atom, residue and type numbers start at 1, while the vectors start at 0, so atom i has its
    // coordinates at x[3 * (i - 1)] and its charge at q[i - 1].
    int natom = 0, ntypes = 5, nsolute = 0, nions = 0, nwaters = 0;
    std::vector<double> x, q, cn1, cn2;
    std::vector<std::int32_t> type, ico, residue_pointer, nex, iex;
    // Each pair is stored once with the lower atom first, so a lookup must pass i < j; a reversed
    // pair would look non-excluded.
    std::set<std::pair<int, int>> excluded;

    // Solute, ions and waters are appended in that order, and topology() derives the residue and
    // atom numbers of each block from it. Coordinates, charges, types and residue starts must
    // therefore grow together. The seed is fixed by the caller, and braced lists evaluate left to
    // right, so the draws happen in a set order.
    static System make(int nsolute, int nions, int nwaters, unsigned seed) {
        System s;
        s.nsolute = nsolute;
        s.nions = nions;
        s.nwaters = nwaters;
        s.natom = nsolute + nions + 3 * nwaters;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> pos(0.0, 14.0), crg(-0.8, 0.8);
        // Type pairs: index table over 5 types, coefficients of a positive A and B per pair,
        // none for type 5 (water hydrogens).
        s.ico.assign(25, 0);
        // Numbers the type pairs along the lower triangle, 1 to 15. Types 4 and 2 get 6 + 2 = 8,
        // written at both [4][2] and [2][4], with their coefficients at cn1[7] and cn2[7].
        int p = 0;
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= a; ++b) {
                ++p;
                s.ico[(a - 1) * 5 + b - 1] = s.ico[(b - 1) * 5 + a - 1] = p;
                // Pairs with type 5 still get a positive index; it is their coefficients that are
                // zero. A check for missing Lennard-Jones terms has to read cn1 and cn2, not just
                // the sign of the index.
                const bool none = a == 5 || b == 5;
                s.cn1.push_back(none ? 0.0 : 6e5 + 1e5 * (a + b));
                s.cn2.push_back(none ? 0.0 : 500.0 + 60 * a * b);
            }
        for (int i = 0; i < nsolute; ++i) {
            s.x.insert(s.x.end(), {pos(rng), pos(rng), pos(rng)});
            s.q.push_back(18.2223 * crg(rng));
            s.type.push_back(1 + i % 3);
            s.residue_pointer.push_back(i + 1); // one residue per solute atom
        }
        for (int i = 0; i < nions; ++i) {
            s.x.insert(s.x.end(), {pos(rng), pos(rng), pos(rng)});
            // Signs alternate from plus, so four ions cancel while three leave one positive charge
            // over.
            s.q.push_back(18.2223 * (i % 2 ? -1.0 : 1.0));
            s.type.push_back(3);
            s.residue_pointer.push_back(nsolute + i + 1);
        }
        for (int w = 0; w < nwaters; ++w) {
            const double o[3] = {pos(rng), pos(rng), pos(rng)};
            // Every water is the same shape in the same orientation, merely shifted by its oxygen
            // position, so all of them share the same internal distances. The three charges below
            // add up to zero.
            s.x.insert(s.x.end(), {o[0], o[1], o[2], o[0] + 0.9572, o[1], o[2], o[0] - 0.24,
                                   o[1] + 0.9266, o[2]});
            s.q.insert(s.q.end(), {-0.834 * 18.2223, 0.417 * 18.2223, 0.417 * 18.2223});
            s.type.insert(s.type.end(), {4, 5, 5});
            s.residue_pointer.push_back(nsolute + nions + 3 * w + 1);
        }
        // A closing entry one past the last atom lets the end of any residue be read as the start
        // of the next. With 8 solute atoms and 6 waters the starts are 1 to 8, then 9, 12, ... 24,
        // and finally 27.
        s.residue_pointer.push_back(s.natom + 1);
        // Exclusions: solute neighbours i, i+1 and i, i+2; the atoms of each water.
        for (int i = 1; i <= nsolute; ++i)
            for (int d = 1; d <= 2; ++d)
                if (i + d <= nsolute)
                    s.excluded.insert({i, i + d});
        for (int w = 0; w < nwaters; ++w) {
            const int o = nsolute + nions + 3 * w + 1;
            s.excluded.insert({o, o + 1});
            s.excluded.insert({o, o + 2});
            s.excluded.insert({o + 1, o + 2});
        }
        // Each exclusion is entered in the rows of both atoms, row i starting at (i - 1) *
        // max_exclusions. The set iterates in sorted order, so each row comes out ascending: in a
        // solute of five, atom 3 lists 1, 2, 4, 5. An atom has at most four entries here, and
        // max_exclusions must hold them or a row would run into the next.
        s.nex.assign(s.natom, 0);
        s.iex.assign(static_cast<std::size_t>(max_exclusions * s.natom), 0);
        for (const auto& [i, j] : s.excluded) {
            s.iex[(i - 1) * max_exclusions + s.nex[i - 1]++] = j;
            s.iex[(j - 1) * max_exclusions + s.nex[j - 1]++] = i;
        }
        return s;
    }

    // The vectors of this System feed the topology, so a test that alters a charge or coefficient
    // calls topology() again on the altered object.
    Direct_topology topology(int inatm = 0) const {
        Direct_topology t;
        t.natom = natom;
        t.inatm = inatm;
        t.ntypes = ntypes;
        t.eneopt = 2;
        // Solute atoms and ions are one residue each, so their atom count is also their residue
        // count. With 15 solute atoms, 3 ions and 25 waters the first ion is 16 and the waters are
        // residues 19 to 43. Without waters or ions the corresponding fields keep their defaults.
        const int res_solute = nsolute + nions;
        if (nwaters > 0) {
            t.first_water = res_solute + 1;
            t.last_water = res_solute + nwaters;
        }
        if (nions > 0)
            t.first_ion = nsolute + 1;
        t.residue_pointer = residue_pointer;
        t.atom_type_index = type;
        t.nonbonded_parm_index = ico;
        t.nex = nex;
        t.iex = iex;
        t.cn1 = cn1;
        t.cn2 = cn2;
        return t;
    }

    // Looks up the coefficients through the same index table that is handed to the routines under
    // test. A non-positive index gives zeros, so such a pair has no Lennard-Jones term.
    void lj(int i, int j, double& a, double& b) const {
        const int p = ico[(type[i - 1] - 1) * ntypes + type[j - 1] - 1];
        a = p > 0 ? cn1[p - 1] : 0;
        b = p > 0 ? cn2[p - 1] : 0;
    }
};

// Reference sums, with f holding three components per atom in the order of x.
struct Brute {
    double el = 0, vdw = 0;
    std::vector<double> f;
};

// Pairs i < j of atoms 1..last that `take` accepts: Coulomb when `coulomb` holds for the pair.
template <class Take, class Coulomb>
Brute brute(const System& s, int last, Take take, Coulomb coulomb) {
    // Forces are sized for the whole system even when `last` is smaller, so atoms past the limit
    // stay at zero and the comparison also catches any force wrongly put on them.
    Brute r;
    r.f.assign(3 * s.natom, 0.0);
    for (int i = 1; i <= last; ++i)
        for (int j = i + 1; j <= last; ++j) {
            if (!take(i, j))
                continue;
            double d[3], r2 = 0;
            for (int c = 0; c < 3; ++c) {
                d[c] = s.x[3 * (i - 1) + c] - s.x[3 * (j - 1) + c];
                r2 += d[c] * d[c];
            }
            const double rr = std::sqrt(r2);
            double a = 0, b = 0;
            s.lj(i, j, a, b);
            // Rejecting a pair here drops its charge term but keeps its Lennard-Jones part, unlike
            // `take`, which skips the pair entirely.
            double e_el = coulomb(i, j) ? s.q[i - 1] * s.q[j - 1] / rr : 0.0;
            r.el += e_el;
            r.vdw += a / std::pow(rr, 12) - b / std::pow(rr, 6);
            // -dE/dr along d, on atom i.
            const double dedr = -e_el / rr - 12 * a / std::pow(rr, 13) + 6 * b / std::pow(rr, 7);
            // d points from j to i. For a repulsive pair dedr is negative, so atom i gains a force
            // along d, away from j, and j gets the exact opposite.
            for (int c = 0; c < 3; ++c) {
                r.f[3 * (i - 1) + c] -= dedr * d[c] / rr;
                r.f[3 * (j - 1) + c] += dedr * d[c] / rr;
            }
        }
    return r;
}

// The floor only avoids dividing by zero. Two zeros give 0, but with a reference of zero
// practically any other value gives a huge ratio, so a zero reference demands a zero result.
double rel(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

void expect_matches(const Brute& want, double el, double vdw, const std::vector<double>& f,
                    const std::string& what) {
    EXPECT_LT(rel(el, want.el), 1e-12) << what << ": " << el << " vs " << want.el;
    EXPECT_LT(rel(vdw, want.vdw), 1e-12) << what << ": " << vdw << " vs " << want.vdw;
    // The largest force error is measured against the largest reference component, because a
    // single component may nearly cancel and have no useful relative error. The comparison is
    // strict, so the reference needs at least one nonzero force: with all forces zero even an
    // exact match would fail.
    double scale = 0, worst = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        scale = std::max(scale, std::abs(want.f[k]));
        worst = std::max(worst, std::abs(f[k] - want.f[k]));
    }
    EXPECT_LT(worst, 1e-12 * scale) << what << ": forces";
}

// A pair list in the three sections, each pair under its lower atom: excluded, within rfd,
// within rnb (the sections up to cutsa and cutnb are merged; both take Lennard-Jones only).
struct Listed {
    // iar1pb has four running ends per atom, at 4 * i to 4 * i + 3, with a row of zeros for atom 0
    // so that atom 1 starts at 0. If atom 1 has 2 excluded, 3 near and 4 far partners its row is
    // 2, 5, 5, 9, and atom 2 begins at 9. The coefficient vectors run parallel to iprshrt.
    std::vector<std::int32_t> iar1pb, iprshrt;
    std::vector<double> cn1pb, cn2pb, cn3pb;
};

Listed list_of(const System& s, double rfd, double rnb) {
    Listed l;
    l.iar1pb.assign(4 * (s.natom + 1), 0);
    auto dist = [&](int i, int j) {
        double r2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = s.x[3 * (i - 1) + c] - s.x[3 * (j - 1) + c];
            r2 += d * d;
        }
        return std::sqrt(r2);
    };
    auto push = [&](int i, int j) {
        double a = 0, b = 0;
        s.lj(i, j, a, b);
        l.iprshrt.push_back(j);
        l.cn1pb.push_back(a);
        l.cn2pb.push_back(b);
        // The charge product is stored with its sign reversed, so like charges give a negative
        // entry.
        l.cn3pb.push_back(-s.q[i - 1] * s.q[j - 1]);
    };
    for (int i = 1; i <= s.natom; ++i) {
        for (int j = i + 1; j <= s.natom; ++j)
            if (s.excluded.count({i, j}))
                push(i, j);
        l.iar1pb[4 * i] = static_cast<int>(l.iprshrt.size());
        for (int j = i + 1; j <= s.natom; ++j)
            if (!s.excluded.count({i, j}) && dist(i, j) <= rfd)
                push(i, j);
        l.iar1pb[4 * i + 1] = static_cast<int>(l.iprshrt.size());
        // Repeating the previous end makes the third section empty; all pairs beyond rfd fall into
        // the fourth.
        l.iar1pb[4 * i + 2] = l.iar1pb[4 * i + 1];
        for (int j = i + 1; j <= s.natom; ++j)
            if (!s.excluded.count({i, j}) && dist(i, j) > rfd && dist(i, j) <= rnb)
                push(i, j);
        l.iar1pb[4 * i + 3] = static_cast<int>(l.iprshrt.size());
    }
    return l;
}

TEST(PbDirect, CutoffSectionsEqualABruteForceLoop) {
    const System s = System::make(40, 0, 0, 11);
    const double rfd = 5.0, rnb = 9.0;
    const Listed l = list_of(s, rfd, rnb);
    auto r = [&](int i, int j) {
        double r2 = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = s.x[3 * (i - 1) + c] - s.x[3 * (j - 1) + c];
            r2 += d * d;
        }
        return std::sqrt(r2);
    };
    // The limits are inclusive exactly as in list_of, so both sides sort a pair at the boundary
    // the same way.
    const auto take = [&](int i, int j) { return !s.excluded.count({i, j}) && r(i, j) <= rnb; };
    const auto within_fd = [&](int i, int j) { return r(i, j) <= rfd; };
    std::vector<double> f(3 * s.natom, 0.0);
    double el = 0, vdw = 0;
    // Neither energy is cleared between the calls of this test, so each call has to overwrite
    // them; the forces are zeroed by hand before each reuse.
    pb_directwtcut({}, s.natom, s.natom, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f, el,
                   vdw);
    expect_matches(brute(s, s.natom, take, within_fd), el, vdw, f, "whole list");

    // An atom limit leaves out the later atoms as partners too.
    std::fill(f.begin(), f.end(), 0.0);
    pb_directwtcut({}, s.natom, 25, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f, el,
                   vdw);
    expect_matches(brute(s, 25, take, within_fd), el, vdw, f, "limit 25");

    // Cap mode 5: flagged atoms neither act nor are acted on.
    std::vector<std::int32_t> out(s.natom, 0);
    // Flags atoms 3, 7, ... 39, ten of the forty. The list itself is unchanged and still names
    // them, so leaving them out is up to the routine.
    for (int i = 3; i < s.natom; i += 4)
        out[i - 1] = 1;
    Direct_context cap;
    cap.cap_mode = 5;
    cap.outflag = out;
    std::fill(f.begin(), f.end(), 0.0);
    pb_directwtcut(cap, s.natom, s.natom, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f,
                   el, vdw);
    const auto inside = [&](int i, int j) { return take(i, j) && !out[i - 1] && !out[j - 1]; };
    expect_matches(brute(s, s.natom, inside, within_fd), el, vdw, f, "cap mode 5");
}

TEST(PbDirect, CutoffEdgeCases) {
    // Six atoms form 15 pairs, of which 5 + 4 = 9 are excluded, leaving 6. The box diagonal is
    // about 24, so a limit of 100 lists all of those six.
    const System s = System::make(6, 0, 0, 3);
    // Everything beyond cutfd: Lennard-Jones only, the charges play no part.
    const Listed l = list_of(s, 0.0, 100.0);
    std::vector<double> f(3 * s.natom, 0.0);
    // The nonzero start values show that the energies are assigned, not added to.
    double el = 7, vdw = 7;
    pb_directwtcut({}, s.natom, s.natom, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f, el,
                   vdw);
    EXPECT_EQ(el, 0.0);
    const auto take = [&](int i, int j) { return !s.excluded.count({i, j}); };
    expect_matches(brute(s, s.natom, take, [](int, int) { return false; }), 0.0, vdw, f,
                   "Lennard-Jones section");

    // Atom limit 1: two zero sums and no force.
    std::fill(f.begin(), f.end(), 0.0);
    el = vdw = 7;
    pb_directwtcut({}, s.natom, 1, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f, el, vdw);
    EXPECT_EQ(el, 0.0);
    EXPECT_EQ(vdw, 0.0);
    EXPECT_EQ(f, std::vector<double>(3 * s.natom, 0.0));

    // Switched off: outputs and forces stay as they were, in both routines.
    Direct_context off;
    off.on = false;
    std::fill(f.begin(), f.end(), 2.5);
    el = vdw = 7;
    pb_directwtcut(off, s.natom, s.natom, l.iprshrt, l.iar1pb, l.cn1pb, l.cn2pb, l.cn3pb, s.x, f,
                   el, vdw);
    // Distinct marker values in the count, the energies and the forces make any write by the
    // disabled routines show up, even one that stores zero.
    std::int32_t proatm = -3;
    pb_directnocut(off, s.topology(), proatm, s.q, s.x, f, el, vdw);
    EXPECT_EQ(el, 7.0);
    EXPECT_EQ(vdw, 7.0);
    EXPECT_EQ(proatm, -3);
    EXPECT_EQ(f, std::vector<double>(3 * s.natom, 2.5));
}

TEST(PbDirect, AllPairsEqualABruteForceLoop) {
    struct Case {
        const char* name;
        int nsolute, nions, nwaters;
    } cases[] = {
        {"solute only", 30, 0, 0},
        {"solute and ions", 20, 4, 0},
        {"one water: no water-water terms", 12, 0, 1},
        {"solute, ions and waters", 15, 3, 25},
    };
    for (const auto& c : cases) {
        // The flag outlives a call: from -1 the routine settles it at 0 or 1. Resetting it for
        // each case makes the choice depend on that case's system and not on the one before.
        water_fast_path = -1;
        const System s = System::make(c.nsolute, c.nions, c.nwaters, 5);
        std::vector<double> f(3 * s.natom, 0.0);
        double el = 0, vdw = 0;
        std::int32_t proatm = 0;
        pb_directnocut({}, s.topology(), proatm, s.q, s.x, f, el, vdw);
        EXPECT_EQ(proatm, c.nsolute + c.nions) << c.name;
        // The flag ends at 1 even for the systems without waters, so a 1 does not mean that water
        // pairs were computed.
        EXPECT_EQ(water_fast_path, 1) << c.name;
        const auto take = [&](int i, int j) { return !s.excluded.count({i, j}); };
        expect_matches(brute(s, s.natom, take, [](int, int) { return true; }), el, vdw, f, c.name);
    }
}

TEST(PbDirect, WaterFastPathEqualsTheGenericLoop) {
    const System s = System::make(10, 2, 30, 17);
    const Direct_topology t = s.topology();
    EXPECT_TRUE(water_fast_path_usable(t, s.q));
    std::vector<double> fast(3 * s.natom, 0.0), generic(3 * s.natom, 0.0);
    double el_fast = 0, vdw_fast = 0, el_gen = 0, vdw_gen = 0;
    std::int32_t proatm = 0;
    // Presetting the flag to 1 and then to 0 sends the same system down the two paths, with
    // separate force arrays so that the results can be compared term by term.
    water_fast_path = 1;
    pb_directnocut({}, t, proatm, s.q, s.x, fast, el_fast, vdw_fast);
    water_fast_path = 0;
    pb_directnocut({}, t, proatm, s.q, s.x, generic, el_gen, vdw_gen);
    EXPECT_LT(rel(el_fast, el_gen), 1e-12);
    EXPECT_LT(rel(vdw_fast, vdw_gen), 1e-12);
    double scale = 0, worst = 0;
    for (std::size_t k = 0; k < fast.size(); ++k) {
        scale = std::max(scale, std::abs(generic[k]));
        worst = std::max(worst, std::abs(fast[k] - generic[k]));
    }
    EXPECT_LT(worst, 1e-12 * scale);

    // A water unlike the first, or hydrogens with a Lennard-Jones term, takes the generic loop.
    System odd = s;
    // Changes one hydrogen of the last water only, so a test of the first water or of the oxygens
    // alone would miss it.
    odd.q[odd.natom - 1] *= 1.01;
    EXPECT_FALSE(water_fast_path_usable(odd.topology(), odd.q));
    System lj_h = s;
    // Row 5, column 5 of the index table is pair 15, so this gives hydrogen pairs a repulsive term
    // through cn1[14] while their cn2 stays zero.
    lj_h.cn1[lj_h.ico[4 * 5 + 4] - 1] = 10.0;
    EXPECT_FALSE(water_fast_path_usable(lj_h.topology(), lj_h.q));
    // The generic run above left the flag at 0. Without this reset the check for 0 below would
    // pass even if the routine had made no choice of its own.
    water_fast_path = -1;
    std::fill(generic.begin(), generic.end(), 0.0);
    pb_directnocut({}, odd.topology(), proatm, odd.q, odd.x, generic, el_gen, vdw_gen);
    EXPECT_EQ(water_fast_path, 0);
    const auto take = [&](int i, int j) { return !odd.excluded.count({i, j}); };
    expect_matches(brute(odd, odd.natom, take, [](int, int) { return true; }), el_gen, vdw_gen,
                   generic, "generic loop over unlike waters");
    water_fast_path = -1;
}

TEST(PbDirect, WaterBlockRules) {
    const System s = System::make(8, 0, 6, 23);
    const auto all = [&](int i, int j) { return !s.excluded.count({i, j}); };
    const auto coulomb = [](int, int) { return true; };
    std::vector<double> f(3 * s.natom, 0.0);
    double el = 0, vdw = 0;
    std::int32_t proatm = 0;

    // Non-contiguous waters (no last residue): every atom is solute.
    Direct_topology t = s.topology();
    // The first water residue stays set, so the zero in the last one is what turns off the water
    // block. The count then becomes all 26 atoms, and the energies must not change.
    t.last_water = 0;
    water_fast_path = -1;
    pb_directnocut({}, t, proatm, s.q, s.x, f, el, vdw);
    EXPECT_EQ(proatm, s.natom);
    expect_matches(brute(s, s.natom, all, coulomb), el, vdw, f, "all solute");

    // Cap mode 5: the waters inside are counted from inatm, the flagged atoms take no part.
    std::vector<std::int32_t> out(s.natom, 0);
    // The index starts at 0 here, so k from 20 to 25 flags atoms 21 to 26. This agrees with the
    // inatm of 20 passed below: 20 - 8 = 12 atoms, or four waters inside.
    for (int k = 8 + 3 * 4; k < s.natom; ++k)
        out[k] = 1; // the last two waters
    Direct_context cap;
    cap.cap_mode = 5;
    cap.outflag = out;
    water_fast_path = -1;
    std::fill(f.begin(), f.end(), 0.0);
    Unit_capture log(6);
    pb_directnocut(cap, s.topology(8 + 3 * 4), proatm, s.q, s.x, f, el, vdw);
    EXPECT_EQ(proatm, 8);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that leaves the numbers after the label unchecked.
    EXPECT_EQ(log.text().rfind(" Protein-solvent interactions: ", 0), 0u) << log.text();
    const auto inside = [&](int i, int j) { return all(i, j) && !out[i - 1] && !out[j - 1]; };
    expect_matches(brute(s, s.natom, inside, coulomb), el, vdw, f, "cap mode 5");

    // More solute atoms than inatm stops the run.
    Unit_capture stop_log(6);
    // An inatm of 7 is one below the 8 solute atoms, the smallest violation. The exact text
    // comparison also requires that nothing else is printed before the stop.
    EXPECT_EQ(
        exit_status_of([&] { pb_directnocut(cap, s.topology(7), proatm, s.q, s.x, f, el, vdw); }),
        1);
    EXPECT_EQ(stop_log.text(),
              "PB bomb in pb_directnocut(): proatm must not be larger than inatm here\n");
    // Returns the global flag to undecided so that later tests choose their own path.
    water_fast_path = -1;
}

TEST(PbDirect, DecompositionGetsTheRawPairEnergies) {
    // A static vector can be reached by the callback without a capture. It also keeps its contents
    // between runs of the test, hence the clear.
    static std::vector<std::tuple<int, int, int, double>> calls;
    calls.clear();
    const System s = System::make(4, 0, 1, 29);
    Direct_context c;
    c.idecomp = 1;
    c.decpair = [](int code, int i, int j, double e) { calls.emplace_back(code, i, j, e); };
    Direct_topology t = s.topology();
    t.eneopt = 1;
    std::vector<double> f(3 * s.natom, 0.0);
    double el = 0, vdw = 0;
    std::int32_t proatm = 0;
    water_fast_path = -1;
    pb_directnocut(c, t, proatm, s.q, s.x, f, el, vdw);
    double sum[4] = {};
    for (const auto& [code, i, j, e] : calls) {
        // The code is used as an index into four slots, so the range check has to stop the test
        // before the addition; slot 0 stays unused.
        ASSERT_TRUE(code >= 1 && code <= 3);
        sum[code] += e;
    }
    // Codes 2 and 1 both carry the Coulomb energy, the latter with opposite sign, and code 3 the
    // Lennard-Jones energy. Adding all codes together would cancel the Coulomb part, so each is
    // summed separately.
    EXPECT_LT(rel(sum[2], el), 1e-12);
    EXPECT_LT(rel(-sum[1], el), 1e-12);
    EXPECT_LT(rel(sum[3], vdw), 1e-12);
    water_fast_path = -1;
}

} // namespace
