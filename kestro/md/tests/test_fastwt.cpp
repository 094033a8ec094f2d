// Rigid three-point waters: which residues qualify, the shared parameters, and the analytic
// position and velocity steps on perturbed water clusters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/memory.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/input/tests/topology_setup.h"
#include "kestro/md/fastwt.h"
#include "kestro/md/shake.h"
#include "lib/tests/unit_capture.h"

namespace {

using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;
using kestro::Word4;
namespace fw = kestro::fastwt;
namespace ro = kestro::run_options;

constexpr double r_oh = 0.9572;
constexpr double r_hh = 1.5139; // 104.52 degrees
constexpr double pi = 3.141592653589793;
// In radians. The angle and the two O-H lengths give 2 * 0.9572 * sin(52.26 degrees), about
// 1.5139, so a water closed by its angle has the shape of one closed by r_hh up to the rounding of
// that constant.
constexpr double hoh = 104.52 * pi / 180.0;

// Residues, atom names, bonds (types: 1 = O-H, 2 = H-H, 3 = other) and angles (type 1).
struct Topology {
    // Builds the arrays as the topology holds them. Atoms and residues count from 1: ptr starts at
    // 1, holds the first atom of each residue and ends one past the last atom, so ptr {1, 4, 7} is
    // two residues of three atoms.
    std::vector<Word4> names, labels;
    Ivec ptr{1}, ib, jb, type, belly, qm;
    Ivec it, jt, kt, atype;
    Vec winv;
    int natom() const { return ptr.back() - 1; }
    int nres() const { return static_cast<int>(labels.size()); }
    void residue(const char* label, std::initializer_list<const char*> atoms) {
        labels.emplace_back(label);
        for (const char* a : atoms) {
            names.emplace_back(a);
            // The inverse mass goes by the first letter of the name: 16 for O, 1.008 for H, 22.99
            // for everything else. All atoms start as moving and outside the QM region; cases
            // change belly or qm afterwards.
            winv.push_back(a[0] == 'O' ? 1 / 16.0 : (a[0] == 'H' ? 1 / 1.008 : 1 / 22.99));
            belly.push_back(1);
            qm.push_back(0);
        }
        ptr.push_back(ptr.back() + static_cast<int>(atoms.size()));
    }
    // Water with the oxygen at position p (1..3), `bonds` of its three bonds and, when asked,
    // its H1-O-H2 angle.
    void water(int p = 1, int bonds = 3, bool with_angle = false) {
        // Has to be read before residue() runs, which moves the end of ptr on. Until then the last
        // entry is the number of the first atom to be added.
        const int a = ptr.back();
        if (p == 1)
            residue("WAT", {"O", "H1", "H2"});
        if (p == 2)
            residue("WAT", {"H1", "O", "H2"});
        if (p == 3)
            residue("WAT", {"H1", "H2", "O"});
        // H1 is the first hydrogen in atom order. For p = 2 and a = 4 this gives o = 5, h1 = 4, h2
        // = 6; for p = 3 it gives o = 6, h1 = 4, h2 = 5.
        const int o = a + p - 1, h1 = a + (p == 1 ? 1 : 0), h2 = a + (p == 3 ? 1 : 2);
        // The first O-H bond is written oxygen first and the second hydrogen first, so the code
        // under test has to accept both orders.
        bond(o, h1, 1);
        if (bonds > 1)
            bond(h2, o, 1);
        if (bonds > 2)
            bond(h1, h2, 2);
        if (with_angle)
            angle(h1, o, h2);
    }
    // The middle atom j is the apex. Atoms are stored as offsets into the coordinate array, 3 (i -
    // 1), so atom 5 becomes 12.
    void angle(int i, int j, int k) {
        it.push_back(3 * (i - 1));
        jt.push_back(3 * (j - 1));
        kt.push_back(3 * (k - 1));
        atype.push_back(1);
    }
    void bond(int i, int j, int t) {
        ib.push_back(3 * (i - 1));
        jb.push_back(3 * (j - 1));
        type.push_back(t);
    }
};

// The odd starting values tell an output that was set to 0 from one that was never written: -7
// left in the ion range, or -1 in opos, means fastwat did not touch it.
struct Water_setup {
    Ivec rigid_bond, rigid_residue;
    std::int32_t first = -1, last = -1, first_ion = -7, last_ion = -7, opos = -1;
    int nwater = -1;
};

Water_setup run_fastwat(const Topology& t, int jfastw = 0, int ibelly = 0, bool with_qm = false) {
    Water_setup s;
    // Sized to the bonds and residues and filled with -1, so an entry that fastwat skips fails the
    // comparison with 0 or 1.
    s.rigid_bond.assign(t.ib.size(), -1);
    s.rigid_residue.assign(t.nres(), -1);
    const std::array<Word4, 2> h = {Word4("H1"), Word4("H2")};
    // All bonds and all angles go in as the first of their two groups, with 0 for the second. The
    // QM array is passed only on request; null stands for a run without a QM region.
    fw::fastwat(t.names.data(), t.nres(), t.ptr.data(), t.labels.data(),
                static_cast<int>(t.ib.size()), 0, t.ib.data(), t.jb.data(), ibelly, t.belly.data(),
                Word4("WAT"), Word4("O"), h, jfastw, s.rigid_bond.data(), s.rigid_residue.data(),
                s.first, s.last, s.first_ion, s.last_ion, s.opos, 6, t.natom(),
                with_qm ? t.qm.data() : nullptr, static_cast<int>(t.it.size()), 0, t.it.data(),
                t.jt.data(), t.kt.data());
    // The water count lives in a module global that the next call overwrites, so it is copied at
    // once.
    s.nwater = fw::fastw.nwater;
    return s;
}

TEST(Fastwat, FindsTheRigidWaters) {
    struct Case {
        std::string name;
        Topology top;
        int jfastw = 0, ibelly = 0;
        bool qm = false;
        Ivec rigid_residue;
        int first = 0, last = 0, first_ion = 0, last_ion = 0, opos = 0;
    };
    std::vector<Case> cases;
    {
        Case c;
        c.name = "ions then a water block";
        c.top.residue("ALA", {"N", "CA", "C"});
        c.top.bond(1, 2, 3);
        c.top.bond(2, 3, 3);
        c.top.residue("Na+", {"Na+"});
        c.top.residue("Cl-", {"Cl-"});
        for (int w = 0; w < 3; ++w)
            c.top.water();
        // Residues 4 to 6 form one unbroken run of waters, and the two one-atom residues just
        // before it are reported as the ion range 2 to 3.
        c.rigid_residue = {0, 0, 0, 1, 1, 1};
        c.first = 4, c.last = 6, c.first_ion = 2, c.last_ion = 3, c.opos = 1;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "first atom is a water oxygen, oxygen in the middle";
        c.top.water(2);
        c.top.water(2);
        c.rigid_residue = {1, 1};
        // Nothing comes before the first water, so the ion range is set to 0, 0 and not left
        // alone.
        c.first = 1, c.last = 2, c.first_ion = 0, c.last_ion = 0, c.opos = 2;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "waters interleaved with another residue";
        c.top.water(3);
        c.top.residue("ALA", {"N", "CA", "C"});
        c.top.water(3);
        c.rigid_residue = {1, 0, 1};
        // Both waters are rigid, but ALA lies between them. A last of 0 says there is no single
        // block, and the ion range is then not written at all.
        c.first = 1, c.last = 0, c.first_ion = -7, c.last_ion = -7, c.opos = 3;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "two oxygen names: not a water";
        c.top.water();
        c.top.residue("WAT", {"O", "O", "H2"});
        c.top.bond(4, 5, 1), c.top.bond(4, 6, 1), c.top.bond(5, 6, 2);
        c.rigid_residue = {1, 0};
        // The second residue carries the right label and three bonds and still fails on its atom
        // names. The block closes at residue 1, since a residue that is not a water may follow it.
        c.first = 1, c.last = 1, c.first_ion = 0, c.last_ion = 0, c.opos = 1;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "frozen atom in a belly run";
        c.top.water();
        c.top.water();
        // Index 4 is atom 5, the H1 of the second water. One frozen atom takes the whole water
        // out, but only because ibelly is 1.
        c.top.belly[4] = 0;
        c.ibelly = 1;
        c.rigid_residue = {1, 0};
        c.first = 1, c.last = 1, c.first_ion = 0, c.last_ion = 0, c.opos = 1;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "QM atom";
        c.top.water();
        c.top.water();
        c.top.qm[0] = 1;
        c.qm = true;
        // The QM atom belongs to residue 1, so the block begins at residue 2. Residue 1 has three
        // atoms and does not count as an ion, hence an ion range of 0, 0.
        c.rigid_residue = {0, 1};
        c.first = 2, c.last = 2, c.first_ion = 0, c.last_ion = 0, c.opos = 1;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "a four-atom residue named WAT";
        c.top.water();
        c.top.residue("WAT", {"O", "H1", "H2", "EPW"});
        c.top.bond(4, 5, 1), c.top.bond(4, 6, 1), c.top.bond(5, 6, 2);
        // The fourth atom does not stop the residue from being rigid, but last is 0: these
        // residues cannot be walked as one block of three atoms per water.
        c.rigid_residue = {1, 1};
        c.first = 1, c.last = 0, c.first_ion = -7, c.last_ion = -7, c.opos = 1;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "jfastw 4";
        c.top.water();
        c.jfastw = 4;
        c.rigid_residue = {0};
        // With jfastw 4 no water is treated as rigid. first and last are cleared, while the ion
        // range and opos keep their starting values.
        c.first = 0, c.last = 0, c.first_ion = -7, c.last_ion = -7, c.opos = -1;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const Water_setup s = run_fastwat(c.top, c.jfastw, c.ibelly, c.qm);
        EXPECT_EQ(s.rigid_residue, c.rigid_residue) << c.name;
        EXPECT_EQ(s.first, c.first) << c.name;
        EXPECT_EQ(s.last, c.last) << c.name;
        EXPECT_EQ(s.first_ion, c.first_ion) << c.name;
        EXPECT_EQ(s.last_ion, c.last_ion) << c.name;
        EXPECT_EQ(s.opos, c.opos) << c.name;
        int count = 0;
        for (int r : s.rigid_residue)
            count += r;
        EXPECT_EQ(s.nwater, count) << c.name;
        // Exactly the bonds inside rigid waters are marked.
        for (std::size_t b = 0; b < c.top.ib.size(); ++b) {
            // Turns the offset back into an atom number, then walks ptr to the residue holding it.
            // With ptr {1, 4, 7} and offset 12 the atom is 5, and the walk stops at index 1, the
            // second residue.
            const int atom = c.top.ib[b] / 3 + 1;
            int res = 0;
            while (c.top.ptr[res + 1] <= atom)
                ++res;
            EXPECT_EQ(s.rigid_bond[b], s.rigid_residue[res]) << c.name << ", bond " << b + 1;
        }
    }
}

// In all four cases residue 1 is accepted and residue 2 fails with two bonds, so one message fits
// them all. An angle can stand in for the H-H bond only when both O-H bonds are there and its apex
// is the oxygen of that same water.
TEST(Fastwat, WaterNotClosedByBondsOrAngleStopsTheRun) {
    struct Case {
        std::string name;
        Topology top;
    };
    std::vector<Case> cases(4);
    cases[0].name = "two O-H bonds, no angle";
    cases[0].top.water();
    cases[0].top.water(1, 2);
    cases[1].name = "two O-H bonds, the angle's apex on a hydrogen";
    cases[1].top.water();
    cases[1].top.water(1, 2);
    // Atoms 4, 5, 6 are O, H1, H2 of the second water, so this angle is centred on H1.
    cases[1].top.angle(4, 5, 6);
    cases[2].name = "O-H1 and H1-H2 bonds with the angle";
    cases[2].top.water();
    // One O-H bond and the proper angle, plus the H-H bond added next: two bonds in number, but
    // O-H2 is not among them.
    cases[2].top.water(1, 1, true);
    cases[2].top.bond(5, 6, 2);
    cases[3].name = "two O-H bonds, the angle only in another water";
    cases[3].top.water(1, 2, true);
    cases[3].top.water(1, 2);
    for (const Case& c : cases) {
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { run_fastwat(c.top); }), 1) << c.name;
        EXPECT_EQ(log.text(), " Error: A residue defined as a \"fast 3-point water\"\n"
                              "        is not defined by a triangle of three bonds.\n"
                              "        Residue        2 contains        2 bonds.\n")
            << c.name;
    }
}

