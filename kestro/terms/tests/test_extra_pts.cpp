// Extra points built in the test: four-site waters, a carbonyl oxygen with two lone pairs and a
// sulfur with two; placement against the geometry of their frames, force transfer against the
// net force, torque and virial it must keep, and the refusals of the set-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/file_io_dat.h"
#include "kestro/terms/extra_pts.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using V3 = std::array<double, 3>;

V3 sub(V3 a, V3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(V3 a, V3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 cross(V3 a, V3 b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// There is no test for zero length: a null vector would give NaN, so the points passed in must be
// distinct.
V3 unit(V3 a) {
    const double n = std::sqrt(dot(a, a));
    return {a[0] / n, a[1] / n, a[2] / n};
}

// A small topology: atom names, bonds with and without hydrogen (type 1: 1.0 A, type 2: the
// extra-point distance), one angle list, one dihedral list, masses and one molecule per group.
struct System {
    std::vector<Word4> names;
    std::vector<std::int32_t> bh1, bh2, bht, ba1, ba2, bat;
    std::vector<std::int32_t> th1, th2, th3, tht, ta1, ta2, ta3, tat;
    std::vector<std::int32_t> ph1, ph2, ph3, ph4, pht, pa1, pa2, pa3, pa4, pat;
    std::int32_t nbonh = 0, nbona = 0, ntheth = 0, ntheta = 0, nphih = 0, nphia = 0;
    std::vector<std::int32_t> apm, numex, natex;
    // Bond types count from 1, so type 3, used for the lone pairs, is the 0.7 at the end of req.
    std::vector<double> mass, massinv, molmass, req{1.0, 0.15, 0.7};
    double tmass = 0, tmassinv = 0;
    std::vector<double> x;
    std::vector<std::int32_t> ix;
    std::vector<double> crd;

    int natom() const { return static_cast<int>(names.size()); }
    // The bond, angle and dihedral lists hold coordinate offsets, not atom numbers: atom 4 is
    // stored as 9.
    static std::int32_t off(int atom) { return 3 * (atom - 1); }
    // Extends names, masses, inverse masses and coordinates together so that they stay in step,
    // and returns the new atom's number, counted from 1. The mass must not be zero because it is
    // inverted here; extra points therefore come in with mass 1 and the set-up has to clear it.
    int add_atom(const char* name, double m, V3 r) {
        names.emplace_back(name);
        mass.push_back(m);
        massinv.push_back(1.0 / m);
        crd.insert(crd.end(), r.begin(), r.end());
        return natom();
    }
    void bond(int a, int b, int type, bool hydrogen) {
        // std::tie yields references, so the pushes below go into the chosen member lists and not
        // into copies.
        auto [p, q, t] = hydrogen ? std::tie(bh1, bh2, bht) : std::tie(ba1, ba2, bat);
        p.push_back(off(a));
        q.push_back(off(b));
        t.push_back(type);
    }
    // The angle type is fixed at 1; the tests use angles for their connectivity alone.
    void angle(int a, int b, int c, bool hydrogen) {
        auto [p, q, r, t] = hydrogen ? std::tie(th1, th2, th3, tht) : std::tie(ta1, ta2, ta3, tat);
        p.push_back(off(a));
        q.push_back(off(b));
        r.push_back(off(c));
        t.push_back(1);
    }
    void dihedral(int a, int b, int c, int d, int type, bool hydrogen) {
        auto [p, q, r, s, t] =
            hydrogen ? std::tie(ph1, ph2, ph3, ph4, pht) : std::tie(pa1, pa2, pa3, pa4, pat);
        p.push_back(off(a));
        q.push_back(off(b));
        r.push_back(off(c));
        s.push_back(off(d));
        t.push_back(type);
    }
    // Four-site water: oxygen, two hydrogens at 0.9572 A and 104.52 degrees, extra point bonded
    // to the oxygen at 0.15 A (bond type 2).
    void water(V3 o, double tilt) {
        // The hydrogens stand at half the H-O-H angle on either side of +z, so the bisector is +z
        // for any tilt; tilt turns the molecular plane about that axis.
        const double half = 0.5 * 104.52 * M_PI / 180.0, r = 0.9572;
        const int O = add_atom("O", 16.0, o);
        const int h1 =
            add_atom("H1", 1.008,
                     {o[0] + r * std::sin(half) * std::cos(tilt),
                      o[1] + r * std::sin(half) * std::sin(tilt), o[2] + r * std::cos(half)});
        const int h2 =
            add_atom("H2", 1.008,
                     {o[0] - r * std::sin(half) * std::cos(tilt),
                      o[1] - r * std::sin(half) * std::sin(tilt), o[2] + r * std::cos(half)});
        // The extra point starts away from its proper place, so the placement has to move it for
        // the test to pass.
        const int ep = add_atom("EP", 1.0, {o[0] + 0.3, o[1] - 0.2, o[2] + 0.1});
        // The order of these bonds matters: O-H1 and O-H2 become entries 1 and 2 of the hydrogen
        // list and the extra point's bond entry 1 of the other list, numbers that the refusal
        // messages quote.
        bond(O, h1, 1, true);
        bond(O, h2, 1, true);
        bond(O, ep, 2, false);
        angle(h1, O, h2, true);
        apm.push_back(4);
    }

    // Sets up the work arrays, runs the set-up; returns the frame tables.
    Frame_tables setup(int numextra) {
        // The frame data is global, so it is cleared first to drop what an earlier test left in
        // it.
        fr_ptr = {};
        fr_ptr.numextra = numextra;
        const int e = numextra;
        // The offsets count from 1 and lay the tables end to end in ix, with e entries per table
        // but 2e for the extra points. For e = 2 they start at 1, 3, 5, 7, 11, 13 and 15, and the
        // 1-4 pairs follow at 17.
        fr_ptr.frtype_off = 1;
        fr_ptr.parent_off = 1 + e;
        fr_ptr.numep_off = 1 + 2 * e;
        fr_ptr.extra_points_off = 1 + 3 * e;
        fr_ptr.frame_atom1_off = 1 + 5 * e;
        fr_ptr.frame_atom2_off = 1 + 6 * e;
        fr_ptr.frame_atom3_off = 1 + 7 * e;
        fr_ptr.nb14_off = 1 + 8 * e;
        // This one points into x, not ix, so it starts at 1 again; it covers six numbers per
        // frame, three for each of two possible extra points.
        fr_ptr.local_coords_off = 1;
        // The counts have to be taken before the padding entry is pushed below, or the padding
        // would count as a bond, angle or dihedral. For the same reason setup() is meant to run
        // once per System.
        nbonh = std::int32_t(bh1.size());
        nbona = std::int32_t(ba1.size());
        ntheth = std::int32_t(th1.size());
        ntheta = std::int32_t(ta1.size());
        nphih = std::int32_t(ph1.size());
        nphia = std::int32_t(pa1.size());
        // The filler -7 is no atom number or frame type, so an entry that the set-up failed to
        // write shows up in the checks. Behind the eight frame tables there is room for 36
        // integers per dihedral for the 1-4 pairs.
        ix.assign(8 * e + 36 * (nphih + nphia) + 1, -7);
        x.assign(6 * e + 1, -7.0);
        numex.assign(natom(), 0);
        natex.assign(4 * natom() * natom() + 2, 0);
        molmass.assign(apm.size(), 0.0);
        for (auto* v : {&bh1, &bh2, &bht, &ba1, &ba2, &bat, &th1, &th2, &th3, &tht, &ta1, &ta2,
                        &ta3, &tat, &ph1, &ph2, &ph3, &ph4, &pht, &pa1, &pa2, &pa3, &pa4, &pat})
            v->push_back(0); // keeps data() valid for empty lists
        // The lists go in by position and many share one type, so two swapped entries would still
        // compile. The set-up changes the counts in this System: the water test sees nbona fall
        // from 2 to 0.
        Extra_pts_lists l{bh1.data(), bh2.data(), bht.data(), ba1.data(), ba2.data(), bat.data(),
                          th1.data(), th2.data(), th3.data(), tht.data(), ta1.data(), ta2.data(),
                          ta3.data(), tat.data(), ph1.data(), ph2.data(), ph3.data(), ph4.data(),
                          pht.data(), pa1.data(), pa2.data(), pa3.data(), pa4.data(), pat.data(),
                          nbonh,      nbona,      ntheth,     ntheta,     nphih,      nphia,
                          0,          0,          0};
        Extra_pts_system s;
        s.natom = natom();
        s.atom_name = names.data();
        s.numex = numex.data();
        s.natex = natex.data();
        s.nnb = 2 * natom() * natom();
        s.nspm = std::int32_t(apm.size());
        s.atoms_per_molecule = apm.data();
        s.molecule_mass = molmass.data();
        // The totals and the per-molecule masses are written back through these pointers, which is
        // how the tests can read them after the call.
        s.tmass = &tmass;
        s.tmassinv = &tmassinv;
        s.mass = mass.data();
        s.massinv = massinv.data();
        s.req = req.data();
        init_extra_pts(l, s, x.data(), ix.data());
        return frame_tables(x.data(), ix.data());
    }
    // Takes an atom number counted from 1: atom 4 reads elements 9 to 11.
    V3 at(int atom) const {
        return {crd[3 * (atom - 1)], crd[3 * (atom - 1) + 1], crd[3 * (atom - 1) + 2]};
    }
};

struct Frames_test : ::testing::Test {
    // The switches are global and some tests change them: one clears frameon itself, and the
    // set-up clears it when there are no extra points. Resetting them here keeps the tests
    // independent of their order.
    void SetUp() override {
        ewald::ewcntrl = {};
        ewald::ewcntrl.frameon = 1;
        ewald::ewcntrl.chngmask = 1;
    }
};

TEST_F(Frames_test, four_site_water_frame_and_placement) {
    System s;
    s.water({0, 0, 0}, 0.0);
    // The second water is shifted and turned, so errors in atom offsets or in orientation are not
    // hidden by a molecule at the origin.
    s.water({3, 1, -2}, 0.7);
    const Frame_tables t = s.setup(2);
    ASSERT_EQ(t.count, 2);
    for (int k = 0; k < 2; ++k) {
        // The waters start at atoms 1 and 5.
        const int o = 1 + 4 * k;
        EXPECT_EQ(t.frtype[k], 1);
        EXPECT_EQ(t.parent[k], o);
        EXPECT_EQ(t.numep[k], 1);
        // Each frame owns two slots for extra points, hence the index 2 * k, even though a water
        // fills just one of them.
        EXPECT_EQ(t.extra_points[2 * k], o + 3);
        EXPECT_EQ(t.frame_atom1[k], o + 1);
        // In a frame of type 1 the middle atom is the parent itself, with its two bonded
        // neighbours on either side.
        EXPECT_EQ(t.frame_atom2[k], o);
        EXPECT_EQ(t.frame_atom3[k], o + 2);
        // The distance is stored with a minus sign, yet the point must land 0.15 towards the
        // hydrogens: the frame's third axis points from the hydrogens to the oxygen.
        EXPECT_DOUBLE_EQ(t.local[6 * k + 2], -0.15);
    }
    do_local_global(t, s.crd.data());
    for (int k = 0; k < 2; ++k) {
        const int o = 1 + 4 * k;
        const V3 O = s.at(o);
        const V3 b = unit(sub(s.at(o + 1), O));
        const V3 c = unit(sub(s.at(o + 2), O));
        // The sum of two unit vectors lies on the bisector of their angle, whatever the bond
        // lengths are.
        const V3 bis = unit({b[0] + c[0], b[1] + c[1], b[2] + c[2]});
        const V3 ep = s.at(o + 3);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(ep[a], O[a] + 0.15 * bis[a], 1e-12) << "water " << k << " axis " << a;
    }
    // Massless extra points, molecule masses without them, the O-EP bond trimmed.
    EXPECT_EQ(s.mass[3], 0.0);
    // The inverse mass must be zero as well: 1 / 0 would be infinite and would spoil whatever is
    // multiplied by it.
    EXPECT_EQ(s.massinv[7], 0.0);
    // The mass of 1 given to the extra point is left out: 16 + 2 * 1.008 = 18.016.
    EXPECT_NEAR(s.molmass[0], 16.0 + 2 * 1.008, 1e-12);
    EXPECT_NEAR(s.tmass, 2 * (16.0 + 2 * 1.008), 1e-12);
    EXPECT_EQ(s.nbona, 0);
    // The four O-H bonds stay, while both bonds to extra points are gone from the other list.
    EXPECT_EQ(s.nbonh, 4);
    // Exclusions: the topology lists none, and its pairs of real atoms stay so; each oxygen and
    // each hydrogen gets the extra point of its water.
    EXPECT_EQ(std::vector<std::int32_t>(s.numex.begin(), s.numex.begin() + 4),
              (std::vector<std::int32_t>{1, 1, 1, 0}));
    EXPECT_EQ(std::vector<std::int32_t>(s.natex.begin(), s.natex.begin() + 3),
              (std::vector<std::int32_t>{4, 4, 4}));
}

TEST_F(Frames_test, lone_pairs_of_carbonyl_and_sulfur) {
    // Carbonyl: C bonded to O and two heavy atoms; O carries two lone pairs 0.7 A away.
    System s;
    const int C = s.add_atom("C", 12.0, {0, 0, 0});
    const int O = s.add_atom("O", 16.0, {0, 0, 1.23});
    const int X = s.add_atom("CA", 12.0, {1.2, 0, -0.7});
    const int Y = s.add_atom("N", 14.0, {-1.2, 0, -0.7});
    const int l1 = s.add_atom("EP", 1.0, {0, 1, 0});
    const int l2 = s.add_atom("EP", 1.0, {0, 1, 1});
    // Sulfur bonded to two carbons with two extra points.
    const int S = s.add_atom("S", 32.0, {5, 0, 0});
    const int c1 = s.add_atom("C1", 12.0, {6.5, 0.5, 0});
    const int c2 = s.add_atom("C2", 12.0, {4.0, 1.3, 0.2});
    const int s1 = s.add_atom("EP", 1.0, {5, 0, 2});
    const int s2 = s.add_atom("EP", 1.0, {5, 1, 2});
    // The last bond names the extra point first, so the set-up must recognise it at either end of
    // a bond.
    for (auto [a, b, type] : std::vector<std::array<int, 3>>{{C, O, 1},
                                                             {C, X, 1},
                                                             {C, Y, 1},
                                                             {O, l1, 3},
                                                             {O, l2, 3},
                                                             {S, c1, 1},
                                                             {S, c2, 1},
                                                             {S, s1, 3},
                                                             {s2, S, 3}})
        s.bond(a, b, type, false);
    s.apm.push_back(s.natom());
    // Four extra points but two frames, since each parent carries two of them.
    const Frame_tables t = s.setup(4);
    ASSERT_EQ(t.count, 2);
    // Type 2 is the case of a parent with a single bonded neighbour. The frame is then centred on
    // that neighbour, the carbon, and its two other neighbours are the outer atoms.
    EXPECT_EQ(t.frtype[0], 2);
    EXPECT_EQ(t.parent[0], O);
    EXPECT_EQ(t.frame_atom1[0], X);
    EXPECT_EQ(t.frame_atom2[0], C);
    EXPECT_EQ(t.frame_atom3[0], Y);
    // The sulfur has two bonded neighbours of its own, so it gets the same type as a water oxygen
    // and is the middle atom of its frame.
    EXPECT_EQ(t.frtype[1], 1);
    EXPECT_EQ(t.frame_atom2[1], S);
    do_local_global(t, s.crd.data());
    const V3 axis = unit(sub(s.at(O), s.at(C)));
    for (int lp : {l1, l2}) {
        const V3 d = sub(s.at(lp), s.at(O));
        EXPECT_NEAR(std::sqrt(dot(d, d)), 0.7, 1e-12);
        // C, O, CA and N all have y = 0, so the molecular plane is y = 0, and a lone pair in that
        // plane has no y component.
        EXPECT_NEAR(d[1], 0.0, 1e-12) << "lone pair " << lp << " leaves the molecular plane";
        // The cosine against the C-to-O axis is 0.5, which is 60 degrees.
        EXPECT_NEAR(dot(unit(d), axis), 0.5, 1e-12) << "lone pair " << lp << " not at 60 degrees";
    }
    const V3 normal = unit(cross(sub(s.at(c1), s.at(S)), sub(s.at(c2), s.at(S))));
    for (int ep : {s1, s2}) {
        const V3 d = sub(s.at(ep), s.at(S));
        // Two points on a parent of type 1 stand perpendicular to the plane of its bonds. The
        // absolute value accepts either side of the plane.
        EXPECT_NEAR(std::abs(dot(unit(d), normal)), 1.0, 1e-12) << "sulfur point " << ep;
        EXPECT_NEAR(std::sqrt(dot(d, d)), 0.7, 1e-12);
    }
}

// Net force, torque about the origin and sum of f (x) r of a force set.
struct Moments {
    V3 force{}, torque{};
    std::array<double, 9> w{};
};
Moments moments(const std::vector<double>& crd, const std::vector<double>& f) {
    Moments m;
    // Every atom counts, extra points included, so sums taken before and after a transfer can be
    // compared directly.
    for (std::size_t i = 0; i < crd.size() / 3; ++i) {
        const V3 r{crd[3 * i], crd[3 * i + 1], crd[3 * i + 2]};
        const V3 g{f[3 * i], f[3 * i + 1], f[3 * i + 2]};
        const V3 t = cross(r, g);
        for (int a = 0; a < 3; ++a) {
            m.force[a] += g[a];
            m.torque[a] += t[a];
            // The first index is the force and runs fastest: w[3] is the sum of f_x * r_y.
            for (int b = 0; b < 3; ++b)
                m.w[a + 3 * b] += g[a] * r[b];
        }
    }
    return m;
}

TEST_F(Frames_test, force_transfer_keeps_net_force_torque_and_gives_the_virial_change) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the builders below capture nothing.
        void (*build)(System&);
        int numextra;
    };
    const Case cases[] = {
        {"four-site waters",
         [](System& s) {
             s.water({0, 0, 0}, 0.0);
             s.water({2, -1, 1}, 1.1);
         },
         2},
        {"carbonyl lone pairs",
         [](System& s) {
             const int C = s.add_atom("C", 12.0, {0, 0, 0});
             // The atoms are moved slightly off a common plane and off symmetry, so an error that
             // cancels in an ideal carbonyl can still show.
             const int O = s.add_atom("O", 16.0, {0.1, -0.2, 1.23});
             const int X = s.add_atom("CA", 12.0, {1.2, 0.3, -0.7});
             const int Y = s.add_atom("N", 14.0, {-1.1, -0.2, -0.8});
             const int a = s.add_atom("EP", 1.0, {0, 1, 0});
             const int b = s.add_atom("EP", 1.0, {0, 1, 1});
             for (auto [p, q] : std::vector<std::array<int, 2>>{{C, O}, {C, X}, {C, Y}})
                 s.bond(p, q, 1, false);
             s.bond(O, a, 3, false);
             s.bond(b, O, 3, false);
             s.apm.push_back(6);
         },
         2},
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3, 3);
    for (const Case& c : cases) {
        System s;
        c.build(s);
        const Frame_tables t = s.setup(c.numextra);
        // Placing the points comes before anything is measured, so that the lever arms are those
        // of the placed points and not of the arbitrary starting positions.
        do_local_global(t, s.crd.data());
        std::vector<double> f(s.crd.size());
        // The real atoms get random forces too, so the transfer has to add its share to them;
        // overwriting them would change the net force.
        for (double& v : f)
            v = u(rng);
        const Moments before = moments(s.crd, f);
        // Starting from zero leaves just the transfer's own contribution in vir.
        std::array<double, 9> vir{};
        do_orient_frc(t, s.crd.data(), f.data(), vir.data());
        const Moments after = moments(s.crd, f);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(after.force[a], before.force[a], 1e-12) << c.name;
            EXPECT_NEAR(after.torque[a], before.torque[a], 1e-11) << c.name;
        }
        // The expected sign is the sum before minus the sum after. Because the net force is kept,
        // this difference does not depend on the choice of origin.
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(vir[k], before.w[k] - after.w[k], 1e-11) << c.name << " virial " << k;
        // The force on an extra point must be exactly zero afterwards, or it would be counted a
        // second time on top of what its frame atoms received. The loop stops at numep, since a
        // second slot need not hold an atom.
        for (int k = 0; k < t.count; ++k)
            for (int e = 0; e < t.numep[k]; ++e)
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(f[3 * (t.extra_points[2 * k + e] - 1) + a], 0.0) << c.name;
    }
}

