// Energy report of a minimisation: the largest force component, the block's lines by the run's
// switches, the run-information file holding the last block only, and re-evaluation writing
// nothing there.
#include "kestro/md/min_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/core/ff11_mod.h"
#include "kestro/core/run_options.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
using run_options::mdi;

// Atom numbers count from one: the -3 at index 4 belongs to atom 4 / 3 + 1 = 2, and its size
// decides, not its sign. With no non-zero component, or none at all, the expected answer is still
// atom 1, so a caller can look up that atom's name.
TEST(Grdmax, LargestComponentFirstOfTiesAndZeros) {
    struct Case {
        const char* name;
        std::vector<double> f;
        double gmax;
        int atom;
    };
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0}, 0.0, 1},
        {"negative wins", {1, 0, 0, 0, -3, 0}, 3.0, 2},
        {"tie keeps the first", {0, 0, 2, -2, 0, 0, 2, 0, 0}, 2.0, 1},
        {"z of the third atom", {0.1, 0, 0, 0, 0, 0, 0, 0, 0.5}, 0.5, 3},
        {"empty", {}, 0.0, 1},
    };
    for (const Case& c : cases) {
        // Both outputs start at -1, a value no case expects, so a path that returns without
        // writing them fails, the empty force vector included.
        double g = -1;
        std::int32_t a = -1;
        grdmax(c.f, g, a);
        EXPECT_EQ(g, c.gmax) << c.name;
        EXPECT_EQ(a, c.atom) << c.name;
    }
}

// The first fields are the inputs of one run. The strings in present are whole lines with their
// line feeds, so width and decimals count; those in absent are bare labels that must not occur
// anywhere in the block.
struct Line_case {
    const char* name;
    int igb, gbsa;
    double constraint, dvdl;
    bool cmap;
    std::vector<std::string> present, absent;
};

// The lines every case must start with, whatever its switches. They match the arguments of the
// printe call below: step 7, rms 0.25, largest component 1.5, atom 3 named CA, and the energy
// -12.3456 rounded to four decimals as -1.2346E+01.
std::string head() {
    return "\n\n   NSTEP       ENERGY          RMS            GMAX         NAME    NUMBER\n"
           "      7      -1.2346E+01     2.5000E-01     1.5000E+00     CA          3\n\n"
           " BOND    =        1.0000  ANGLE   =        2.0000  DIHED      =        3.0000\n";
}