TEST(Fastwat, TwoBondsAndTheAngleMakeARigidWater) {
    Topology t;
    t.residue("Na+", {"Na+"});
    for (int p : {2, 2, 2})
        t.water(p, 2, true);
    t.water(2); // a triangle of bonds still works beside them
    kestro::testing::Unit_capture log(6);
    Water_setup s;
    // exit_status_of gives -1 when the call returns without stopping the run, and the exit code
    // otherwise.
    ASSERT_EQ(kestro::testing::exit_status_of([&] { s = run_fastwat(t); }), -1) << log.text();
    EXPECT_EQ(s.rigid_residue, (Ivec{0, 1, 1, 1, 1}));
    // The six bonds of the angle-closed waters and the three of the last one are marked alike.
    EXPECT_EQ(s.rigid_bond, Ivec(t.ib.size(), 1));
    EXPECT_EQ(s.nwater, 4);
    EXPECT_EQ(s.first, 2);
    EXPECT_EQ(s.last, 5);
    EXPECT_EQ(s.opos, 2);
    EXPECT_EQ(s.first_ion, 1);
    EXPECT_EQ(s.last_ion, 1);
    EXPECT_EQ(log.text(), "");
}

// req is indexed by bond type less one: O-H, H-H, other. The angles have a single type, so the
// address of teq serves as a table of one entry, in radians.
fw::Settle_parameters run_getwds(const Topology& t, const Vec& req, int imin = 0, int ntmin = 0,
                                 double teq = hoh) {
    fw::Settle_parameters p;
    const std::array<Word4, 2> h = {Word4("H1"), Word4("H2")};
    fw::getwds(t.names.data(), t.nres(), t.ptr.data(), t.labels.data(),
               static_cast<int>(t.ib.size()), 0, 0, t.ib.data(), t.jb.data(), Word4("WAT"),
               Word4("O"), h, 0, t.type.data(), req.data(), t.winv.data(), p, 0, t.belly.data(), 6,
               imin, ntmin, 0, static_cast<int>(t.it.size()), t.it.data(), t.jt.data(), t.kt.data(),
               t.atype.data(), &teq);
    return p;
}

