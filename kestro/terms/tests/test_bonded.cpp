// The valence terms as the force routine calls them: switches, the records they read and the
// outputs they leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/core/run_options.h"
#include "kestro/output/debug_options.h"
#include "kestro/terms/bonded.h"
#include "kestro/terms/term_links.h"

namespace {

using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;
namespace ro = kestro::run_options;

// The wrappers read their records and options from globals, so each test starts from a full reset
// with one record per table. The coordinates and index lists below describe a single bond 1-2,
// angle 1-2-3 and dihedral 1-2-3-4.
class BondedTerms : public ::testing::Test {
protected:
    void SetUp() override {
        // Turns the term switches back on after a test that cleared one; the switch test relies on
        // the same call between its cases.
        kestro::load_debug();
        kestro::parms::clean_parms();
        // The counts have to be in place before allocate_parms so that slot 1 of each record
        // written below exists.
        kestro::parms::numbnd = 1;
        kestro::parms::numang = 1;
        kestro::parms::nptra = 1;
        kestro::parms::nttyp = 1;
        kestro::parms::allocate_parms();
        namespace p = kestro::parms;
        p::rk(1) = 300, p::req(1) = 1.0;
        p::tk(1) = 50, p::teq(1) = 1.9;
        p::pk(1) = 1.2, p::pn(1) = 2, p::ipn(1) = 2, p::phase(1) = 0.3;
        // gamc and gams carry pk times the cosine and sine of the phase, so they must change
        // together with pk(1) = 1.2 and phase(1) = 0.3.
        p::gamc(1) = 1.2 * std::cos(0.3), p::gams(1) = 1.2 * std::sin(0.3);
        p::one_scee(1) = 1 / 1.2, p::one_scnb(1) = 0.5;
        p::cn1(1) = 1.0e6, p::cn2(1) = 700;
        ro::mdi = {};
        ro::mdr = {};
        ro::mdr.intdiel = 1.0;
        ro::boxi = {};
        kestro::terms::links = {};
        kestro::restraints::nmr1 = {};
        kestro::ewald::eedctab.eedmeth = 1;
    }
    // links may still hold pointers to arrays local to the test body (outside, vir), which are
    // gone by now, so it is emptied here.
    void TearDown() override {
        kestro::parms::clean_parms();
        kestro::terms::links = {};
        kestro::load_debug();
    }
    const Vec x = {-0.6, 1.2, 0.0, 0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 2.1, 0.6, 0.9};
    // Offsets into x, three per atom, so 9 is atom 4; the type t counts from 1.
    const Ivec i = {0}, j = {3}, k = {6}, l = {9}, t = {1};
    const Vec charge = {18.2, -9.1, 3.0, 7.5};
    const Ivec iac = {1, 1, 1, 1};
};

// Energies start at 7, which no term gives at this geometry (the bond gives about 35, the angle
// about 0.9, the torsion at most 2.4), so a 7 left afterwards means the output was not written.
TEST_F(BondedTerms, SwitchOffOrEmptyListLeavesOutputsAndForces) {
    struct Case {
        std::string name;
        int* sw;
        std::int32_t count;
    };
    const Case cases[] = {{"bond switch off", &kestro::flocntrl.term_bond, 1},
                          {"angle switch off", &kestro::flocntrl.term_angle, 1},
                          {"dihedral switch off", &kestro::flocntrl.term_dihedral, 1},
                          {"zero count", nullptr, 0}};
    for (const Case& c : cases) {
        kestro::load_debug();
        if (c.sw != nullptr)
            *c.sw = 0;
        Vec f(12, 0.5);
        double eb = 7, ea = 7, ed = 7, ev = 7, ee = 7, cph = 7, eamd = 7;
        kestro::bond(c.count, i.data(), j.data(), t.data(), x.data(), f.data(), eb);
        kestro::angl(c.count, i.data(), j.data(), k.data(), t.data(), x.data(), f.data(), ea);
        kestro::ephi(c.count, i.data(), j.data(), k.data(), l.data(), t.data(), charge.data(),
                     iac.data(), x.data(), f.data(), cph, ed, ev, ee, nullptr);
        if (c.sw != &kestro::flocntrl.term_bond && c.sw != &kestro::flocntrl.term_angle)
            kestro::ephi_ene_amd(c.count, i.data(), j.data(), k.data(), l.data(), t.data(),
                                 x.data(), eamd);
        // A term should run when the case clears some other term's switch; the zero count case has
        // no switch and expects all three to stay silent.
        const bool bond_on = c.sw != nullptr && c.sw != &kestro::flocntrl.term_bond;
        const bool angle_on = c.sw != nullptr && c.sw != &kestro::flocntrl.term_angle;
        const bool dihedral_on = c.sw != nullptr && c.sw != &kestro::flocntrl.term_dihedral;
        EXPECT_EQ(eb == 7, !bond_on) << c.name;
        EXPECT_EQ(ea == 7, !angle_on) << c.name;
        EXPECT_EQ(ed == 7, !dihedral_on) << c.name;
        if (!dihedral_on) {
            EXPECT_EQ(eamd, 7) << c.name;
            EXPECT_EQ(ev, 7) << c.name;
        }
        // Forces can be checked only for the empty list: with one switch off, the other terms
        // still add theirs to f.
        if (c.sw == nullptr) {
            for (double v : f)
                EXPECT_EQ(v, 0.5) << c.name;
        }
    }
}

TEST_F(BondedTerms, RecordsReachTheKernels) {
    Vec f(12, 0.0);
    double e = 0, ea = 0;
    kestro::bond(1, i.data(), j.data(), t.data(), x.data(), f.data(), e);
    // Atom 2 is at the origin, so r = sqrt(1.8), about 1.342, and the energy is 300 * 0.342^2,
    // about 35.0. The deviation record gets the same square without the force constant.
    const double r = std::hypot(0.6, 1.2);
    EXPECT_NEAR(e, 300 * (r - 1) * (r - 1), 1e-12);
    EXPECT_NEAR(kestro::restraints::nmr1.bond_deviation, (r - 1) * (r - 1), 1e-12);
    kestro::angl(1, i.data(), j.data(), k.data(), t.data(), x.data(), f.data(), ea);
    EXPECT_GT(kestro::restraints::nmr1.angle_deviation, 0.0);

    // Cap flag 2 with atom 1 flagged outside: no bond energy; flag 1 ignores the flags.
    const Ivec outside = {1, 0, 0, 0};
    kestro::terms::links.outflagorig = outside.data();
    // bond overwrites e, so the zero expected at 2 and 5 replaces the energy left by the pass with
    // flag 1.
    for (int cap : {1, 2, 5}) {
        ro::boxi.ifcap = cap;
        kestro::bond(1, i.data(), j.data(), t.data(), x.data(), f.data(), e);
        EXPECT_EQ(e == 0.0, cap != 1) << "cap flag " << cap;
    }
}

TEST_F(BondedTerms, PairsOnlyWithImplicitSolventAndBoostScalesTorsionForces) {
    double cph = 0, ed = 0, ev = 0, ee = 0;
    Vec f0(12, 0.0);
    kestro::ephi(1, i.data(), j.data(), k.data(), l.data(), t.data(), charge.data(), iac.data(),
                 x.data(), f0.data(), cph, ed, ev, ee, nullptr);
    // The LES build has no other 1-4 evaluation: it takes the pairs on every road.
    if (kestro_build_is_les() == 0) {
        EXPECT_EQ(ev, 0.0);
        EXPECT_EQ(ee, 0.0);
    } else {
        EXPECT_NE(ee, 0.0);
    }
    double eamd = 0;
    kestro::ephi_ene_amd(1, i.data(), j.data(), k.data(), l.data(), t.data(), x.data(), eamd);
    EXPECT_EQ(eamd, ed);

    // The boost on the torsion alone (a negative 4th entry: no 1-4 pair on any road).
    Ivec no14 = l;
    for (auto& v : no14)
        v = -v;
    // ephi adds to the force array, and in the LES build f0 already holds pair forces, so it is
    // cleared before the torsion-only reference is taken.
    f0.assign(12, 0.0);
    kestro::ephi(1, i.data(), j.data(), k.data(), no14.data(), t.data(), charge.data(), iac.data(),
                 x.data(), f0.data(), cph, ed, ev, ee, nullptr);
    kestro::terms::links.iamd = 2;
    kestro::terms::links.fwgtd = 0.5;
    Vec f1(12, 0.0);
    double ed1 = 0;
    kestro::ephi(1, i.data(), j.data(), k.data(), no14.data(), t.data(), charge.data(), iac.data(),
                 x.data(), f1.data(), cph, ed1, ev, ee, nullptr);
    EXPECT_EQ(ed1, ed);
    for (int c = 0; c < 12; ++c)
        EXPECT_NEAR(f1[c], 0.5 * f0[c], 1e-14);
    kestro::terms::links.iamd = 0;

    // With igb set the next call takes the 1-4 pairs in either build; vir_14 gives it somewhere to
    // put their virial.
    ro::mdi.igb = 1;
    double vir[9] = {};
    kestro::terms::links.vir_14 = vir;
    kestro::ephi(1, i.data(), j.data(), k.data(), l.data(), t.data(), charge.data(), iac.data(),
                 x.data(), f1.data(), cph, ed, ev, ee, nullptr);
    double r2 = 0;
    for (int a = 0; a < 3; ++a)
        r2 += (x[a] - x[9 + a]) * (x[a] - x[9 + a]);
    // r2 = 2.7^2 + 0.6^2 + 0.9^2 = 8.46, so ee is 136.5 / 2.909 / 1.2, about 39.1, and ev is
    // (2.728 - 1.156) * 0.5, about 0.786.
    EXPECT_NEAR(ee, charge[0] * charge[3] / std::sqrt(r2) / 1.2, 1e-12);
    EXPECT_NEAR(ev, (1.0e6 / std::pow(r2, 6) - 700 / std::pow(r2, 3)) * 0.5, 1e-12);
    EXPECT_NE(vir[0], 0.0);
}

TEST_F(BondedTerms, ConstantPhTrialTermOnItsSteps) {
    ro::mdi.igb = 1;
    // Only atoms 1 and 4 form the pair: the trial product is 22.5 against 136.5, so a due step
    // adds -114 / 2.909 / 1.2, about -32.7.
    const Vec trial = {9.0, -9.1, 3.0, 2.5};
    double r2 = 0;
    for (int a = 0; a < 3; ++a)
        r2 += (x[a] - x[9 + a]) * (x[a] - x[9 + a]);
    const double r = std::sqrt(r2);
    const double expected = (trial[0] * trial[3] - charge[0] * charge[3]) / r / 1.2;
    struct Case {
        std::string name;
        int icnstph, ntcnstph, icnste, ntcnste, step;
        bool cpein;
        bool due;
    };
    // Steps are picked to tell the two intervals apart: with ntcnstph 4 and ntcnste 3, step 8 is a
    // multiple of the first only and step 9 of the second only.
    const Case cases[] = {
        {"no titration", 0, 0, 0, 0, 10, false, false},
        {"icnstph 2 every step", 2, 5, 0, 0, 3, false, true},
        {"icnstph 1 on a multiple", 1, 5, 0, 0, 10, false, true},
        {"icnstph 1 off a multiple", 1, 5, 0, 0, 11, false, false},
        {"icnste 1 with combined input uses ntcnstph", 0, 4, 1, 3, 8, true, true},
        {"icnste 1 with combined input off ntcnstph", 0, 4, 1, 3, 9, true, false},
        {"icnste 1 alone uses ntcnste", 0, 4, 1, 3, 9, false, true},
        {"icnste 2 every step", 0, 0, 2, 0, 1, false, true},
    };
    for (const Case& c : cases) {
        ro::mdi.icnstph = c.icnstph;
        ro::mdi.ntcnstph = c.ntcnstph;
        ro::mdi.icnste = c.icnste;
        ro::mdi.ntcnste = c.ntcnste;
        kestro::terms::links.md_step = c.step;
        kestro::terms::links.cpein_specified = c.cpein;
        // cph starts at 1 rather than 0, so the check sees both that a due step adds to it and
        // that any other step leaves it alone.
        double cph = 1.0, ed = 0, ev = 0, ee = 0;
        Vec f(12, 0.0);
        kestro::ephi(1, i.data(), j.data(), k.data(), l.data(), t.data(), charge.data(), iac.data(),
                     x.data(), f.data(), cph, ed, ev, ee, trial.data());
        EXPECT_NEAR(cph, c.due ? 1.0 + expected : 1.0, 1e-12) << c.name;
    }
}

} // namespace