// Each energy term gets its own whole number from 1 to 11, so a line that prints the wrong term
// shows it at once.
TEST(Printe, LinesByTheRunsSwitches) {
    // EVELMO is the total without the restraint energy: -12.3456 - 2.5 = -14.8456. It is expected
    // only where that energy is not zero, and DV/DL likewise only for a non-zero derivative.
    const Line_case cases[] = {
        {"vacuum: HBOND line",
         0,
         0,
         0,
         0,
         false,
         {" VDWAALS =        4.0000  EEL     =        5.0000  HBOND      =        6.0000\n",
          " 1-4 VDW =        7.0000  1-4 EEL =        8.0000  RESTRAINT  =        0.0000\n"},
         {"EGB", "EVELMO", "DV/DL", "ESURF", "CMAP"}},
        {"GB with surface",
         5,
         1,
         0,
         0,
         false,
         {" VDWAALS =        4.0000  EEL     =        5.0000  EGB        =        9.0000\n",
          " ESURF   =       10.0000\n"},
         {"HBOND", "EVELMO"}},
        {"restraint energy", 6, 0, 2.5, 0, false, {" EVELMO  =      -14.8456\n"}, {"DV/DL"}},
        {"dV/dlambda", 6, 0, 0, 0.75, false, {" DV/DL  =         0.7500\n"}, {"EVELMO"}},
        {"CMAP topology", 6, 0, 0, 0, true, {" CMAP    =       11.0000\n"}, {"EPOLAR"}},
    };
    for (const Line_case& c : cases) {
        mdi.igb = c.igb;
        mdi.gbsa = c.gbsa;
        mdi.imin = 1;
        // The CMAP switch lives outside mdi, so it needs its own reset after the loop as well.
        ff11_mod::cmap_active = c.cmap ? 1 : 0;
        state::State_rec e;
        auto& p = e.pot;
        p.tot = -12.3456;
        p.bond = 1;
        p.angle = 2;
        p.dihedral = 3;
        p.vdw = 4;
        p.elec = 5;
        p.hbond = 6;
        p.vdw_14 = 7;
        p.elec_14 = 8;
        p.gb = 9;
        p.surf = 10;
        p.cmap = 11;
        p.constraint = c.constraint;
        p.dvdl = c.dvdl;
        // The captures are made anew for each case; otherwise starts_with would compare against
        // the first case's block every time.
        kestro::testing::Unit_capture log(6), info(7);
        printe(7, 0.25, 1.5, e, 3, Word4("CA"));
        const std::string text = log.text();
        EXPECT_TRUE(text.starts_with(head())) << c.name << "\n" << text;
        for (const std::string& s : c.present)
            EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s << "\n" << text;
        for (const std::string& s : c.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s;
        EXPECT_EQ(info.text(), text) << c.name; // the same block on unit 7
    }
    // These are globals of the process, and a value left here would change which lines the later
    // tests see.
    mdi = {};
    ff11_mod::cmap_active = 0;
}

// Two reports go out with different energies. Unit 6 must keep both, while on unit 7 the second
// replaces the first.
TEST(ReportMinProgress, InformationFileHoldsTheLastBlockOnly) {
    mdi = {};
    mdi.imin = 1;
    mdi.igb = 6;
    const std::vector<Word4> names = {"N", "CA", "C"};
    // The largest component is the -4 at index 7, so the row shows 4.0000E+00 with atom 7 / 3 + 1
    // = 3 and its name C.
    const std::vector<double> f = {0, 0, 0, 0, 0, 0, 0, -4, 0};
    state::State_rec e;
    kestro::testing::Unit_capture log(6), info(7);
    // The first energy serves as the marker: 1.0000E+00 matches none of the numbers in the second
    // row, so finding it on unit 7 means the old block survived.
    e.pot.tot = 1.0;
    report_min_progress(1, 0.5, f, e, names, {});
    e.pot.tot = 0.5;
    report_min_progress(2, 0.25, f, e, names, {});
    const std::string text = info.text();
    EXPECT_EQ(text.find("1.0000E+00"), std::string::npos) << text;
    EXPECT_NE(text.find("      2       5.0000E-01     2.5000E-01     4.0000E+00     C           3"),
              std::string::npos)
        << text;
    EXPECT_NE(log.text().find("1.0000E+00"), std::string::npos);

    // Re-evaluation of frames writes nothing on unit 7.
    mdi.imin = 5;
    // The first capture of unit 7 was already read into text above, so this second one sees only
    // what the next call writes.
    kestro::testing::Unit_capture info5(7);
    report_min_results(3, 0.1, {}, f, e, names);
    EXPECT_EQ(info5.text(), "");
    mdi = {};
}

// Unit 6 gets the heading before the block, and with imin = 1 unit 7 gets the result row too. One
// atom with zero forces gives a largest component of zero, reported for atom 1.
TEST(ReportMinResults, FinalResultsHeading) {
    mdi = {};
    mdi.imin = 1;
    mdi.igb = 6;
    const std::vector<Word4> names = {"N"};
    const std::vector<double> f = {0, 0, 0};
    state::State_rec e;
    kestro::testing::Unit_capture log(6), info(7);
    report_min_results(9, 0.0, {}, f, e, names);
    EXPECT_TRUE(log.text().starts_with("\n\n                    FINAL RESULTS\n\n\n\n   NSTEP"))
        << log.text();
    EXPECT_NE(info.text().find("      9       0.0000E+00     0.0000E+00     0.0000E+00     N "),
              std::string::npos)
        << info.text();
    mdi = {};
}

} // namespace