TEST(Getwds, CanonicalFrameReproducesTheWater) {
    Topology t;
    t.residue("ALA", {"N", "CA", "C"});
    t.water(2);
    const Vec req = {r_oh, r_hh, 1.5};
    // Minimisation with imin 1 and ntmin 3 replaces all masses by 1. The lengths must come out the
    // same either way, while ra and rb move with the masses.
    for (bool unit_masses : {false, true}) {
        const auto p = run_getwds(t, req, unit_masses ? 1 : 0, unit_masses ? 3 : 0);
        const double mo = unit_masses ? 1.0 : 16.0, mh = unit_masses ? 1.0 : 1.008;
        EXPECT_NEAR(p.mass_o, mo, 1e-12);
        EXPECT_NEAR(p.mass_h, mh, 1e-12);
        EXPECT_NEAR(p.inv_total_mass, 1 / (mo + 2 * mh), 1e-15);
        // A at (0, ra), B at (-rc, -rb), C at (rc, -rb): the water's lengths, centre at origin.
        EXPECT_NEAR(std::hypot(p.rc, p.ra + p.rb), r_oh, 1e-12);
        EXPECT_NEAR(2 * p.rc, r_hh, 1e-15);
        EXPECT_NEAR(p.r_hh_sq, r_hh * r_hh, 1e-15);
        // The origin is the centre of mass: the oxygen at height ra balances the two hydrogens at
        // -rb.
        EXPECT_NEAR(mo * p.ra - 2 * mh * p.rb, 0.0, 1e-12);
        EXPECT_NEAR(p.inv_ra * p.ra, 1.0, 1e-15);
    }
    fw::Settle_parameters q = run_getwds(t, req);
    // H-H 1.6 and O-H 1.0 make a 3-4-5 triangle: rc is 0.8 and the height ra + rb is 0.6, so the
    // hypotenuse is 1.
    fw::b4setl(1.6, 1.0, q);
    EXPECT_NEAR(std::hypot(q.rc, q.ra + q.rb), 1.0, 1e-12);
    EXPECT_NEAR(q.rc, 0.8, 1e-15);
}