TEST_F(Frames_test, pure_torque_about_the_normal_gives_no_net_force) {
    System s;
    s.water({0, 0, 0}, 0.3);
    const Frame_tables t = s.setup(1);
    do_local_global(t, s.crd.data());
    // A force on the extra point perpendicular to its arm and in the water plane, with the
    // opposite force on the oxygen: a pure torque about the plane normal.
    const V3 n = unit(cross(sub(s.at(2), s.at(1)), sub(s.at(3), s.at(1))));
    const V3 arm = sub(s.at(4), s.at(1));
    // The cross product of the plane normal and the arm lies in the plane and is perpendicular to
    // the arm. A force of 2 on an arm of 0.15 gives a torque of 0.3 along n.
    const V3 g = unit(cross(n, arm));
    std::vector<double> f(s.crd.size(), 0.0);
    for (int a = 0; a < 3; ++a) {
        // Elements 9 to 11 belong to atom 4, the extra point, and 0 to 2 to the oxygen. The two
        // forces cancel, so anything left in the net force afterwards comes from the transfer.
        f[9 + a] = 2.0 * g[a];
        f[a] = -2.0 * g[a];
    }
    const Moments before = moments(s.crd, f);
    std::array<double, 9> vir{};
    do_orient_frc(t, s.crd.data(), f.data(), vir.data());
    const Moments after = moments(s.crd, f);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(after.force[a], 0.0, 1e-13);
        EXPECT_NEAR(after.torque[a], before.torque[a], 1e-13);
    }
}

