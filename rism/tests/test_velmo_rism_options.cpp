// The rism option group: defaults, reading, normalisation and refusals, the extrapolation checks,
// the merge of a caller's record and the run-log echo written by hand from its formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism_periodic.h"
#include "rism/rism_report.h"
#include "rism/velmo_rism_interface.h"

namespace {

namespace vri = kestro::velmo_rism_interface;
namespace ri = kestro::kestro_rism_interface;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// Two units apart from unit 6, the run log, so that refusals written to the error unit can be told
// from messages in the log.
constexpr int option_unit = 41;
constexpr int error_unit = 43;

// The options live in the global record vri::rismprm and the error unit number is global too. Both
// are set before each test and put back after it, so no test depends on what another one read.
class Rism_options : public ::testing::Test {
protected:
    void SetUp() override {
        vri::rismprm = {};
        // The group has no key for irism, so reading it cannot switch the model on; the fixture
        // does.
        vri::rismprm.irism = 1;
        kestro::rism_report_c::rism_report_seteunit(error_unit);
    }
    void TearDown() override {
        kestro::rism_report_c::rism_report_seteunit(0);
        vri::rismprm = {};
    }
};

// A status of -1 means that the code returned normally; 1 means that it ended the run. The two
// texts are kept apart because refusals while reading go to the log and those of the later checks
// to the error unit.
struct Outcome {
    int status = -1;
    std::string log;   // unit 6
    std::string error; // the 3D-RISM error unit
};

// Defaults, the group read from `group_text` (the items between "&rism" and "/"), the checks.
Outcome read_and_check(const std::string& group_text, bool check = true) {
    Outcome o;
    // The items go on one line of a small option file that also has a title and a &cntrl group, so
    // the reader has to find &rism behind them.
    Unit_input in(option_unit, "title\n &cntrl irism=1 /\n &rism " + group_text + " /\n");
    Unit_capture log(6);
    Unit_capture err(error_unit);
    // The order is part of what is tested. The defaults come first so that keys missing from the
    // group keep them, and the checks come last because they also normalise values, such as a
    // solvcut of -1. Since the defaults are set on every call, one test can call this repeatedly
    // without earlier groups showing through.
    o.status = exit_status_of([&] {
        ri::defaults();
        ri::read_namelist(option_unit);
        if (check)
            ri::sanity_check();
    });
    // Both texts are fetched while the captures are still alive, then handed out by value.
    o.log = log.text();
    o.error = err.text();
    return o;
}

// The list is 1-based and its names are padded with blanks, which are cut here so that they
// compare with plain strings. For a name that is all blank, find_last_not_of gives npos, and npos
// + 1 wraps to 0, leaving an empty string.
std::vector<std::string> closures() {
    std::vector<std::string> names;
    for (std::int64_t i = 1; i <= vri::closurelist.size(); ++i) {
        std::string s(vri::closurelist(i).begin(), vri::closurelist(i).end());
        names.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    return names;
}

// Copies the values out, so a later read cannot change a result already taken.
std::vector<double> tolerances() {
    const auto f = vri::tolerancelist.flat();
    return {f.begin(), f.end()};
}

TEST_F(Rism_options, EmptyGroupGivesTheDefaults) {
    // ASSERT, because after a refusal the record would be half processed and the checks below
    // would only add noise.
    ASSERT_EQ(read_and_check("").status, -1);
    const vri::Rismprm_rec& p = vri::rismprm;
    EXPECT_EQ(p.buffer, 14.0);
    EXPECT_EQ(p.solvcut, 14.0); // -1 becomes the buffer
    EXPECT_EQ(p.centering, 1);
    EXPECT_EQ(p.grdspc, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_EQ(p.ng3, (std::array<std::int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(p.mdiis_nvec, 5);
    EXPECT_EQ(p.mdiis_method, 2);
    EXPECT_EQ(p.maxstep, 10000);
    EXPECT_EQ(p.rismnrespa, 1);
    EXPECT_EQ(p.write_thermo, 1);
    EXPECT_EQ(p.ntwrism, -1);
    EXPECT_TRUE(p.asympcorr);
    EXPECT_TRUE(p.stoponfail);
    EXPECT_TRUE(p.treedcf && p.treetcf && !p.treecoulomb);
    EXPECT_EQ(p.fcenbasis, 20);
    EXPECT_EQ(p.fcecut, 9999.0);
    EXPECT_EQ(p.irism, 1); // not a key of the group
    EXPECT_EQ(closures(), std::vector<std::string>{"KH"});
    EXPECT_EQ(tolerances(), std::vector<double>{1e-5});
    EXPECT_EQ(vri::volfmt.trimmed(), "mrc");

    // A periodic potential changes two derived defaults that the group does not mention: centering
    // goes from 1 to 0 and the asymptotic correction is switched off.
    ASSERT_EQ(read_and_check("periodic='pme'").status, -1);
    EXPECT_EQ(vri::rismprm.centering, 0);
    EXPECT_FALSE(vri::rismprm.asympcorr);
}

TEST_F(Rism_options, ClosureAndToleranceLists) {
    struct Case {
        const char* group;
        std::vector<std::string> closures;
        std::vector<double> tolerances;
    };
    // Names may be given in either form: '0' is HNC, '1' is KH and '2' without an order gives
    // PSE1. A bare 'pse' or 'psen' takes its number from closureorder. The closure(2) row shows
    // that setting one element keeps the default KH in the first.
    const Case cases[] = {
        {"closure='kh','hnc', tolerance=1e-6", {"KH", "HNC"}, {1e-6, 1e-6}},
        {"closure='kh','hnc','pse3', tolerance=1e-2,1e-6",
         {"KH", "HNC", "PSE3"},
         {1e-2, 1e-2, 1e-6}},
        {"closure='kh','hnc','kh', tolerance=1e-2,1e-3,1e-4",
         {"KH", "HNC", "KH"},
         {1e-2, 1e-3, 1e-4}},
        {"closure='pse', closureorder=3", {"PSE3"}, {1e-5}},
        {"closure='2'", {"PSE1"}, {1e-5}},
        {"closure='psen', closureorder=12", {"PSE12"}, {1e-5}},
        {"closure='0'", {"HNC"}, {1e-5}},
        {"closure='1','0', tolerance=1e-3", {"KH", "HNC"}, {1e-3, 1e-3}},
        {"closure='kh', tolerance=1e-3,1e-7", {"KH"}, {1e-7}},
        {"closure(2)='hnc'", {"KH", "HNC"}, {1e-5, 1e-5}},
    };
    // The tolerance list ends up as long as the closure list. One value is used for every closure.
    // Of two values, the last goes to the final closure and the first to all before it: three
    // closures with 1e-2,1e-6 get 1e-2, 1e-2, 1e-6. A single closure given two values keeps the
    // last, here 1e-7.
    for (const Case& c : cases) {
        const Outcome o = read_and_check(c.group);
        ASSERT_EQ(o.status, -1) << c.group << o.error;
        EXPECT_EQ(closures(), c.closures) << c.group;
        EXPECT_EQ(tolerances(), c.tolerances) << c.group;
    }
}

TEST_F(Rism_options, RefusalsNameTheOptionAndEndWithStatusOne) {
    struct Case {
        const char* group;
        const char* message;
    };
    // Several rows differ by one key to show which check comes next. A buffer of -1 is first
    // refused for lack of ng3, then for lack of solvbox; with both given and a periodic potential,
    // it is refused because solvcut is negative. The names of the periodic potentials are
    // case-sensitive: 'PME' is refused although 'pme' is accepted.
    const Case cases[] = {
        {"closure='kh','pse'",
         "'closureOrder' is deprecated and not compatible with closure lists"},
        {"closure='kh','hnc','kh', tolerance=1,2,3,4",
         "number of tolerances must be 1, 2 or the number of closures."},
        {"closure=' ', tolerance=1e-5",
         "number of tolerances must be 1, 2 or the number of closures."},
        {"periodic='PME'",
         "Only 'ewald', 'ewaldn', 'pme' and 'pmen' periodic potentials are supported."},
        {"volfmt='pdb'",
         "Only 'mrc', 'ccp4', 'dx', and 'xyzv' volumetric data formats are supported"},
        {"centering=3, fcestride=5", "CENTERING must be between -2 and 2 when FCESTRIDE > 0"},
        {"centering=0", "centering = 0 leaves the solute off the solvent box sized by buffer"},
        {"centering=0, buffer=8",
         "centering = 0 leaves the solute off the solvent box sized by buffer"},
        {"ljtolerance=-0.5", "'ljTolerance' must be >= 0 or -1. Got -0.50E+00"},
        {"buffer=0, ljtolerance=0", "buffer and ljTolerance cannot both be 0."},
        {"buffer=-1", "if buffer < 0 ng3 (grid size) must be set."},
        {"buffer=-1, ng3=32,32,32", "if buffer < 0 solvbox must be set."},
        {"buffer=-1, ng3=32,32,32, solvbox=16,16,16, periodic='pme'", "solvcut must be >= 0."},
        {"buffer=-1, ng3=33,32,32, solvbox=16,16,16",
         "'ng3' must have an even x count in a fixed box. Got      33"},
        {"mdiis_nvec=0", "'mdiis_nvec' must be >= 1. Got       0"},
        {"mdiis_method=1, mdiis_nvec=1",
         "'mdiis_nvec' must be >= 2 with mdiis_method 1. Got       1"},
        {"fcestride=5, fcenbase=0", "'fcenbase' must be >= 1 when fcestride > 0. Got       0"},
        {"treedcfmac=-1", "'treeDCFMAC' must >= 0. Got -0.10000000E+001"},
        {"treecoulomborder=-1", "'treeCoulombOrder' must >= 0. Got      -1"},
        {"treetcfn0=0", "'treeTCFN0' must >= 1. Got        0"},
        {"asympkspacetolerance=-2", "'asympKSpaceTolerance' must be >= 0 or -1. Got -0.20E+01"},
        {"chargesmear=-1", "'chargeSmear' must be >= 0. Got"},
    };
    for (const Case& c : cases) {
        const Outcome o = read_and_check(c.group);
        EXPECT_EQ(o.status, 1) << c.group;
        // The message is searched for, not compared whole, so a row may stop early, as the
        // chargesmear one does before the printed value.
        EXPECT_NE(o.error.find(std::string("ERROR> ") + c.message), std::string::npos)
            << c.group << "\n"
            << o.error;
    }
    // Values outside the option ranges, and reals that are not finite, are refused as the group
    // is read, naming the element and the line.
    const Case read[] = {
        {"grdspc=0.5,0,0.5", "&rism: grdspc(2) = 0 must be above 0 and at most 10"},
        {"buffer=nan", "&rism: buffer = nan is not a finite number"},
        {"grdspc=0.5,inf,0.5", "&rism: grdspc(2) = inf is not a finite number"},
        {"chargesmear=nan", "&rism: chargesmear = nan is not a finite number"},
        {"closure='kh','hnc', tolerance=1e-3,-inf",
         "&rism: tolerance(2) = -inf is not a finite number"},
        {"centering=5", "&rism: centering = 5 must be between -4 and 4"},
        {"mdiis_method=3", "&rism: mdiis_method = 3 must be between 0 and 2"},
        {"buffer=0.5", "&rism: buffer = 0.5 must be at most 0, or at least 6"},
    };
    // These refusals appear in the log instead of on the error unit. The message must directly
    // follow the heading line, since both are searched for as one string.
    for (const Case& c : read) {
        const Outcome o = read_and_check(c.group);
        EXPECT_EQ(o.status, 1) << c.group;
        EXPECT_NE(o.log.find(std::string(" error in reading namelist rism\n") + c.message),
                  std::string::npos)
            << c.group << "\n"
            << o.log;
    }
}

TEST_F(Rism_options, AcceptedEdges) {
    // Values at the edge of what is allowed. A buffer of 6 is the smallest positive one, where 0.5
    // is refused above. A centering of 0 passes with a periodic potential or a fixed box, but not
    // in open space with a box sized by the buffer.
    for (const char* group :
         {"centering=3", "centering=-4", "ljtolerance=-1", "ljtolerance=0", "volfmt='dx'",
          "buffer=6", "volfmt='xyzv'", "periodic='ewaldn'",
          "buffer=-1, ng3=32,32,32, solvbox=16,16,16", "centering=0, periodic='pme'",
          "centering=0, buffer=-1, ng3=32,32,32, solvbox=16,16,16"}) {
        const Outcome o = read_and_check(group);
        EXPECT_EQ(o.status, -1) << group << o.error;
    }
    // A fixed box keeps its negative cut-off in open space.
    ASSERT_EQ(read_and_check("buffer=-1, ng3=32,32,32, solvbox=16,16,16").status, -1);
    // Elsewhere a solvcut of -1 takes the value of the buffer. Here the buffer is -1 itself, so
    // the cut-off stays negative, which the same box with periodic='pme' does not allow.
    EXPECT_EQ(vri::rismprm.solvcut, -1.0);
}

// One spacing given is the spacing along every axis; the entries after the last one given take
// its value.
TEST_F(Rism_options, GridSpacingEntriesNotGivenTakeTheLastOneGiven) {
    // With grdspc=0.3,0.4 the third axis gets 0.4, the last value given. In the grdspc(2)=0.3 row
    // only the second element is set, and its neighbours keep the default of 0.5.
    const struct {
        const char* group;
        std::array<double, 3> spacing;
    } cases[] = {
        {"grdspc=0.8", {0.8, 0.8, 0.8}},         {"grdspc=0.3,0.4", {0.3, 0.4, 0.4}},
        {"grdspc=0.3,0.4,0.6", {0.3, 0.4, 0.6}}, {"grdspc(2)=0.3", {0.5, 0.3, 0.5}},
        {"buffer=8", {0.5, 0.5, 0.5}},
    };
    for (const auto& c : cases) {
        const Outcome o = read_and_check(c.group);
        EXPECT_EQ(o.status, -1) << c.group << o.error;
        EXPECT_EQ(vri::rismprm.grdspc, c.spacing) << c.group;
    }
    // The reader's own NaN is refused, not taken for an entry not given.
    EXPECT_EQ(read_and_check("grdspc=0.5,nan").status, 1);
}

TEST_F(Rism_options, MalformedGroupEndsAsTheOtherGroupsDo) {
    // An unknown key and a value of the wrong type are both found while the group is read, so the
    // checks are left out: a status of 1 can then only come from the reader.
    for (const auto& [group, line] : std::vector<std::pair<std::string, std::string>>{
             {"nosuch=1", "&rism: unknown key 'nosuch'"},
             {"buffer='x'", "&rism: bad real value"}}) {
        const Outcome o = read_and_check(group, false);
        EXPECT_EQ(o.status, 1) << group;
        EXPECT_NE(o.log.find(" error in reading namelist rism\n" + line), std::string::npos)
            << o.log;
    }
    // read_and_check writes a &rism group into every file it makes, so the file without one is
    // built by hand.
    Unit_input in(option_unit, "title\n &cntrl irism=1 /\n");
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] {
                  ri::defaults();
                  ri::read_namelist(option_unit);
              }),
              1);
    EXPECT_NE(log.text().find(" error in reading namelist rism\n&rism: the option file has no "
                              "&rism group"),
              std::string::npos);
}

TEST_F(Rism_options, ExtrapolationChecksStopWithStatusOne) {
    struct Case {
        const char* group;
        const char* message; // nullptr: passes
    };
    // Defaults matter here: fcetrans=4 alone passes because fcenbasis and fcenbase are both 20.
    // With fcetrans=5 and two bad values the message names enormsw, so that check comes before the
    // one on ifreq. The same two values pass with fcetrans=1, which does not look at them.
    const Case cases[] = {
        {"fcenbasis=10, fcenbase=20", "nbasis must be equal or larger than nbase"},
        {"fcetrans=4, fcenbasis=30, fcenbase=20", "nbasis must be equal to nbase if fcetrans = 4"},
        {"fcetrans=5, fceifreq=0, fceenormsw=0", "ifreq must be larger than 0 if fcetrans = 5"},
        {"fcetrans=5, fceifreq=0, fceenormsw=-1", "enormsw must be positive if fcetrans = 5"},
        {"fcetrans=2, fceenormsw=-1", "enormsw must be positive if fcetrans = 2"},
        {"fcetrans=7", "trans must be equal to 0, 1, 2, 3, 4, 5, or 6"},
        {"fcetrans=1, fceifreq=0, fceenormsw=-1", nullptr},
        {"fcetrans=4", nullptr},
    };
    for (const Case& c : cases) {
        // These groups must first get through reading and the general checks. The extrapolation
        // checks are a separate call, made on the options just stored.
        ASSERT_EQ(read_and_check(c.group).status, -1) << c.group;
        Unit_capture log(6);
        const int status = exit_status_of([] { ri::fce_checks(); });
        // This has to come before the comparison below, because building a std::string from a null
        // pointer is undefined behaviour.
        if (c.message == nullptr) {
            EXPECT_EQ(status, -1) << c.group;
            continue;
        }
        EXPECT_EQ(status, 1) << c.group;
        // The capture was opened just before the call, so the message must be the first thing in
        // it. The 2 in the length counts the newline before the message and the one after it.
        EXPECT_EQ(log.text().substr(0, std::string(c.message).size() + 2),
                  std::string("\n") + c.message + "\n")
            << c.group;
    }
}

TEST_F(Rism_options, MergeTakesOnlyWhatIsGiven) {
    ASSERT_EQ(read_and_check("buffer=10, mdiis_nvec=7, verbose=2, closureorder=2").status, -1);
    // A copy, taken before the merge. The name p further down is a reference to the global record
    // and shows the merged values.
    const vri::Rismprm_rec before = vri::rismprm;
    vri::Rismprm_rec in;
    // Marks a field as not given. The record's own initial values would otherwise pass for a
    // caller's choice and overwrite what was read from the group.
    const auto set_reals = [](std::initializer_list<double*> r) {
        for (double* v : r)
            *v = vri::unset_real;
    };
    // Of uccoeff, grdspc and solvbox only the first element is marked, as for ng3 below: it stands
    // for the whole array, and the remaining elements must then not be taken either.
    set_reals({&in.buffer, &in.mdiis_del, &in.mdiis_restart, &in.fcecut, &in.fceenormsw,
               &in.treedcfmac, &in.treetcfmac, &in.treecoulombmac, &in.asympkspacetolerance,
               &in.ljtolerance, &in.chargesmear, &in.uccoeff[0], &in.grdspc[0], &in.solvbox[0]});
    in.solvcut = vri::unset_real;
    in.biaspotential = 0.0;
    for (std::int32_t* v :
         {&in.closureorder,     &in.ng3[0],       &in.mdiis_nvec,     &in.mdiis_method,
          &in.maxstep,          &in.npropagate,   &in.centering,      &in.zerofrc,
          &in.apply_rism_force, &in.polardecomp,  &in.entropicdecomp, &in.gfcorrection,
          &in.pcpluscorrection, &in.rismnrespa,   &in.fcestride,      &in.fcenbasis,
          &in.fcenbase,         &in.fcecrd,       &in.fceweigh,       &in.fcetrans,
          &in.fcesort,          &in.fceifreq,     &in.fcentfrcor,     &in.fcewrite,
          &in.fceread,          &in.saveprogress, &in.ntwrism,        &in.verbose,
          &in.progress,         &in.treedcforder, &in.treetcforder,   &in.treecoulomborder,
          &in.treedcfn0,        &in.treetcfn0,    &in.treecoulombn0})
        *v = vri::unset_int;
    in.write_thermo = 0;
    in.irism = 3;
    // A bool has no spare value to mean not given, so these are taken as they stand. All three are
    // set to the opposite of their defaults to make the effect visible.
    in.asympcorr = false;
    in.stoponfail = false;
    in.treecoulomb = true;
    // Merges into the global record, over the values read from the group above.
    ri::update_param(in);
    const vri::Rismprm_rec& p = vri::rismprm;
    EXPECT_EQ(p.irism, 3);
    EXPECT_FALSE(p.asympcorr);
    EXPECT_FALSE(p.stoponfail);
    EXPECT_TRUE(p.treecoulomb);
    // Not given by the caller, yet not simply left over either: the merge must leave the derived
    // values in agreement with the periodic potential and the buffer.
    EXPECT_EQ(p.centering, 1);  // derived from the blank periodic potential
    EXPECT_EQ(p.solvcut, 10.0); // the buffer
    EXPECT_EQ(p.buffer, before.buffer);
    EXPECT_EQ(p.mdiis_nvec, 7);
    EXPECT_EQ(p.verbose, 2);
    EXPECT_EQ(p.closureorder, 2);
    EXPECT_EQ(p.maxstep, before.maxstep);
    EXPECT_EQ(p.mdiis_del, before.mdiis_del);
    EXPECT_EQ(p.fcecut, before.fcecut);
    EXPECT_EQ(p.chargesmear, before.chargesmear);
    EXPECT_EQ(p.grdspc, before.grdspc);
    EXPECT_EQ(p.solvbox, before.solvbox);
    EXPECT_EQ(p.ng3, before.ng3);
    EXPECT_EQ(p.uccoeff, before.uccoeff);
    EXPECT_EQ(p.treecoulombn0, before.treecoulombn0);
    EXPECT_EQ(p.fceread, before.fceread);
    // The record carries 0 here, but the merge does not take it over, and the value from the
    // defaults stays.
    EXPECT_EQ(vri::rismprm.write_thermo, 1);

    // The other fields still carry their marks from the first merge, so of the marked options only
    // those set here can change. grdspc is now given in full, and all three spacings are taken.
    in.buffer = 20.0;
    in.solvcut = 5.0;
    in.maxstep = 7;
    in.biaspotential = 0.25;
    in.grdspc = {0.3, 0.4, 0.5};
    ri::update_param(in);
    EXPECT_EQ(vri::rismprm.buffer, 20.0);
    // A cut-off given by the caller is kept and no longer follows the buffer, which is 20 by now.
    EXPECT_EQ(vri::rismprm.solvcut, 5.0);
    EXPECT_EQ(vri::rismprm.maxstep, 7);
    EXPECT_EQ(vri::rismprm.biaspotential, 0.25);
    EXPECT_EQ(vri::rismprm.grdspc, (std::array<double, 3>{0.3, 0.4, 0.5}));
}

TEST_F(Rism_options, EarlyReadGivesThePeriodicPotential) {
    const std::string path = kestro::testing::temp_path("mdin");
    for (const auto& [group, periodic] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"periodic='pme'", "pme"}, {"periodic='ewald', buffer=-1", "ewald"}}) {
        { std::ofstream(path) << "title\n &cntrl irism=1 /\n &rism " << group << " /\n"; }
        // Starts out non-blank on purpose: for a group without the periodic key the routine must
        // overwrite the text with blanks, not leave it untouched.
        kestro::Fixed_text<8> result("x");
        ASSERT_EQ(exit_status_of([&] { ri::rism_getperiodicpotential(path, result); }), -1);
        EXPECT_EQ(result.trimmed(), periodic);
        EXPECT_FALSE(kestro::units::is_open(55)); // opened here, so closed again
    }
    // A file that cannot be opened ends the run, with the message on the 3D-RISM error unit.
    Unit_capture err(error_unit);
    EXPECT_EQ(exit_status_of([] {
                  kestro::Fixed_text<8> r;
                  ri::rism_getperiodicpotential("/no/such", r);
              }),
              1);
    EXPECT_NE(err.text().find("ERROR> opening /no/suchfailed. IOSTAT="), std::string::npos);
    std::remove(path.c_str());
}

