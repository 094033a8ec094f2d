// The counting pass that sizes the restraint tables, the weight cards acting on parameter
// arrays, charges, run options and restraint force constants step by step, and the two
// restraint reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/core/parms.h"
#include "kestro/restraints/nmrred.h"
#include "kestro/restraints/restlx.h"
#include "kestro/restraints/restraint_reports.h"
#include "kestro/restraints/restraint_switches.h"
#include "kestro/restraints/restraint_weights.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/mexit.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro::nmr;
namespace units = kestro::units;

// The counting test and the fixture both open their option file on this unit and close it after
// reading, which frees it for the next case.
constexpr int option_unit = 15;

// Files of one test in a scratch folder of their own.
struct Files {
    kestro::testing::Scratch_folder dir{"restraint_weights"};
    // Creates the file under its bare name but returns the path inside the folder, so the two
    // agree only while the scratch folder is the working directory. The temporary stream closes at
    // the end of its statement, so the text is on disk before the path is handed out.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(name) << text;
        return dir.path() + "/" + name;
    }
};

// Chains n restraints over neighbouring atoms (1-2, 2-3 and so on); `closing` appends the iat=0
// group that ends the list, which the counting pass counts as a row too.
std::string groups(int n, bool closing) {
    std::string s;
    for (int k = 0; k < n; ++k)
        s += " &rst iat=" + std::to_string(k + 1) + "," + std::to_string(k + 2) +
             ", r1=0, r2=1, r3=2, r4=3, rk2=1, rk3=1, /\n";
    if (closing)
        s += " &rst iat=0, /\n";
    return s;
}

struct Count_case {
    const char* what;
    std::string options; // the option file; "@" stands for the DISANG file's path
    std::string disang;  // its text (none when empty)
    int flag;            // 1 dynamics, 0 minimisation
    // With an END card, mxrst is one above the number of &rst groups, the closing one included (10
    // + 1 + 1 = 12), and mxwt is one above the number of cards before END (3 + 1 = 4). tav_room is
    // 1 only where a DISAVE card meets a dynamics run. The same four atoms need mxgrp 3 as an igr1
    // list but 5 inside a restraint text.
    int mxrst, mxwt, mxgrp, tav_room, incomplete;
};