TEST(Getwds, HydrogenDistanceFromTheAngleWithoutAnHHBond) {
    Topology t;
    t.residue("ALA", {"N", "CA", "C"});
    t.water(3, 2, true);
    // The 5.0 for type 2 is a trap: no bond of this topology has that type, so the length has to
    // come from the angle, about 1.5139, and not from the table.
    const auto p = run_getwds(t, {r_oh, 5.0, 1.5});
    const double expected = 2 * r_oh * std::sin(hoh / 2);
    EXPECT_NEAR(p.r_hh, expected, 1e-12);
    EXPECT_NEAR(2 * p.rc, expected, 1e-12);
    EXPECT_NEAR(p.r_hh_sq, expected * expected, 1e-12);
    EXPECT_NEAR(std::hypot(p.rc, p.ra + p.rb), r_oh, 1e-12);
    EXPECT_NEAR(16.0 * p.ra - 2 * 1.008 * p.rb, 0.0, 1e-12);

    // An H-H bond, when there is one, decides over the angle.
    Topology u;
    u.water(1, 3, true);
    // The angle of 1 radian would give about 0.918, so a result of 1.6 can only come from the
    // bond.
    EXPECT_NEAR(run_getwds(u, {r_oh, 1.6}, 0, 0, 1.0).r_hh, 1.6, 1e-15);
}

// Each stop names the water, the topology and the parameter that keeps it from being rigid.
TEST(Getwds, MissingOrInconsistentGeometryStopsTheRunNamingIt) {
    struct Case {
        std::string name;
        Topology top;
        Vec req;
        double teq = hoh;
        std::string why;
    };
    std::vector<Case> cases(10);
    cases[0].name = "unequal O-H lengths";
    cases[0].top.water();
    // Gives the second O-H bond the third length, 0.9672, which is 0.01 off the first and a
    // hundred times the permitted difference.
    cases[0].top.type[1] = 3;
    cases[0].req = {r_oh, r_hh, r_oh + 0.01};
    cases[0].why = "its O-H1 and O-H2 lengths 0.9572 and 0.9672 differ by more than 0.0001: the "
                   "rigid water has one O-H length";
    cases[1].name = "two O-H bonds, no angle";
    cases[1].top.water(1, 2);
    cases[1].req = {r_oh};
    cases[1].why = "no bond joins its atoms H1 (atom 2) and H2 (atom 3), and no H1-O-H2 angle "
                   "closes the triangle";
    cases[2].name = "angle apex on a hydrogen";
    cases[2].top.water(1, 2);
    cases[2].top.angle(1, 2, 3);
    cases[2].req = {r_oh};
    cases[2].why = cases[1].why;
    cases[3].name = "straight angle";
    cases[3].top.water(1, 2, true);
    cases[3].req = {r_oh};
    // A straight angle puts the oxygen between the hydrogens at 2 * 0.9572 = 1.9144. The triangle
    // has no height then, and no plane to orient it by.
    cases[3].teq = pi;
    cases[3].why = "no bond joins H1 and H2, and its H1-O-H2 angle is 180 degrees "
                   "(ANGLE_EQUIL_VALUE entry 1), not between 0 and 180";
    // These three share one topology and differ only in the angle, which is given in radians and
    // reported in degrees.
    for (int k : {4, 5, 6}) {
        cases[k].top.water(1, 2, true);
        cases[k].req = {r_oh};
    }
    cases[4].name = "zero angle";
    cases[4].teq = 0.0;
    cases[4].why = "no bond joins H1 and H2, and its H1-O-H2 angle is 0 degrees "
                   "(ANGLE_EQUIL_VALUE entry 1), not between 0 and 180";
    cases[5].name = "a full turn";
    cases[5].teq = 2 * pi;
    cases[5].why = "no bond joins H1 and H2, and its H1-O-H2 angle is 360 degrees "
                   "(ANGLE_EQUIL_VALUE entry 1), not between 0 and 180";
    cases[6].name = "a negative angle";
    // Without the range check the sine would turn this into a negative H-H distance.
    cases[6].teq = -pi / 2;
    cases[6].why = "no bond joins H1 and H2, and its H1-O-H2 angle is -90 degrees "
                   "(ANGLE_EQUIL_VALUE entry 1), not between 0 and 180";
    cases[7].name = "a negative O-H length";
    cases[7].top.water(1, 2, true);
    cases[7].req = {-1.0};
    cases[7].why = "its O-H1 bond has the length -1 (BOND_EQUIL_VALUE entry 1), not above 0";
    cases[8].name = "no O-H2 bond";
    cases[8].top.water(1, 1, true);
    cases[8].req = {r_oh};
    cases[8].why = "no bond joins its atoms O (atom 1) and H2 (atom 3)";
    cases[9].name = "hydrogens too far apart for the O-H lengths";
    cases[9].top.water();
    // The two O-H bonds span at most 1.9144, so hydrogens 2.0 apart cannot both be reached from
    // one oxygen.
    cases[9].req = {r_oh, 2.0};
    cases[9].why = "its H1-H2 length 2 is not shorter than twice its O-H length 0.9572";
    // The message takes the topology name from this global, not from an argument. It is cleared
    // again after the loop so that later tests do not see it.
    kestro::file_io_dat::parm = "four_site.top";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { run_getwds(c.top, c.req, 0, 0, c.teq); }),
                  1);
        EXPECT_EQ(log.text(), " Error: the rigid water WAT (residue 1) of the topology file "
                              "'four_site.top' cannot be held rigid:\n        " +
                                  c.why +
                                  "\n        (jfastw = 4 leaves the waters to the bond "
                                  "constraints)\n");
    }
    kestro::file_io_dat::parm = "";
}