TEST_F(Frames_test, switches_off_leave_arrays_untouched) {
    System s;
    s.water({0, 0, 0}, 0.0);
    // The set-up runs with frames on, so the tables are valid when the switch is cleared below and
    // the switch alone has to hold the calls back.
    s.setup(1);
    ewald::ewcntrl.frameon = 0;
    // The set-up gets no coordinates, so the extra point is still out of place here, and a
    // placement that ignored the switch would change crd.
    std::vector<double> crd = s.crd, f(crd.size(), 1.0);
    std::array<double, 9> vir;
    vir.fill(4.0);
    // These entry points look at the switch, unlike the do_ functions that the other tests call
    // directly with the tables.
    local_to_global(crd.data(), s.x.data(), s.ix.data());
    orient_frc(crd.data(), f.data(), vir.data(), s.ix.data());
    zero_extra_pnts_vec(f.data(), s.ix.data());
    EXPECT_EQ(crd, s.crd);
    EXPECT_EQ(f, std::vector<double>(crd.size(), 1.0));
    EXPECT_EQ(vir[0], 4.0);
    ewald::ewcntrl.frameon = 1;
    zero_extra_pnts_vec(f.data(), s.ix.data());
    // Element 9 is the first component of atom 4, the extra point, and element 8 the last of atom
    // 3, a hydrogen: clearing must begin exactly at the extra point.
    EXPECT_EQ(f[9], 0.0);
    EXPECT_EQ(f[8], 1.0);
}