// The echo of the defaults and of a group setting every key, written from the formats.
TEST_F(Rism_options, EchoFollowsItsFormats) {
    ASSERT_EQ(read_and_check("").status, -1);
    {
        // A unit of its own, so that the text holds nothing but the echo.
        Unit_capture out(45);
        ri::write_echo(45);
        // The echo shows normalised values: solvcut prints as 14, not as the -1 it starts from.
        // Names are padded to 8 characters, so the blanks before a newline are part of the format.
        // Some labels are cut short, such as write_ther and mdiis_re, and fceenormsw prints with a
        // D exponent while other reals use E.
        const std::string expected =
            "3D-RISM:\n"
            "     closure   =  KH      \n"
            "     uccoeff   =  0.00000E+00  0.00000E+00  0.00000E+00  0.00000E+00 \n"
            "     solvcut   =  14.00000, buffer  =  14.00000\n"
            "     grd_spc   =   0.50000    0.50000    0.50000 \n"
            "     ng3       =        -1         -1         -1 \n"
            "     solvbox   =  -1.00000   -1.00000   -1.00000 \n"
            "     tolerance =  1.00E-05\n"
            "     mdiis_del =   0.70000, mdiis_nv=         5\n"
            "     mdiis_meth=         2, mdiis_re=  1.00E+01\n"
            "     maxstep   =     10000, npropaga=         5\n"
            "     centering =         1, zerofrc =         1\n"
            "     apply_rism=         1, asympcorr=         T\n"
            "     rismnrespa=         1, fcestrid=         0, fcecut  =9999.00000\n"
            "     fcenbasis =        20, fcenbase=        20, fcecrd  =         0\n"
            "|     fceweigh =         0, fcetrans     =         0  , fcesort    =         0\n"
            "|     fceifreq =         1, fceenormsw=  0.00D+00, fcentfrcor=         0\n"
            "|     fcewrite =    0         , fceread  =    0\n"
            "     polarDecomp         =         0, entropicDecomp    =         0\n"
            "     gfCorrection        =         0, pcplusCorrection  =         0\n"
            "     periodic            =         \n"
            "     write_ther=         1, volfmt  =  mrc     \n"
            "     saveprogre=         0, ntwrism =        -1, verbose =         0\n"
            "     stoponfail     =    T\n"
            "     molReconstruct =    F\n"
            "     progress  =         1\n"
            "     treeDCF        =    T, treeTCF      =    T, treeCoulomb      =    F\n"
            "     treeDCFMAC     = 0.100, treeTCFMAC   = 0.100, treeCoulombMAC   = 0.100\n"
            "     treeDCFOrder   =    2, treeTCFOrder =    2, treeCoulombOrder =    2\n"
            "     treeDCFN0      =  500, treeTCFN0    =  500, treeCoulombN0    =  500\n"
            "     asympKSpaceTolerance = -1.00E+00, chargeSmear = 1.000\n"
            "     ljToleranc= -1.00E+00\n"
            "     biasPotent=   0.00000\n";
        EXPECT_EQ(out.text(), expected);
    }
    // Neighbouring options get different values wherever they could be confused, such as 100, 200
    // and 300 for the three tree sizes, so a value printed under the wrong label fails the
    // comparison. closureorder=2 is accepted next to a closure list because 'pse2' carries its own
    // number.
    ASSERT_EQ(read_and_check("closure='kh','pse2', closureorder=2, tolerance=1e-3,1e-8, "
                             "uccoeff=-0.149,-0.1136,-0.0002,0.0, buffer=12, grdspc=0.4,0.4,0.4, "
                             "solvcut=9, mdiis_nvec=7, mdiis_del=0.5, mdiis_method=1, "
                             "mdiis_restart=20, maxstep=300, npropagate=3, centering=2, "
                             "zerofrc=0, apply_rism_force=0, asympcorr=.false., rismnrespa=3, "
                             "fcecut=12, fcenbasis=30, fcenbase=25, fcecrd=1, fceweigh=1, "
                             "fcetrans=2, fcesort=1, fceifreq=3, fceenormsw=0.25, "
                             "fcentfrcor=1, fcewrite=0, fceread=0, polardecomp=1, "
                             "entropicdecomp=0, gfcorrection=1, pcpluscorrection=1, "
                             "write_thermo=0, volfmt='ccp4', saveprogress=2, ntwrism=10, "
                             "verbose=1, stoponfail=.false., molreconstruct=.true., progress=0, "
                             "treedcf=.false., treetcf=.false., treecoulomb=.true., "
                             "treedcfmac=0.2, treetcfmac=0.3, treecoulombmac=0.4, "
                             "treedcforder=3, treetcforder=4, treecoulomborder=5, treedcfn0=100, "
                             "treetcfn0=200, treecoulombn0=300, asympkspacetolerance=1e-7, "
                             "chargesmear=0.5, ljtolerance=1e-3, biaspotential=0.125, "
                             "pa_orient=1, rmsd_orient=1, selftest=.true., ng3=8,8,8, "
                             "solvbox=4,4,4")
                  .status,
              -1);
    Unit_capture out(45);
    ri::write_echo(45);
    // Two closures print side by side, each padded to 8 characters with two blanks between them,
    // and the tolerance line grows in the same way. solvcut stays at the 9 that was given instead
    // of following the buffer of 12.
    const std::string expected =
        "3D-RISM:\n"
        "     closure   =  KH        PSE2    \n"
        "     uccoeff   = -1.49000E-01 -1.13600E-01 -2.00000E-04  0.00000E+00 \n"
        "     solvcut   =   9.00000, buffer  =  12.00000\n"
        "     grd_spc   =   0.40000    0.40000    0.40000 \n"
        "     ng3       =         8          8          8 \n"
        "     solvbox   =   4.00000    4.00000    4.00000 \n"
        "     tolerance =  1.00E-03  1.00E-08\n"
        "     mdiis_del =   0.50000, mdiis_nv=         7\n"
        "     mdiis_meth=         1, mdiis_re=  2.00E+01\n"
        "     maxstep   =       300, npropaga=         3\n"
        "     centering =         2, zerofrc =         0\n"
        "     apply_rism=         0, asympcorr=         F\n"
        "     rismnrespa=         3, fcestrid=         0, fcecut  =  12.00000\n"
        "     fcenbasis =        30, fcenbase=        25, fcecrd  =         1\n"
        "|     fceweigh =         1, fcetrans     =         2  , fcesort    =         1\n"
        "|     fceifreq =         3, fceenormsw=  0.25D+00, fcentfrcor=         1\n"
        "|     fcewrite =    0         , fceread  =    0\n"
        "     polarDecomp         =         1, entropicDecomp    =         0\n"
        "     gfCorrection        =         1, pcplusCorrection  =         1\n"
        "     periodic            =         \n"
        "     write_ther=         0, volfmt  =  ccp4    \n"
        "     saveprogre=         2, ntwrism =        10, verbose =         1\n"
        "     stoponfail     =    F\n"
        "     molReconstruct =    T\n"
        "     progress  =         0\n"
        "     treeDCF        =    F, treeTCF      =    F, treeCoulomb      =    T\n"
        "     treeDCFMAC     = 0.200, treeTCFMAC   = 0.300, treeCoulombMAC   = 0.400\n"
        "     treeDCFOrder   =    3, treeTCFOrder =    4, treeCoulombOrder =    5\n"
        "     treeDCFN0      =  100, treeTCFN0    =  200, treeCoulombN0    =  300\n"
        "     asympKSpaceTolerance =  1.00E-07, chargeSmear = 0.500\n"
        "     ljToleranc=  1.00E-03\n"
        "     biasPotent=   0.12500\n";
    EXPECT_EQ(out.text(), expected);
    // The echo has no line for pa_orient or selftest, so they are checked directly. pa_orient is
    // stored beside the record, not in it.
    EXPECT_EQ(vri::pa_orient, 1);
    EXPECT_TRUE(vri::rismprm.selftest);
}

} // namespace