// The shipped solvated systems write each water with two O-H bonds and the H-O-H angle only;
// the default jfastw 0 must make every one of them rigid.
TEST(RigidWater, ShippedSolvatedSystemsSetUp) {
    namespace mm = kestro::memory_module;
    struct System {
        const char* folder;
        double box;
        int nres, nwater, first;
    };
    // The counts fit together as one block up to the last residue: in the first system residues 4
    // to 735 are 732 waters.
    const System systems[] = {{"ala2_water", 28.694, 735, 732, 4},
                              {"water_box_large", 61.0, 7160, 7160, 1}};
    for (const System& sys : systems) {
        SCOPED_TRACE(sys.folder);
        kestro::testing::reset_topology_state();
        kestro::testing::prepare_ewald(sys.box, true);
        const std::string path = std::string(KESTRO_TEST_DATA) + "/" + sys.folder + "/system.top";
        std::int32_t ierr = -1;
        {
            // The inner scope ends this capture before the one below starts, so what loading
            // prints does not get into the log that must stay empty.
            kestro::testing::Unit_capture quiet(6);
            ASSERT_EQ(kestro::testing::exit_status_of(
                          [&] { ierr = kestro::testing::load_topology(path); }),
                      -1);
        }
        ASSERT_EQ(ierr, 0);
        const auto& m = mm::memory;
        ASSERT_EQ(m.nres, sys.nres);
        Water_setup s;
        s.rigid_bond.assign(m.nbonh + m.nbona, -1);
        s.rigid_residue.assign(m.nres, -1);
        fw::Settle_parameters par;
        const std::array<Word4, 2> h = {Word4("H1"), Word4("H2")};
        kestro::testing::Unit_capture log(6);
        // Both setup steps run inside one guarded call, so a stop in either shows as a status
        // other than -1, with its message in the log.
        const int status = kestro::testing::exit_status_of([&] {
            fw::fastwat(mm::atom_name.data(), m.nres, mm::residue_pointer.data(),
                        mm::residue_label.data(), m.nbonh, m.nbona, mm::bonds_inc_hydrogen_1.data(),
                        mm::bonds_inc_hydrogen_2.data(), 0, mm::belly_group.data(), Word4("WAT"),
                        Word4("O"), h, 0, s.rigid_bond.data(), s.rigid_residue.data(), s.first,
                        s.last, s.first_ion, s.last_ion, s.opos, 6, m.natom, nullptr, m.ntheth,
                        m.ntheta, mm::angles_inc_hydrogen_1.data(),
                        mm::angles_inc_hydrogen_2.data(), mm::angles_inc_hydrogen_3.data());
            fw::getwds(mm::atom_name.data(), m.nres, mm::residue_pointer.data(),
                       mm::residue_label.data(), m.nbonh, m.nbona, 0,
                       mm::bonds_inc_hydrogen_1.data(), mm::bonds_inc_hydrogen_2.data(),
                       Word4("WAT"), Word4("O"), h, 0, mm::bonds_inc_hydrogen_type.data(),
                       kestro::parms::req.data(), mm::massinv.data(), par, 0,
                       mm::belly_group.data(), 6, 0, 0, m.ntheth, m.ntheta,
                       mm::angles_inc_hydrogen_1.data(), mm::angles_inc_hydrogen_2.data(),
                       mm::angles_inc_hydrogen_3.data(), mm::angles_inc_hydrogen_type.data(),
                       kestro::parms::teq.data());
        });
        ASSERT_EQ(status, -1) << log.text();
        EXPECT_EQ(log.text(), "");
        EXPECT_EQ(fw::fastw.nwater, sys.nwater);
        EXPECT_EQ(s.first, sys.first);
        EXPECT_EQ(s.last, sys.nres);
        EXPECT_EQ(s.opos, 1);
        int marked = 0;
        for (int b : s.rigid_bond)
            marked += b;
        // Two marked bonds per water means that no bond of the solute was marked and none of the
        // O-H bonds was missed.
        EXPECT_EQ(marked, 2 * sys.nwater);
        // The files give the angle to eight digits.
        EXPECT_NEAR(par.r_hh, 2 * r_oh * std::sin(hoh / 2), 1e-6);
        EXPECT_NEAR(std::hypot(par.rc, par.ra + par.rb), r_oh, 1e-12);
        EXPECT_NEAR(par.mass_o, 15.99943, 1e-9);
        EXPECT_NEAR(par.mass_h, 1.007947, 1e-9);
    }
    kestro::testing::release_topology();
}