TEST(Restraint_counting, TableSizes) {
    const std::string end = " &cntrl nmropt=1 /\n &wt type='END' /\n";
    const std::string three = " &cntrl nmropt=1 /\n &wt type='BOND', istep1=0, istep2=10, /\n"
                              " &wt type='DISAVE', value1=10.0, value2=3, /\n"
                              " &wt type='TEMP0', value1=300.0, /\n &wt type='END' /\n";
    const std::vector<Count_case> cases = {
        {"END at once", end, "", 1, 1, 1, 1, 0, 0},
        {"ten groups and a closing one", three + "DISANG=@\n", groups(10, true), 1, 12, 4, 1, 1, 0},
        {"ten groups without the closing one", three + "DISANG=@\n", groups(10, false), 1, 11, 4, 1,
         1, 0},
        {"a minimisation reserves no accumulators", three + "DISANG=@\n", groups(10, true), 0, 12,
         4, 1, 0, 0},
        {"atoms 5, 6, 7, 9 as a group list", end + "DISANG=@\n",
         " &rst iat=-1,15, igr1=5,6,7,9, r1=0, r2=1, r3=2, r4=3, rk2=1, rk3=1, /\n", 1, 2, 1, 3, 0,
         0},
        {"the same atoms in a restraint text", end + "DISANG=@\n",
         " &rst restraint=\"distance(com(:1@CB,:1@HB1,:1@HB2,:1@C), :3@CA)\", r1=0, r2=1, "
         "r3=2, r4=3, rk2=1, rk3=1, /\n",
         1, 2, 1, 5, 0, 0},
        {"a comment among fixed cards takes no row",
         " &cntrl nmropt=1 /\n &formwt /\n# a comment\nBOND          0    100    1.000000"
         "    0.500000     10      0\nEND\n",
         "", 1, 1, 2, 1, 0, 0},
        {"no END card: the weight section is incomplete", " &cntrl nmropt=1 /\n", "", 1, 6, 6, 1, 0,
         1},
    };
    for (const Count_case& k : cases) {
        SCOPED_TRACE(k.what);
        Files files;
        std::string options = k.options;
        // Rows without DISANG text have no "@" in their options; find would then return npos and
        // replace would throw, so the substitution is skipped.
        if (!k.disang.empty()) {
            const std::string path = files.write("disang", k.disang);
            options.replace(options.find('@'), 1, path);
        }
        units::open(option_unit, files.write("mdin", options), units::Status::old_file,
                    units::Form::formatted, units::Position::rewind);
        // Starting at -1 proves that restlx writes the flag itself, even when the answer is 0.
        std::int32_t capacity = 0, incomplete = -1;
        kestro::restlx(option_unit, k.flag, capacity, 0.002, 6, incomplete);
        units::close(option_unit);
        const Nmcloci_rec& c = nmcloci;
        EXPECT_EQ(c.mxrst, k.mxrst);
        EXPECT_EQ(c.mxwt, k.mxwt);
        EXPECT_EQ(c.mxgrp, k.mxgrp);
        EXPECT_EQ(c.tav_room, k.tav_room);
        EXPECT_EQ(incomplete, k.incomplete);
        // For ten groups with a closing one this is 33*12 + 5*4 + 2*1 = 418 integers. The reals
        // come to 25*12 + 21*12*1 + 2*4 = 560 in dynamics and to 308 in a minimisation, where the
        // middle term drops out.
        EXPECT_EQ(kestro::restraints::nmrstf.nmr_int_len, 33 * c.mxrst + 5 * c.mxwt + 2 * c.mxgrp);
        EXPECT_EQ(kestro::restraints::nmrstf.nmr_real_len,
                  25 * c.mxrst + 21 * c.mxrst * c.tav_room + 2 * c.mxwt);
        // The counting pass must leave the DISANG unit closed, whether or not the options named
        // such a file.
        EXPECT_FALSE(units::is_open(disang_unit));
    }
    // The first case in figures.
    EXPECT_EQ(int_table_length(1, 1, 1), 40);
    // 25 for the one restraint and 2 for the one weight row; with tav_room 0 the 21 reals per
    // restraint vanish.
    EXPECT_EQ(real_table_length(1, 1, 0), 27);
}

// Parameter arrays of a small force field: two bond, two angle and four dihedral types (the last
// one improper), two atom types with their three Lennard-Jones pairs, one hydrogen-bond type.
class Weights : public ::testing::Test {
public:
    // Runs once by the framework and again by hand for each table case, so the dihedral tables are
    // released before they are allocated.
    void SetUp() override {
        namespace parms = kestro::parms;
        for (auto* t : {&parms::pk, &parms::phase, &parms::gamc, &parms::gams})
            t->release();
        // The count includes the improper type: types 1 to 3 are proper and type 4 is improper,
        // which must agree with ntorsion and nimprp in targets().
        parms::nptra = 4;
        parms::nimprp = 1;
        for (auto* t : {&parms::pk, &parms::phase, &parms::gamc, &parms::gams})
            t->allocate(parms::nptra);
        for (int k = 0; k < 4; ++k) {
            parms::pk.data()[k] = pk0[k];
            parms::phase.data()[k] = k == 1 ? M_PI : 0.0;
        }
        // Derives gamc and gams from pk and phase, so both tables must be filled first. The phase
        // of pi on the second type makes its gamc negative, -2.
        kestro::setgms(parms::nptra);
        // A slot frozen by an earlier case would otherwise stay frozen and ignore the cards of the
        // next one.
        modwt_state = {};
        kestro::restraints::nmr1 = {};
        kestro::file_io_dat::iredir.fill(0);
        tb.c.nstep = 0;
        r.short_weight = r.long_weight = 1.0;
        r.tav_tau.fill(1.0e7);
    }
    void TearDown() override {
        for (auto* t : {&kestro::parms::pk, &kestro::parms::phase, &kestro::parms::gamc,
                        &kestro::parms::gams})
            t->release();
        kestro::parms::nptra = kestro::parms::nimprp = 0;
    }