TEST_F(Frames_test, no_extra_points_turns_frames_off_and_keeps_everything) {
    System s;
    const int a = s.add_atom("C1", 12, {0, 0, 0});
    const int b = s.add_atom("C2", 12, {1.5, 0, 0});
    const int c = s.add_atom("C3", 12, {2, 1.4, 0});
    const int d = s.add_atom("C4", 12, {3.5, 1.4, 0.3});
    s.bond(a, b, 1, false);
    s.bond(b, c, 1, false);
    s.bond(c, d, 1, false);
    s.angle(a, b, c, false);
    s.angle(b, c, d, false);
    s.dihedral(a, b, c, d, 1, false);
    s.apm.push_back(4);
    s.setup(0);
    // SetUp had switched frames on, so this zero was written by the set-up.
    EXPECT_EQ(ewald::ewcntrl.frameon, 0);
    EXPECT_EQ(fr_ptr.number_of_frames, 0);
    EXPECT_EQ(s.mass[0], 12.0);
    EXPECT_EQ(s.nbona, 3);
    // The one dihedral 1-2-3-4 gives one 1-4 pair. This list is built even when there are no extra
    // points.
    ASSERT_EQ(fr_ptr.number_nb14, 1);
    // With no extra points the pair list starts at offset 1, the first element of ix. The pair is
    // kept as atom numbers 1 and 4, not as coordinate offsets.
    EXPECT_EQ(s.ix[fr_ptr.nb14_off - 1], 1);
    EXPECT_EQ(s.ix[fr_ptr.nb14_off], 4);
}