// nwater waters at exact geometry (H-H distance hh); oxygen position p within each.
Vec water_positions(int nwater, int p, std::mt19937& rng, double hh = r_hh) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec x;
    // Half the H-O-H angle that gives the wanted H-H distance with two O-H bonds of 0.9572.
    const double half = std::asin(hh / 2 / r_oh);
    for (int w = 0; w < nwater; ++w) {
        // The oxygens sit on a grid 3 A apart, four by four in a layer. Water 21 has indices 1, 1,
        // 1 and lies at (3, 3, 3).
        const double o[3] = {3.0 * (w % 4), 3.0 * (w / 4 % 4), 3.0 * (w / 16)};
        // Random orientation from two random perpendicular unit vectors.
        double e1[3] = {u(rng), u(rng), u(rng)}, e2[3] = {u(rng), u(rng), u(rng)};
        double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        for (double& v : e1)
            v /= n1;
        // Takes the part along e1 out of e2, so that after scaling the two are perpendicular unit
        // vectors; the lengths below are exact only then.
        const double d = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
        for (int k = 0; k < 3; ++k)
            e2[k] -= d * e1[k];
        const double n2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        for (double& v : e2)
            v /= n2;
        double h1[3], h2[3];
        for (int k = 0; k < 3; ++k) {
            // e1 is the bisector of the angle. The hydrogens go to either side of it along e2, so
            // they are 2 * 0.9572 * sin(half) apart, which is hh.
            h1[k] = o[k] + r_oh * (std::cos(half) * e1[k] + std::sin(half) * e2[k]);
            h2[k] = o[k] + r_oh * (std::cos(half) * e1[k] - std::sin(half) * e2[k]);
        }
        const double* order[3];
        // The hydrogens follow the oxygen in cyclic order: for p = 2 h1 takes the third place and
        // h2 the first. Which of them is called first does not matter, as they have the same mass
        // and the same O-H length.
        order[p - 1] = o;
        order[p % 3] = h1;
        order[(p + 1) % 3] = h2;
        for (const double* a : order)
            x.insert(x.end(), a, a + 3);
    }
    return x;
}

// The largest deviation of the three distances over all waters. The places of the atoms follow the
// same cyclic rule as in water_positions, and the two have to be changed together.
double worst_length_error(const Vec& x, int nwater, int p, double hh = r_hh) {
    double w = 0;
    for (int n = 0; n < nwater; ++n) {
        const double* base = &x[9 * n];
        const double* o = base + 3 * (p - 1);
        const double* h1 = base + 3 * (p % 3);
        const double* h2 = base + 3 * ((p + 1) % 3);
        const auto dist = [](const double* a, const double* b) {
            return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) +
                             std::pow(a[2] - b[2], 2));
        };
        w = std::max({w, std::abs(dist(o, h1) - r_oh), std::abs(dist(o, h2) - r_oh),
                      std::abs(dist(h1, h2) - hh)});
    }
    return w;
}

class Settle : public ::testing::Test {
protected:
    void SetUp() override {
        // Run options left by other tests would otherwise reach the kernels, so these tests begin
        // from default records.
        ro::mdi = {};
        ro::mdr = {};
    }
    fw::Settle_parameters params(int p) {
        Topology t;
        t.water(p);
        return run_getwds(t, {r_oh, r_hh});
    }
    // A new fixture is built for each test, so each one starts this generator from the same seed,
    // whichever tests ran before.
    std::mt19937 rng{77};
};

TEST_F(Settle, PositionStepRestoresGeometryAndKeepsEachCentreOfMass) {
    const int nwater = 32;
    for (int p : {1, 2, 3}) {
        const auto par = params(p);
        const Vec xref = water_positions(nwater, p, rng);
        std::uniform_real_distribution<double> u(-0.04, 0.04);
        Vec x = xref;
        for (double& v : x)
            v += u(rng);
        // Makes sure that the displacement really broke the geometry; without this the check after
        // the step could pass on a kernel that does nothing.
        ASSERT_GT(worst_length_error(x, nwater, p), 1e-3);
        Vec mass(3 * nwater);
        for (int a = 0; a < 3 * nwater; ++a)
            mass[a] = (a % 3 == p - 1) ? par.mass_o : par.mass_h;
        // Sums of mass times position, three per water. Dividing by the total mass is not needed,
        // since it is the same before and after.
        Vec com0(3 * nwater, 0.0);
        for (int a = 0; a < 3 * nwater; ++a)
            for (int k = 0; k < 3; ++k)
                com0[3 * (a / 3) + k] += mass[a] * x[3 * a + k];
        // Works in place on x over atoms 1 to 3 * nwater. xref is the undisturbed geometry that
        // the constraint directions are taken from.
        fw::setlep(1, 3 * nwater, xref.data(), x.data(), 3 * nwater, p, par);
        EXPECT_LT(worst_length_error(x, nwater, p), 1e-10) << "oxygen position " << p;
        Vec com1(3 * nwater, 0.0);
        for (int a = 0; a < 3 * nwater; ++a)
            for (int k = 0; k < 3; ++k)
                com1[3 * (a / 3) + k] += mass[a] * x[3 * a + k];
        for (int n = 0; n < 3 * nwater; ++n)
            EXPECT_NEAR(com0[n], com1[n], 1e-10);

        // Exact geometry stays put.
        Vec y = xref;
        // A position equal to its reference already meets all three lengths, so the step must
        // return it to within rounding.
        fw::setlep(1, 3 * nwater, xref.data(), y.data(), 3 * nwater, p, par);
        for (int n = 0; n < 9 * nwater; ++n)
            EXPECT_NEAR(y[n], xref[n], 1e-12) << "oxygen position " << p;
    }
}