    // Reads `cards` (before END) and two distance restraints through the restraint reader.
    void read(const std::string& cards) {
        const std::string disang =
            files.write("disang", " &rst iat=1,20, r1=0, r2=1, r3=2, r4=3, rk2=4, rk3=6, /\n"
                                  " &rst iat=2,30, r1=0, r2=1, r3=2, r4=3, rk2=4, rk3=6, "
                                  "nstep1=0, nstep2=100, ifvari=1, r1a=0, r2a=1, r3a=2, r4a=3, "
                                  "rk2a=8, rk3a=12, /\n");
        const std::string path = files.write(
            "mdin", " &cntrl nmropt=1 /\n" + cards + " &wt type='END' /\nDISANG=" + disang + "\n");
        units::open(option_unit, path, units::Status::old_file, units::Form::formatted,
                    units::Position::rewind);
        testing::internal::CaptureStdout();
        nmrred(sys(), tb.t, tb.c, r, option_unit, 6);
        log = testing::internal::GetCapturedStdout();
        units::close(option_unit);
    }
    Restraint_system sys() const { return {x, mass, pep.names(), pep.natom()}; }

    // Hands modwt the fixture's own arrays and the addresses of its scalars. It changes them in
    // place, which is why the checks can read rk, charge or temp0 after a step. Only pk comes from
    // the global dihedral tables.
    Weight_targets targets() {
        Weight_targets w;
        w.rk = rk;
        w.tk = tk;
        w.pk = {kestro::parms::pk.data(), 4};
        w.cn1 = cn1;
        w.cn2 = cn2;
        w.asol = asol;
        w.bsol = bsol;
        w.charge = charge;
        w.numbnd = 2;
        w.numang = 2;
        w.ntorsion = 3;
        w.nimprp = 1;
        w.nphb = 1;
        w.natom = static_cast<std::int32_t>(charge.size());
        w.ntypes = 2;
        w.radius = radius;
        w.depth = depth;
        w.hb_req = hb_req;
        w.hb_depth = hb_depth;
        w.temp0 = &temp0;
        w.tautp = &tautp;
        w.cut2 = &cut2;
        w.softr = &softr;
        w.tgtrmsd = &tgtrmsd;
        return w;
    }
    void step(int n) {
        // modwt takes the step number from this record and not as an argument.
        tb.c.nstep = n;
        modwt(tb.t, tb.c, r, targets());
    }
    // Steps 0 .. last, calling `check` after each.
    void steps(int last, const std::function<void(int)>& check) {
        // No step is skipped, and step 0 comes first because the values given back once a card has
        // ended are those of the first call.
        for (int n = 0; n <= last; ++n) {
            step(n);
            check(n);
        }
    }
    double pk_at(int k) const { return kestro::parms::pk.data()[k]; }

    static constexpr double pk0[4] = {1.0, 2.0, 3.0, 10.0};
    Files files;
    restraint_test::Small_peptide pep;
    std::vector<double> x = pep.positions();
    std::vector<double> mass = std::vector<double>(37, 12.0);
    restraint_test::Tables tb{4, 4, 0, 8};
    // Refers into tb and must be declared after it, since members are initialised in the order of
    // declaration; x needs pep in the same way.
    Nmclocr_rec& r = tb.r;
    std::string log;
    std::vector<double> rk = {300, 400}, tk = {50, 60}, cn1 = {1.0e6, 2.0e6, 3.0e6},
                        cn2 = {600, 900, 1200}, asol = {5000}, bsol = {2000},
                        charge = std::vector<double>(37, 0.4);
    std::vector<double> radius = std::vector<double>(100), depth = std::vector<double>(100),
                        hb_req = std::vector<double>(200), hb_depth = std::vector<double>(200);
    // cut2 is a squared distance: 64 stands for a cutoff of 8, and a CUT card of 10 must turn it
    // into 100.
    double temp0 = 300, tautp = 1.0, cut2 = 64, softr = 1.0, tgtrmsd = 0.5;
};