std::string refusal(System& s, int numextra) {
    // The guard turns the program's fatal exit into an exception, so it has to be alive before the
    // set-up runs.
    Mexit_guard guard;
    testing::internal::CaptureStdout();
    try {
        s.setup(numextra);
    } catch (const Fatal_exit& e) {
        EXPECT_EQ(e.status, 1);
    }
    // Output may still sit in the units' buffers, so it is flushed before the capture ends;
    // otherwise the message could be missing from the result.
    units::flush_all();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Frames_test, refused_set_ups) {
    {
        System s;
        // The water has one extra point while the count passed below says two.
        s.water({0, 0, 0}, 0.0);
        EXPECT_NE(refusal(s, 2).find("Error in numextra_test"), std::string::npos);
    }
    {
        // Three extra points on one oxygen do not fit its frame.
        System s;
        // With the water's own extra point, atom 4, the two added below make three on atom 1, but
        // a frame has two slots.
        s.water({0, 0, 0}, 0.0);
        s.add_atom("EP", 1, {1, 1, 1});
        s.add_atom("EP", 1, {1, 2, 1});
        s.bond(1, 5, 2, false);
        s.bond(1, 6, 2, false);
        EXPECT_NE(refusal(s, 3).find("EXTRA_PTS: unexpected numep value:"), std::string::npos);
    }
    {
        // Six heavy neighbours are more than the neighbour tables hold.
        System s;
        const int c = s.add_atom("C", 12, {0, 0, 0});
        // All six bonds start at atom 1, so its list of heavy neighbours is the one that
        // overflows.
        for (int k = 0; k < 6; ++k)
            s.bond(c, s.add_atom("X", 12, {double(k), 1, 0}), 1, false);
        s.apm.push_back(7);
        EXPECT_NE(refusal(s, 0).find("EXTRA_PTS: atom 1 has more than 5 neighbours of one kind"),
                  std::string::npos);
    }
    // A bond given twice names both entries rather than a neighbour count.
    struct Repeat {
        // The fields a and b are the ends of the repeated bond. It is added as b, a, and the
        // messages name the atoms in that order.
        const char* name;
        int a, b;
        bool hydrogen;
        const char* message;
    };
    const Repeat repeats[] = {
        {"an O-H bond twice in one list", 1, 2, true,
         "EXTRA_PTS: topology file 'tip4p.top' gives the bond of atoms 2 (H1) and 1 (O) twice: "
         "BONDS_INC_HYDROGEN bond 1 and BONDS_INC_HYDROGEN bond 3\n"},
        {"an O-H bond in both lists", 2, 1, false,
         "EXTRA_PTS: topology file 'tip4p.top' gives the bond of atoms 1 (O) and 2 (H1) twice: "
         "BONDS_WITHOUT_HYDROGEN bond 2 and BONDS_INC_HYDROGEN bond 1\n"},
        {"the extra point's bond twice", 1, 4, false,
         "EXTRA_PTS: topology file 'tip4p.top' gives the bond of atoms 4 (EP) and 1 (O) twice: "
         "BONDS_WITHOUT_HYDROGEN bond 1 and BONDS_WITHOUT_HYDROGEN bond 2\n"},
    };
    // The messages quote the topology file's name from this global, so it is set before the cases
    // run and cleared after the last one.
    file_io_dat::parm = "tip4p.top";
    for (const Repeat& r : repeats) {
        SCOPED_TRACE(r.name);
        System s;
        s.water({0, 0, 0}, 0.0);
        // The repeated bond to the extra point, atoms 1 and 4, keeps type 2 like the original, and
        // the others keep type 1, so the repetition is the sole difference. It is appended last:
        // entry 3 of the hydrogen list or entry 2 of the other.
        s.bond(r.b, r.a, r.a == 1 && r.b == 4 ? 2 : 1, r.hydrogen);
        EXPECT_EQ(refusal(s, 1), r.message);
    }
    {
        // An oxygen with an extra point and three bonded atoms has no frame.
        System s;
        s.water({0, 0, 0}, 0.0);
        const int c = s.add_atom("C", 12, {0, 0, -1.4});
        // The oxygen now has three real neighbours. The carbon comes from the list without
        // hydrogen and is named ahead of the hydrogens in the message.
        s.bond(1, c, 1, false);
        // The carbon joins the water's molecule, so the molecule sizes still add up to the number
        // of atoms.
        s.apm.back() = 5;
        EXPECT_EQ(refusal(s, 1),
                  "EXTRA_PTS: too many nghbrs!! Atom 1 (O) of topology file 'tip4p.top' carries 1 "
                  "extra point(s) and is bonded to 3 atoms (5 (C), 2 (H1), 3 (H2))\n"
                  "           an extra point's frame is built from at most 2 bonded atoms\n");
    }
    file_io_dat::parm = "";
}

TEST(Extra_pts, degree_count_drops_three_per_extra_point) {
    fr_ptr = {};
    // The number of extra points is the one field set here: 100 - 3 * 4 = 88.
    fr_ptr.numextra = 4;
    double ndf = 100;
    fix_degree_count(ndf);
    EXPECT_EQ(ndf, 88);
}

} // namespace