TEST_F(Settle, WaterClosedByItsAngleKeepsItsGeometry) {
    const int nwater = 16;
    // The full-precision length, not r_hh: that constant is rounded to four decimals, and its
    // error alone would exceed the 1e-10 tolerance below.
    const double hh = 2 * r_oh * std::sin(hoh / 2);
    for (int p : {1, 3}) {
        Topology t;
        t.water(p, 2, true);
        const auto par = run_getwds(t, {r_oh});
        const Vec xref = water_positions(nwater, p, rng, hh);
        std::uniform_real_distribution<double> u(-0.04, 0.04);
        Vec x = xref;
        for (double& v : x)
            v += u(rng);
        ASSERT_GT(worst_length_error(x, nwater, p, hh), 1e-3);
        fw::setlep(1, 3 * nwater, xref.data(), x.data(), 3 * nwater, p, par);
        EXPECT_LT(worst_length_error(x, nwater, p, hh), 1e-10) << "oxygen position " << p;
    }
}

TEST_F(Settle, PositionStepIsTheConvergedIterativeSolution) {
    // Both solve the same problem (constraint forces along the reference bonds), so a tightly
    // converged SHAKE must land on the analytic answer.
    const int nwater = 8;
    const auto par = params(1);
    const Vec xref = water_positions(nwater, 1, rng);
    std::uniform_real_distribution<double> u(-0.03, 0.03);
    Vec x = xref;
    for (double& v : x)
        v += u(rng);
    // Copied before setlep overwrites x, so both solvers start from the same displaced positions.
    Vec xs = x;
    fw::setlep(1, 3 * nwater, xref.data(), x.data(), 3 * nwater, 1, par);

    Ivec ib, jb, none(3 * nwater, 0), belly(3 * nwater, 1), skip(6 * nwater);
    Vec conp, winv;
    for (int n = 0; n < nwater; ++n) {
        // Each water contributes its three sides as coordinate offsets: O at 9n, H1 at 9n + 3, H2
        // at 9n + 6. The constraint values are squared lengths and have to stay in the same order
        // as the bonds.
        const int o = 9 * n;
        ib.insert(ib.end(), {o, o, o + 3});
        jb.insert(jb.end(), {o + 3, o + 6, o + 6});
        conp.insert(conp.end(), {r_oh * r_oh, r_oh * r_oh, r_hh * r_hh});
        winv.insert(winv.end(), {1 / par.mass_o, 1 / par.mass_h, 1 / par.mass_h});
    }
    ro::mdi.ntc = 2;
    // The iteration has to end far more tightly than the 1e-9 used in the comparison, so that what
    // is left measures the analytic step and not the stopping point.
    ro::mdr.tol = 1e-14;
    // SHAKE keeps state between calls. It is cleared before the run, so nothing old is used, and
    // again afterwards for the tests that follow.
    kestro::shake_reset();
    std::int32_t niter = 0;
    kestro::shake(3 * nwater, 3 * nwater, 0, 0, ib.data(), jb.data(), belly.data(), winv.data(),
                  conp.data(), skip.data(), xref.data(), xs.data(), niter, false, none.data(),
                  none.data(), false);
    kestro::shake_reset();
    for (std::size_t n = 0; n < x.size(); ++n)
        EXPECT_NEAR(xs[n], x[n], 1e-9) << n;
}

TEST_F(Settle, VelocityStepRemovesBondVelocitiesAndKeepsMomentum) {
    const int nwater = 16;
    const int p = 1;
    const auto par = params(p);
    const Vec x = water_positions(nwater, p, rng);
    std::normal_distribution<double> g(0.0, 1.0);
    Vec v(x.size());
    for (double& e : v)
        e = g(rng);
    const Vec v0 = v;
    fw::setlev(1, 3 * nwater, x.data(), v.data(), 3 * nwater, p, par);
    for (int n = 0; n < nwater; ++n) {
        const int o = 3 * n, h1 = o + 1, h2 = o + 2;
        // The speed at which atoms a and b move apart: their relative velocity projected on the
        // unit vector of the bond. A rigid water has 0 along all three sides.
        const auto along = [&](int a, int b) {
            double d[3], s = 0, r = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = x[3 * b + k] - x[3 * a + k];
                r += d[k] * d[k];
            }
            for (int k = 0; k < 3; ++k)
                s += d[k] * (v[3 * b + k] - v[3 * a + k]);
            return s / std::sqrt(r);
        };
        EXPECT_NEAR(along(o, h1), 0.0, 1e-12) << "water " << n;
        EXPECT_NEAR(along(o, h2), 0.0, 1e-12) << "water " << n;
        EXPECT_NEAR(along(h1, h2), 0.0, 1e-12) << "water " << n;
        for (int k = 0; k < 3; ++k) {
            // Internal constraint forces cancel in pairs, so the momentum of a water may not
            // change, component by component.
            const double p0 =
                par.mass_o * v0[3 * o + k] + par.mass_h * (v0[3 * h1 + k] + v0[3 * h2 + k]);
            const double p1 =
                par.mass_o * v[3 * o + k] + par.mass_h * (v[3 * h1 + k] + v[3 * h2 + k]);
            EXPECT_NEAR(p0, p1, 1e-12) << "water " << n;
        }
    }
    // Rigid motion only: a second pass changes nothing.
    const Vec v1 = v;
    // Velocities without a component along the bonds need no correction, so applying the step
    // twice must equal applying it once.
    fw::setlev(1, 3 * nwater, x.data(), v.data(), 3 * nwater, p, par);
    for (std::size_t n = 0; n < v.size(); ++n)
        EXPECT_NEAR(v[n], v1[n], 1e-12);
}