TEST_F(Weights, CardsScaleParametersAndRunOptionsStepByStep) {
    struct Case {
        const char* what;
        std::string cards;
        int last;
        // Receives the fixture as an argument because the lambdas in the table capture nothing.
        std::function<void(Weights&, int)> check;
    };
    const std::vector<Case> cases = {
        {"BOND 1 to 0.5 in blocks of 10 steps, back at step 101",
         " &wt type='BOND', istep1=0, istep2=100, value1=1.0, value2=0.5, iinc=10, /\n", 101,
         [](Weights& w, int n) {
             // The weight moves only at multiples of 10: at step 37 the block starts at 30, s is 1
             // - 0.005*30 = 0.85 and rk[0] is 255. After step 100 the card has ended and 300
             // returns.
             const double s = n > 100 ? 1.0 : 1.0 - 0.005 * (n - n % 10);
             EXPECT_NEAR(w.rk[0], 300 * s, 1e-9) << n;
             EXPECT_NEAR(w.rk[1], 400 * s, 1e-9) << n;
             EXPECT_DOUBLE_EQ(w.tk[0], 50) << n;
         }},
        {"a card without a last step freezes its slot; a later card has no effect",
         " &wt type='ANGLE', istep1=0, istep2=0, value1=0.5, /\n"
         " &wt type='ANGLE', istep1=5, istep2=10, value1=2.0, /\n",
         20,
         [](Weights& w, int n) {
             // 50 * 0.5 = 25 must hold at every step, also between 5 and 10 where the second card
             // would otherwise give 100.
             EXPECT_NEAR(w.tk[0], 25, 1e-12) << n;
             EXPECT_NEAR(w.tk[1], 30, 1e-12) << n;
         }},
        {"RSTAR scales the radii once: s^6, s^12, s^10, s^12",
         " &wt type='RSTAR', istep1=0, istep2=1000, value1=1.1, value2=1.1, /\n", 5,
         [](Weights& w, int n) {
             // Checking after each of six steps shows a factor that is applied again on every
             // call: 900 * 1.1^6 is about 1594.4 and must not grow.
             EXPECT_NEAR(w.cn2[1], 900 * std::pow(1.1, 6), 1e-9) << n;
             EXPECT_NEAR(w.cn1[1], 2.0e6 * std::pow(1.1, 12), 1e-3) << n;
             EXPECT_NEAR(w.bsol[0], 2000 * std::pow(1.1, 10), 1e-8) << n;
             EXPECT_NEAR(w.asol[0], 5000 * std::pow(1.1, 12), 1e-8) << n;
             // The radius follows, the well depth stays.
             const double r0 = 0.5 * std::pow(2 * 1.0e6 / 600.0, 1.0 / 6.0);
             EXPECT_NEAR(w.radius[0], 1.1 * r0, 1e-12) << n;
             // The depth is cn2^2 / (4 cn1) = 0.09. Scaling cn2 by s^6 and cn1 by s^12 cancels in
             // it, so only the radius changes.
             EXPECT_NEAR(w.depth[0], 0.25 * 600 * 600 / 1.0e6, 1e-12) << n;
         }},
        {"ALL leaves impropers and restraints; charges by the square root",
         " &wt type='ALL', istep1=0, istep2=10, value1=0.5, value2=0.5, /\n", 10,
         [](Weights& w, int n) {
             EXPECT_NEAR(w.rk[0], 150, 1e-12) << n;
             EXPECT_NEAR(w.tk[1], 30, 1e-12) << n;
             EXPECT_NEAR(w.pk_at(0), 0.5, 1e-12) << n;
             EXPECT_NEAR(w.pk_at(2), 1.5, 1e-12) << n;
             EXPECT_DOUBLE_EQ(w.pk_at(3), 10.0) << n;
             EXPECT_NEAR(w.cn1[0], 0.5e6, 1e-6) << n;
             // Coulomb terms contain the product of two charges, so the root of 0.5 on each one
             // halves the energy; 0.4 becomes about 0.283.
             EXPECT_NEAR(w.charge[7], 0.4 * std::sqrt(0.5), 1e-12) << n;
             EXPECT_DOUBLE_EQ(w.tb.t.rk2_sched(2, 1), 4.0) << n;
             // The phase terms follow pk.
             EXPECT_NEAR(kestro::parms::gamc.data()[1], -1.0, 1e-12) << n;
         }},
        {"IMPROP touches the improper types only",
         " &wt type='IMPROP', istep1=0, istep2=10, value1=0.2, value2=0.2, /\n", 3,
         [](Weights& w, int n) {
             EXPECT_DOUBLE_EQ(w.pk_at(2), 3.0) << n;
             EXPECT_NEAR(w.pk_at(3), 2.0, 1e-12) << n;
             EXPECT_NEAR(kestro::parms::gamc.data()[3], 2.0, 1e-12) << n;
         }},
        {"ELEC 0.25 halves every charge",
         " &wt type='ELEC', istep1=0, istep2=10, value1=0.25, value2=0.25, /\n", 2,
         [](Weights& w, int n) {
             for (double q : w.charge)
                 EXPECT_NEAR(q, 0.2, 1e-12) << n;
         }},
        {"CUT 10 while the card acts, the first value after it",
         " &wt type='CUT', istep1=0, istep2=4, value1=10.0, value2=10.0, /\n", 6,
         [](Weights& w, int n) { EXPECT_DOUBLE_EQ(w.cut2, n <= 4 ? 100.0 : 64.0) << n; }},
        {"a multiplicative TEMP0 card: 2, 4, 8 over blocks of 50 steps",
         " &wt type='TEMP0', istep1=0, istep2=100, value1=2.0, value2=8.0, iinc=50, imult=1, /\n",
         101,
         [](Weights& w, int n) {
             // The multiplicative card spreads the ratio 8 / 2 = 4 over two blocks, a factor of 2
             // each. Its value replaces temp0 and does not scale it: step 0 gives 2, not 600. Step
             // 100 still belongs to the card; 300 is back at step 101.
             const double want = n < 50 ? 2 : n < 100 ? 4 : n == 100 ? 8 : 300;
             EXPECT_NEAR(w.temp0, want, 1e-12) << n;
         }},
        {"REST scales both schedules of a linear restraint, the start of a constant one",
         " &wt type='REST', istep1=0, istep2=10, value1=0.5, value2=0.5, /\n", 10,
         [](Weights& w, int n) {
             EXPECT_DOUBLE_EQ(w.tb.t.rk2_sched(2, 1), 2.0) << n;
             EXPECT_DOUBLE_EQ(w.tb.t.rk3_sched(2, 1), 3.0) << n;
             EXPECT_DOUBLE_EQ(w.tb.t.rk2_sched(1, 2), 0.02) << n; // (8 - 4) / 100 halved
             EXPECT_DOUBLE_EQ(w.tb.t.rk3_sched(2, 2), 3.0) << n;
         }},
        {"RESTS without a SHORT card changes nothing",
         " &wt type='RESTS', istep1=0, istep2=10, value1=0.5, value2=0.5, /\n", 3,
         [](Weights& w, int n) {
             EXPECT_DOUBLE_EQ(w.tb.t.rk2_sched(2, 1), 4.0) << n;
             EXPECT_DOUBLE_EQ(w.tb.t.rk2_sched(1, 2), 0.04) << n;
         }},
        {"no cards: every call gives the first-call values back", "", 2,
         [](Weights& w, int n) {
             // The comparisons run before the changes at the end of this check, so from step 1 on
             // they show that modwt has undone what the previous check wrote.
             EXPECT_DOUBLE_EQ(w.temp0, 300) << n;
             EXPECT_DOUBLE_EQ(w.tautp, 1.0) << n;
             EXPECT_DOUBLE_EQ(w.cut2, 64) << n;
             EXPECT_DOUBLE_EQ(w.softr, 1.0) << n;
             EXPECT_DOUBLE_EQ(w.tgtrmsd, 0.5) << n;
             w.temp0 = 10; // a change made elsewhere is undone at the next call
             w.cut2 = 1;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // All cases share one test, so the globals are rebuilt by hand. This must precede read(),
        // whose nmrred call fills the tables that modwt then works on.
        SetUp();
        read(k.cards);
        steps(k.last, [&](int n) { k.check(*this, n); });
        TearDown();
        // TearDown and SetUp handle only the global tables and records; the fixture's own
        // parameters, which the cards have scaled, go back to their starting values here.
        rk = {300, 400};
        tk = {50, 60};
        cn1 = {1.0e6, 2.0e6, 3.0e6};
        cn2 = {600, 900, 1200};
        asol = {5000};
        bsol = {2000};
        charge.assign(37, 0.4);
        temp0 = 300;
        tautp = 1.0;
        cut2 = 64;
        softr = 1.0;
        tgtrmsd = 0.5;
    }
}

TEST_F(Weights, ANegativeValueFreezesItsSlotAtZeroAndZeroLeavesItFree) {
    read(" &wt type='BOND', istep1=0, istep2=5, value1=-1.0, /\n"
         " &wt type='ANGLE', istep1=0, istep2=5, value1=0.0, /\n");
    steps(8, [&](int n) {
        EXPECT_DOUBLE_EQ(rk[0], 0.0) << n;
        // A value of 0 acts as a factor of 1e-7, giving 5e-6 while the card lasts and 50 again
        // from step 6. The tolerance of 1e-9 is tight enough to tell 5e-6 from a true zero.
        EXPECT_NEAR(tk[0], n <= 5 ? 50 * 1.0e-7 : 50, 1e-9) << n;
    });
    // State 2 marks the BOND slot as frozen, which is why rk stays 0 after the card's last step;
    // ANGLE ends in state 0.
    EXPECT_EQ(modwt_state.state[0], 2);
    EXPECT_EQ(modwt_state.state[1], 0);
}

TEST(Restraint_radii, RadiusAndDepthOfTheDiagonalPairs) {
    // The pairs are stored as a packed triangle (1-1, 1-2, 2-2), so the two types use entries 0
    // and 2, and the 1.0 in between belongs to the mixed pair.
    std::vector<double> cn1 = {2.0e6, 1.0, 8.0e5}, cn2 = {1500, 1.0, 0.0};
    std::vector<double> radius(2), depth(2);
    nmrrad(radius, depth, cn1, cn2, 2, 0, 0.0);
    EXPECT_NEAR(radius[0], 0.5 * std::pow(2 * 2.0e6 / 1500.0, 1.0 / 6.0), 1e-14);
    EXPECT_NEAR(depth[0], 1500.0 * 1500.0 / (4 * 2.0e6), 1e-14);
    EXPECT_EQ(radius[1], 0.0); // a coefficient of 0: no radius
    EXPECT_EQ(depth[1], 0.0);
}

TEST(Restraint_radii, ImproperTypesAreTheTypesFromTheLowestOneAnImproperUses) {
    const std::vector<std::int32_t> fourth_h = {9, -12, 30}, type_h = {1, 6, 2};
    const std::vector<std::int32_t> fourth_a = {-3, 15}, type_a = {5, 3};
    // A negative fourth atom marks an improper. Those here have types 6 (from -12) and 5 (from
    // -3); the lowest is 5, so types 5 and 6 count as improper, 6 - 5 + 1 = 2.
    EXPECT_EQ(impnum(fourth_h, fourth_a, type_h, type_a, 6), 2);
    // With the second list empty, type 6 is the lowest one left, which gives 1; with no dihedrals
    // at all the result is 0.
    EXPECT_EQ(impnum(fourth_h, {}, type_h, {}, 6), 1);
    EXPECT_EQ(impnum({}, {}, {}, {}, 6), 0);
}

} // namespace