TEST_F(Settle, BlockAndResidueByResiduePathsAgree) {
    // Waters in residues 2..5 (consecutive) and the same waters with a non-water residue in
    // between: quick3 over the records gives the same positions either way.
    const int nwater = 4;
    const auto par = params(1);
    // quick3 does not take the parameters, the oxygen position or the water range as arguments. It
    // reads them from module state, which has to be set before the call.
    fw::store_settle_parameters(par);
    fw::water_oxygen_position() = 1;
    const Vec wref = water_positions(nwater, 1, rng);
    std::uniform_real_distribution<double> u(-0.03, 0.03);
    Vec wx = wref;
    for (double& e : wx)
        e += u(rng);

    // Block: residue 1 is a 3-atom solute, residues 2..5 the waters.
    const Ivec ptr_block = {1, 4, 7, 10, 13, 16};
    Vec xref(3 * 3, 0.0), x(3 * 3, 0.0);
    xref.insert(xref.end(), wref.begin(), wref.end());
    x.insert(x.end(), wx.begin(), wx.end());
    const Ivec rw_block = {0, 1, 1, 1, 1};
    fw::first_water_residue() = 2;
    // A last residue above 0 selects the path that handles residues 2 to 5 as one run of atoms,
    // here atoms 4 to 15.
    fw::last_water_residue() = 5;
    Vec xb = x;
    fw::quick3(xref.data(), xb.data(), rw_block.data(), 15, 5, ptr_block.data());

    // Residue by residue: the same residues, last_water_residue 0.
    fw::last_water_residue() = 0;
    Vec xr = x;
    fw::quick3(xref.data(), xr.data(), rw_block.data(), 15, 5, ptr_block.data());
    // Compared without a tolerance: both paths must do the same arithmetic on each water, so the
    // choice between them cannot alter a trajectory.
    EXPECT_EQ(xb, xr);
    EXPECT_LT(worst_length_error(Vec(xb.begin() + 9, xb.end()), nwater, 1), 1e-10);
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(xb[c], 0.0); // the solute is not touched

    // No rigid water: nothing happens.
    fw::first_water_residue() = 0;
    Vec xn = x;
    fw::quick3(xref.data(), xn.data(), rw_block.data(), 15, 5, ptr_block.data());
    EXPECT_EQ(xn, x);
}

// A water the position step cannot place (a reference far from the rigid shape, a placement
// that comes out not finite) is named by its first atom; the velocity step names one whose
// velocities come out not finite. Every good water gives 0.
TEST_F(Settle, KernelsNameTheFirstWaterTheyCannotPlace) {
    const int nwater = 6;
    for (int p : {1, 2, 3}) {
        const auto par = params(p);
        const Vec good = water_positions(nwater, p, rng);
        // Water n, counted from 0, has atoms 3n + 1 to 3n + 3. The offsets 6, 9, 12 and 15 in the
        // cases therefore belong to the waters whose first atoms are 7, 10, 13 and 16.
        const int o = p - 1, h = p % 3; // oxygen and first hydrogen within a water
        struct Case {
            const char* name;
            std::function<void(Vec& xref, Vec& x)> change;
            std::int32_t first_atom;
        };
        const std::vector<Case> cases = {
            {"every water whole", [](Vec&, Vec&) {}, 0},
            {"reference hydrogen 13 A away",
             [&](Vec& xref, Vec&) { xref[3 * (9 + h) + 1] += 13.0; }, 10},
            {"reference hydrogen on its oxygen",
             [&](Vec& xref, Vec&) {
                 // A bond of length 0 has no direction, so the reference plane of this water is
                 // undefined.
                 for (int k = 0; k < 3; ++k)
                     xref[3 * (12 + h) + k] = xref[3 * (12 + o) + k];
             },
             13},
            {"reference slightly off the shape",
             [&](Vec& xref, Vec&) { xref[3 * (3 + h)] += 0.05; }, 0},
            {"NaN position", [&](Vec&, Vec& x) { x[3 * (15 + o) + 2] = NAN; }, 16},
            {"two bad waters: the first named",
             [&](Vec& xref, Vec& x) {
                 // The later water is spoiled in its position and the earlier one in its
                 // reference. The answer must be 7, the lower atom number, whichever kind of fault
                 // it is.
                 x[3 * (15 + o)] = INFINITY;
                 xref[3 * (6 + h) + 2] -= 9.0;
             },
             7},
        };
        for (const Case& c : cases) {
            // Fresh copies for each case, since both a change and the step itself alter the
            // arrays.
            Vec xref = good, x = good;
            c.change(xref, x);
            EXPECT_EQ(fw::setlep(1, 3 * nwater, xref.data(), x.data(), 3 * nwater, p, par),
                      c.first_atom)
                << c.name << ", oxygen position " << p;
        }
        // All atoms move with the same velocity, so nothing changes along any bond and the step
        // has to report 0.
        Vec v(good.size(), 0.5);
        EXPECT_EQ(fw::setlev(1, 3 * nwater, good.data(), v.data(), 3 * nwater, p, par), 0);
        // Spoils a hydrogen of the water starting at atom 13. The answer names the first atom of
        // the water, not the atom that holds the bad value.
        v[3 * (12 + h)] = NAN;
        EXPECT_EQ(fw::setlev(1, 3 * nwater, good.data(), v.data(), 3 * nwater, p, par), 13);
    }
}

} // namespace
