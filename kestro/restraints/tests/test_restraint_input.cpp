/*
 * Runs the restraint reader nmrred on option text written to a temporary directory, then checks
 * the tables it fills, the counters it sets and the log it prints. A test builds its text, often
 * through with_disang, and hands it to read, which resets the global state, opens the text on a
 * unit, captures standard output and returns everything in a Read_result. Inputs that must stop
 * the reader go through the same path under a guard that turns the stop into an exception. Further
 * tests write filled tables back as groups and read them again, and compare a listed torsion with
 * one computed independently. The directory object must outlive each read that uses its files.
 */
#include "kestro/restraints/nmrred.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestro/core/file_io_dat.h"
#include "kestro/core/nmr_records.h"
#include "kestro/restraints/tests/restraint_fixture.h"
#include "kestro/restraints/tests/small_peptide.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace {

namespace fs = std::filesystem;
using namespace kestro::nmr;

constexpr int option_unit = 15;
// Degrees per radian: groups give angles in degrees, while the tables hold them in radians.
constexpr double deg = 57.29577951308232;

// The peptide with every atom at its own place (no three atoms on a line), mass 12.
struct System {
    // Declared ahead of x and mass because members are initialised in declaration order and both
    // are computed from it.
    restraint_test::Small_peptide pep;
    std::vector<double> x, mass;
    System() : x(pep.positions()), mass(static_cast<std::size_t>(pep.natom()), 12.0) {}
    Restraint_system sys() const { return {x, mass, pep.names(), pep.natom()}; }
    // Takes atom numbers from 1, as the groups do; the coordinates of atom a start at 3 * (a - 1).
    double distance(int a, int b) const {
        double s = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = x[3 * (a - 1) + k] - x[3 * (b - 1) + k];
            s += d * d;
        }
        return std::sqrt(s);
    }
};

struct Read_result {
    restraint_test::Tables tb;
    std::string log;
    std::int32_t nstep0 = 0;
    std::string next_line; // the option-file line after the sections
    // mxwt is the room for weight cards; only the test that never gives an END card needs more
    // than the default.
    explicit Read_result(int mxwt = 10) : tb(12, 12, 0, mxwt) {}
};

// Files of one test in a fresh directory.
struct Files {
    // The name joins the process id and the running test, so parallel test processes keep apart.
    // Two objects alive at once in one test would share the directory, and the first to go would
    // delete it for both. Construction outside a running test would fail, since
    // current_test_info() is then null.
    fs::path dir;
    Files() {
        dir = fs::temp_directory_path() /
              ("restraint_input_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    ~Files() { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of this statement, so the text is completely
        // on disk before the path is returned.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

// These globals outlive a read. Without the reset, the file names and listing unit of one read
// would still be set when the next begins.
void fresh() {
    kestro::file_io_dat::iredir.fill(0);
    kestro::file_io_dat::owrite = "R";
    kestro::restraints::nmr1 = {};
}

// Reads `options` (and whatever files it names) through the reader; `guarded` expects a stop.
Read_result read(const std::string& options, const Files& files, bool guarded = false,
                 int mxwt = 10) {
    fresh();
    // One shared system for all reads. It is built the same way as the System a test makes for
    // itself, so distances computed there can be compared with what the reader stored.
    static const System s;
    Read_result run(mxwt);
    const std::string path = files.write("mdin", options);
    kestro::units::open(option_unit, path, kestro::units::Status::old_file,
                        kestro::units::Form::formatted, kestro::units::Position::rewind);
    testing::internal::CaptureStdout();
    // The guard has to be alive while nmrred runs, so that a fatal stop arrives as Fatal_exit
    // instead of ending the test program. On this path nstep0 keeps its initial 0.
    if (guarded) {
        kestro::Mexit_guard guard;
        EXPECT_THROW(nmrred(s.sys(), run.tb.t, run.tb.c, run.tb.r, option_unit, 6),
                     kestro::Fatal_exit);
    } else {
        run.nstep0 = nmrred(s.sys(), run.tb.t, run.tb.c, run.tb.r, option_unit, 6);
    }
    run.log = testing::internal::GetCapturedStdout();
    // Read from the same unit after nmrred has returned or stopped, so it shows how far into the
    // option text the reader went.
    kestro::units::read_line(option_unit, run.next_line);
    kestro::units::close(option_unit);
    // The reader's own units are closed here too, so that the next read can use them again
    // whichever way this one ended.
    for (int u : {disang_unit, listin_file_unit})
        kestro::units::close(u);
    return run;
}

bool has(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

// A fixed weight card "(a8,2i7,2f12.6,2i7)".
std::string card(const char* type, int s1, int s2, const char* v1, const char* v2, int inc = 0,
                 int mult = 0) {
    // The columns add up to 8 + 7 + 7 + 12 + 12 + 7 + 7 = 60. The printf widths are minimums, so a
    // longer type or value would shift the fields after it; DUMPFREQ fills its 8 exactly. The
    // values are strings so that a card can leave one blank or drop its decimal point.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-8s%7d%7d%12s%12s%7d%7d\n", type, s1, s2, v1, v2, inc, mult);
    return buf;
}

TEST(Restraint_input, WeightCardsAndRedirections) {
    Files files;
    {
        const Read_result r = read("&cntrl nmropt=1 /\n", files, true);
        // Comparing from the last " ERROR" to the end of the log also checks that nothing is
        // printed after the message.
        EXPECT_EQ(r.log.substr(r.log.rfind(" ERROR")),
                  " ERROR: No \"wt\" namelist with TYPE=END found\n");
    }
    // A misspelt type stops at the card and lists the words a card takes (the heating ramp's
    // TEMP0 among them), in both card forms.
    for (const std::string& options :
         {std::string("&cntrl /\n&wt type='TEMPO', istep1=0, istep2=1000, value1=100 /\n"),
          "&formwt /\n" + card("TEMPO", 0, 1000, "100.0", "300.0")}) {
        // The word ends in the letter O, where the valid TEMP0 ends in the digit 0.
        const Read_result r = read(options, files, true);
        const std::string tail = r.log.substr(r.log.rfind(" Error: Invalid TYPE flag in line:"));
        EXPECT_TRUE(has(tail, "\n TEMPO ")) << tail;
        EXPECT_TRUE(has(tail, "The TYPE flags of a weight card")) << tail;
        for (const char* word :
             {"BOND,", "TEMP0,", "TAUTP,", "REST,", "END,", "DISAVI,", "DUMPFREQ"})
            EXPECT_TRUE(has(tail, word)) << word << "\n" << tail;
    }
    {
        const Read_result r = read("&cntrl /\n&wt type='END' /\nnot a redirection\n", files);
        EXPECT_TRUE(has(r.log, "** No weight changes given **"));
        EXPECT_TRUE(has(r.log, "No valid redirection requests found"));
        EXPECT_TRUE(has(r.log, "** No restraint defined **"));
        EXPECT_EQ(r.tb.c.nwt, 0);
        // A line that is no redirection must be left unread on the unit for whoever reads it next.
        EXPECT_EQ(r.next_line, "not a redirection");
    }
    // Fixed cards: implied decimals, comment lines, the cards that take no position.
    const std::string disang = files.write("LISTIN.dat", "# one comment\n\n");
    // BOND, TEMP0, SHORT and ANGLE take positions 1 to 4 of the weight table. NSTEP0, STPMLT and
    // DUMPFREQ set single values instead, DISAVE is dropped with a warning, and END closes the
    // list. The checks below follow this order.
    const std::string cards = "&formwt /\n" + card("BOND", 0, 100, "0.0", "-2.0") +
                              "# a comment line\n" + card("TEMP0", 0, 0, "3000000", "0") +
                              card("NSTEP0", 40, 0, "", "") + card("STPMLT", 0, 0, "2.5", "") +
                              card("DISAVE", 0, 0, "1.0", "") + card("SHORT", 5, 2, "1.0", "2.0") +
                              card("ANGLE", 5, 2, "1.0", "2.0") + card("DUMPFREQ", 7, 0, "", "") +
                              card("END", 0, 0, "", "");
    // A blank line stands between the cards and the redirections, and the lower-case keyword at
    // the end must not be taken as one.
    const Read_result r = read(cards + "\nDISANG=" + disang + "\nLISTIN=POUT\ndisang=x\n", files);
    const auto& t = r.tb.t;
    EXPECT_EQ(r.tb.c.nwt, 4);
    EXPECT_EQ(r.nstep0, 40);
    EXPECT_DOUBLE_EQ(r.tb.r.stpmlt, 2.5);
    EXPECT_EQ(r.tb.c.dumpfreq, 7);
    // BOND 0 / -2 stored as 1e-7 / 0: the line from 1e-7 at step 0 to 0 at step 100.
    EXPECT_EQ(t.wt_type(1, 1), 1);
    // Element 1 is the slope and element 2 the value at step 0: (0 - 1e-7) / 100 = -1e-9.
    EXPECT_DOUBLE_EQ(t.wt_vals(1, 1), -1.0e-9);
    EXPECT_DOUBLE_EQ(t.wt_vals(2, 1), 1.0e-7);
    EXPECT_EQ(t.wt_type(1, 2), 13);
    EXPECT_DOUBLE_EQ(t.wt_vals(2, 2), 3.0); // six implied decimals
    // The ignored DISAVE left position 3 to SHORT, which keeps its steps; ANGLE gets (2, 5).
    EXPECT_EQ(t.wt_type(1, 3), 18);
    // ishrt is the position of the SHORT card in the table, not a step number.
    EXPECT_EQ(r.tb.c.ishrt, 3);
    EXPECT_EQ(std::vector<int>(t.wt_steps(3).begin(), t.wt_steps(3).end()),
              (std::vector<int>{5, 2, 0}));
    EXPECT_EQ(t.wt_type(1, 4), 2);
    EXPECT_EQ(t.wt_steps(1, 4), 2);
    EXPECT_EQ(t.wt_steps(2, 4), 5);
    // The echoed line is padded to 80 columns: 17 characters with the leading blank, then 63
    // blanks.
    EXPECT_TRUE(has(r.log, " # a comment line" + std::string(63, ' ') + "\n")) << r.log;
    EXPECT_TRUE(has(r.log, " Warning: Averaging request ignored.\n"));
    std::size_t warnings = 0;
    for (std::size_t p = r.log.find("ISTEP1 >= ISTEP2"); p != std::string::npos;
         p = r.log.find("ISTEP1 >= ISTEP2", p + 1))
        ++warnings;
    // Eight of the cards have a first step that is not below the second, from 0 0 to 7 0, but only
    // two warnings are expected.
    EXPECT_EQ(warnings, 2u);
    // DISANG=.../LISTIN.dat sets DISANG only; LISTIN=POUT lists on the run log; "disang=x" stays.
    using kestro::file_io_dat::iredir;
    // iredir holds the length of a redirected name and redir the text; index 2 belongs to DISANG
    // and index 0 to LISTIN.
    EXPECT_EQ(iredir[2], static_cast<int>(disang.size()));
    EXPECT_EQ(kestro::file_io_dat::redir[0].str(), "POUT");
    // POUT selects the output unit that read passes to nmrred, which is 6.
    EXPECT_EQ(kestro::restraints::nmr1.listin_unit, 6);
    EXPECT_EQ(r.next_line, "disang=x");
    EXPECT_TRUE(has(r.log, "  DISANG    = " + disang + "\n"));
    EXPECT_TRUE(has(r.log, "Here are comments from the DISANG input file:\n# one comment\n\n"));
}

// Options naming a DISANG file with `groups`, the listing on the run log.
std::string with_disang(const Files& files, const std::string& groups) {
    // The file name is fixed, so a second call with the same Files overwrites the first text. Read
    // the first result before writing the next.
    const std::string disang = files.write("disang", groups);
    return "&wt type='END' /\nDISANG=" + disang + "\nLISTIN=POUT\n";
}

TEST(Restraint_input, GroupsFillTheTables) {
    Files files;
    const System s;
    // Order matters in this text: a key that a group leaves out keeps its value from the group
    // before. Groups 8 and 9 thus run with the rk2 = rk3 = 1 of group 7, and group 9 with the
    // limits of group 8.
    const std::string groups =
        "&rst iat=1,2, r1=1, r2=2, r3=3, r4=4, rk2=10, rk3=10 /\n"
        "&rst iat=3,5 /\n"                                                  // 2: kept well
        "&rst iat=1,2,3,4, r0=60, k0=10 /\n"                                // 3: torsion shortcut
        "&rst iat=1,2,3, r0=109.5, k0=5 /\n"                                // 4: angle shortcut
        "&rst iat=1,20, r0=3, k0=10 /\n"                                    // 5: distance shortcut
        "&rst iat=1,2,3,4, rstwt=0,2, r1=0,r2=1,r3=2,r4=3,rk2=4,rk3=5 /\n"  // 6: distance 3-4
        "&rst iat=1,2,3,4,5,6,7,8, r1=0,r2=10,r3=20,r4=180,rk2=1,rk3=1 /\n" // 7: plane-plane
        "&rst iat=-1,20, igr1=5,3,4,10, r1=0,r2=1,r3=2,r4=3 /\n"            // 8: ranges
        "&rst iat=1,30, nstep1=500, nstep2=100 /\n"                         // 9: window swap
        "&rst iat=1,20, irstyp=1, r1=-0.5, r2=0, r3=0, r4=0.5 /\n"          // 10: around the start
        "&rst restraint='distance(com(:1@CA,:1@CB), :3@N)', r1=0,r2=1,r3=2,r4=3 /\n" // 11
        "&rst r1=1, r2=2, r3=3, r4=4 /\n" // no atoms: the list ends here
        "&rst iat=7,8 /\n"
        "&rst iat=9,10 /\n";
    const Read_result r = read(with_disang(files, groups), files);
    const auto& t = r.tb.t;
    // Group 12 names no atom and ends the list, so 11 restraints are kept and the two groups
    // behind it are only counted in the message.
    ASSERT_EQ(r.tb.c.nmrnum, 11) << r.log;
    EXPECT_NE(r.log.find("ends at its &rst group 12, which names no atom; the 2 &rst groups "
                         "after it are not read."),
              std::string::npos)
        << r.log;
    // Element 2 of each schedule is the value at step 0, which is the whole value for a restraint
    // that does not vary in time.
    auto sched = [&](int i) {
        return std::vector<double>{t.r1_sched(2, i), t.r2_sched(2, i),  t.r3_sched(2, i),
                                   t.r4_sched(2, i), t.rk2_sched(2, i), t.rk3_sched(2, i)};
    };
    // The tolerance is relative for large entries and absolute near 0, where a purely relative one
    // would demand exact equality.
    auto near = [](const std::vector<double>& a, const std::vector<double>& b) {
        for (std::size_t k = 0; k < a.size(); ++k)
            if (std::abs(a[k] - b[k]) > 1e-12 * (1 + std::abs(b[k])))
                return false;
        return true;
    };
    struct Row {
        int i, kind;
        std::vector<double> sched;
        std::vector<int> atoms; // first entries of rst_atoms as offsets or group markers
    };
    // Atoms are stored as 3 * (number - 1): atom 20 gives 57, and an unused position, atom 0,
    // gives -3. The shortcuts expand r0 by kind: a torsion of 60 gets 60 - 180 = -120 and 60 + 180
    // = 240, an angle gets 0 and 180, and a distance of 3 gets 0 and 3 + 500 = 503. Group 6 has
    // one non-zero weight, 2 on atoms 3 and 4, so it becomes a plain distance with constants 4 * 2
    // = 8 and 5 * 2 = 10.
    const Row rows[] = {
        {1, 1, {1, 2, 3, 4, 10, 10}, {0, 3, -3}},
        {2, 1, {1, 2, 3, 4, 10, 10}, {6, 12, -3}},
        {3, 3, {-120 / deg, 60 / deg, 60 / deg, 240 / deg, 10, 10}, {0, 3, 6, 9, -3}},
        {4, 2, {0, 109.5 / deg, 109.5 / deg, 180 / deg, 5, 5}, {0, 3, 6, -3}},
        {5, 1, {0, 3, 3, 503, 10, 10}, {0, 57, -3}},
        {6, 1, {0, 1, 2, 3, 8, 10}, {6, 9, -3}},
        {7, 5, {0, 10 / deg, 20 / deg, 180 / deg, 1, 1}, {0, 3, 6, 9, 12, 15, 18, 21}},
        {8, 1, {0, 1, 2, 3, 1, 1}, {-1, 57, -3}},
        {9, 1, {0, 1, 2, 3, 1, 1}, {0, 87, -3}},
    };
    for (const Row& w : rows) {
        EXPECT_EQ(t.rst_kind(1, w.i), w.kind) << w.i;
        EXPECT_TRUE(near(sched(w.i), w.sched)) << w.i;
        for (std::size_t k = 0; k < w.atoms.size(); ++k)
            EXPECT_EQ(t.rst_atoms(static_cast<int>(k) + 1, w.i), w.atoms[k]) << w.i << " " << k;
    }
    // igr1 5, 3, 4, 10: ranges (3, 5) and (10, 10), whatever the order.
    EXPECT_EQ(t.rst_atoms(9, 8), -2);
    // For a group at position p, entries p and p + 8 of rst_atoms are the negated numbers of its
    // first and last range. Here they are -1 and -2, so the group owns ranges 1 and 2.
    EXPECT_EQ(t.grp_ranges(1, 1), 3);
    EXPECT_EQ(t.grp_ranges(2, 1), 5);
    EXPECT_EQ(t.grp_ranges(1, 2), 10);
    EXPECT_EQ(t.grp_ranges(2, 2), 10);
    EXPECT_EQ(t.rst_steps(1, 9), 100);
    EXPECT_EQ(t.rst_steps(2, 9), 500);
    // irstyp 1: the well sits around the distance at the coordinates.
    const double d = s.distance(1, 20);
    EXPECT_NEAR(t.r1_sched(2, 10), d - 0.5, 1e-12);
    EXPECT_NEAR(t.r2_sched(2, 10), d, 1e-12);
    EXPECT_NEAR(t.r4_sched(2, 10), d + 0.5, 1e-12);
    // The text: a centre of mass of ALA CA and CB (ranges 3-3 and 5-5) and PHE N.
    EXPECT_EQ(t.rst_atoms(1, 11), -3);
    // Ranges 1 and 2 belong to restraint 8, so this group takes 3 and 4. Its first entry, -3,
    // looks like an unused position; the negative entry 9 is what tells them apart.
    EXPECT_EQ(t.rst_atoms(9, 11), -4);
    EXPECT_EQ(t.rst_atoms(2, 11), 3 * 17);
    // The listing of the first restraint, on the run log.
    char rcurr[96];
    // The expected line is computed from the coordinates: the distance, its offset from the well
    // centre (2 + 3) / 2 = 2.5, and how far it lies outside 2 to 3, which is 0 inside.
    std::snprintf(rcurr, sizeof rcurr,
                  " Rcurr: %8.3f  Rcurr-(R2+R3)/2: %8.3f  MIN(Rcurr-R2,Rcurr-R3): %8.3f\n",
                  s.distance(1, 2), std::abs(s.distance(1, 2) - 2.5),
                  s.distance(1, 2) < 2   ? 2 - s.distance(1, 2)
                  : s.distance(1, 2) > 3 ? s.distance(1, 2) - 3
                                         : 0.0);
    const std::string first = "******\n N   (    1)-H   (    2)" + std::string(28, ' ') +
                              "NSTEP1=     0 NSTEP2=     0\n"
                              "R1 =   1.000 R2 =   2.000 R3 =   3.000 R4 =   4.000 RK2 =  "
                              "10.000 RK3 =   10.000\n" +
                              rcurr;
    EXPECT_TRUE(has(r.log, first)) << r.log;
    EXPECT_TRUE(has(r.log, " Atom ranges defining Center of Mass Group in the first position: \n"
                           "     3 ->     5/    10 ->    10/"))
        << r.log;
    EXPECT_TRUE(has(r.log, "                       Number of restraints read =    11\n"));
}

// A closing group, iat = 0 alone or no atoms at all, as the file's last group ends the list with
// nothing to say.
TEST(Restraint_input, AClosingGroupAtTheEndIsTakenQuietly) {
    for (const char* closing : {"&rst iat=0 /\n", "&rst /\n"}) {
        SCOPED_TRACE(closing);
        Files files;
        // Each turn has its own Files, removed before the next turn creates the directory of the
        // same name.
        const Read_result r = read(
            with_disang(files, std::string("&rst iat=1,2 /\n&rst iat=3,5 /\n") + closing), files);
        EXPECT_EQ(r.tb.c.nmrnum, 2) << r.log;
        EXPECT_EQ(r.log.find("ends at its &rst group"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("Number of restraints read =     2"), std::string::npos) << r.log;
    }
}

TEST(Restraint_input, StopsNameTheRestraint) {
    // A row passes when the log ends with its message followed by the line naming the restraint,
    // so later output would fail it.
    struct Row {
        const char* name;
        std::string groups;
        std::string message; // the end of the run log, before the line naming the restraint
        int restraint = 1;   // the restraint that line names
    };
    // Restraint 1 is the default because many texts hold a single group; rows with a valid group
    // ahead name 2, which shows that the count follows the groups. The multiplicative rows fail
    // because the change per increment is a root of rk2a / rk2: from 0 to 1 there is no ratio, and
    // from 2 to -1 it is -0.5. An iat = 0 group stops only when other groups follow it; as the
    // last group it closes the list quietly.
    const Row rows[] = {
        {"six positions without weights", "&rst iat=1,2,3,4,5,6 /\n",
         "Error: At least one weight must be non-zero in a generalized restraint.\n"},
        {"limits out of order", "&rst iat=1,2, r1=2, r2=1, r3=3, r4=4 /\n",
         " ERROR: r1 -> r4 (and r1a -> r4a) must be monotonically increasing; Offending "
         "restraint:\n******\n N   (    1)-H   (    2)" +
             std::string(28, ' ') +
             "NSTEP1=     0 NSTEP2=     0\nR1 =   2.000 R2 =   1.000 R3 =   3.000 R4 =   4.000 "
             "RK2 =   0.000 RK3 =    0.000\n"},
        {"atom past the last", "&rst iat=1,2 /\n&rst iat=1,38 /\n",
         " Error: Restraint 2: atom 38 is outside 1 .. 37.\n", 2},
        {"atom in a text past the last", "&rst restraint='distance(1, 99)' /\n",
         " Error: Restraint 1: atom 99 is outside 1 .. 37.\nrestraint = \"distance(1, 99)\"\n"},
        {"empty group", "&rst iat=-1,2, igr2=4 /\n",
         " Error: Restraint 1: the group at position 1 has no atoms.\n"},
        {"group atom past the last", "&rst iat=-1,2, igr1=4,40,5 /\n",
         " Error: Atom  2 in following group definition is greater than total # atoms\n"
         "    4   40\n"},
        {"multiplicative from rk2 0",
         "&rst iat=1,2, r1=0,r2=1,r3=2,r4=3, rk2=0, rk3=1, ifvari=1, nstep1=0, nstep2=10, "
         "r1a=0,r2a=1,r3a=2,r4a=3, rk2a=1, rk3a=1, imult=1 /\n",
         " Error: Restraint 1: a multiplicative change (imult > 0) needs rk2 and rk3 other than "
         "0 and of the signs of rk2a and rk3a.\n"},
        {"same atom in a plane", "&rst iat=1,1,2,3,4 /\n",
         "Error: Atom 1 and atom 2 cannot be the same in a plane restraint.\n"},
        {"grouped J-coupling", "&rst iat=-1,2,3,4, igr1=5,6, rjcoef=1,2,3 /\n",
         "Error: Atom groupings not supported for j-coupling restraints.\n"},
        {"non-finite constant", "&rst iat=1,2, rk2=1e999 /\n",
         "&rst: bad real value '1e999' for key 'rk2' (line 1 of the group: \"&rst iat=1,2, "
         "rk2=1e999 /\")\n"},
        {"multiplicative ratio below 0",
         "&rst iat=1,2, r1=0,r2=1,r3=2,r4=3, rk2=2, rk3=1, ifvari=1, nstep1=0, nstep2=10, "
         "r1a=0,r2a=1,r3a=2,r4a=3, rk2a=-1, rk3a=1, imult=1 /\n",
         " Error: Restraint 1: a multiplicative change (imult > 0) needs rk2 and rk3 other than "
         "0 and of the signs of rk2a and rk3a.\n"},
        {"name not in the residue", "&rst iat=1,2, iresid=1, atnam='CA','QQ' /\n",
         " Error: No atom QQ   in residue     2\n"
         "Error: Invalid residue number or atom name in restraint.\n"},
        // Texts and groups that would otherwise be dropped or run as another restraint.
        {"empty text", "&rst iat=1,2 /\n&rst restraint='' /\n&rst iat=3,4 /\n",
         " Error: Restraint 2: its restraint text is empty and it gives no iat.\n", 2},
        {"unclosed text", "&rst restraint='distance(1, 2' /\n",
         "Error: Unbalanced parentheses in restraint.\nrestraint = \"distance(1, 2\"\n"},
        // An atom 0 or one atom twice would drop restraints or run a constant.
        {"atom 0 first", "&rst iat=0,8 /\n&rst iat=1,2,3 /\n",
         " Error: Restraint 1: iat = 0,8 has atom 0 at position 1, before atom 8; atoms are "
         "numbered from 1 (a 0 ends the list).\n"},
        {"atom 0 alone before other groups", "&rst iat=1,2 /\n&rst iat=0 /\n&rst iat=1,2,3 /\n",
         " Error: Restraint 2: iat = 0 names atom 0 alone, which would end the list here and drop "
         "the 1 &rst group after it; atoms are numbered from 1.\n",
         2},
        {"atom 0 inside an angle", "&rst iat=1,2 /\n&rst iat=1,0,8 /\n",
         " Error: Restraint 2: iat = 1,0,8 has atom 0 at position 2, before atom 8; atoms are "
         "numbered from 1 (a 0 ends the list).\n",
         2},
        {"one atom twice in a distance", "&rst iat=1,1 /\n",
         " Error: Restraint 1: iat = 1,1 names atom 1 twice (positions 1 and 2): a restraint on "
         "one atom twice is a constant with no force; name distinct atoms.\n"},
        {"one atom twice in an angle", "&rst iat=3,5,3 /\n",
         " Error: Restraint 1: iat = 3,5,3 names atom 3 twice (positions 1 and 3): a restraint on "
         "one atom twice is a constant with no force; name distinct atoms.\n"},
        {"one atom twice in a torsion", "&rst iat=1,2,3,1 /\n",
         " Error: Restraint 1: iat = 1,2,3,1 names atom 1 twice (positions 1 and 4): a restraint "
         "on one atom twice is a constant with no force; name distinct atoms.\n"},
        {"one atom twice in a text", "&rst restraint='distance(4, 4)' /\n",
         " Error: Restraint 1: iat = 4,4 names atom 4 twice (positions 1 and 2): a restraint on "
         "one atom twice is a constant with no force; name distinct atoms.\nrestraint = "
         "\"distance(4, 4)\"\n"},
        {"one atom twice in a pair of a generalised distance",
         "&rst iat=1,2,3,3, rstwt=1.0,-1.0 /\n",
         " Error: Restraint 1: iat = 1,2,3,3 names atom 3 twice (positions 3 and 4): a restraint "
         "on one atom twice is a constant with no force; name distinct atoms.\n"},
        {"three atoms for a distance", "&rst iat=5,6 /\n&rst restraint='distance(1, 2, 3)' /\n",
         "Error: More atoms or groupings in restraint than the 2 it takes.\n"
         "restraint = \"distance(1, 2, 3)\"\n",
         2},
    };
    for (const Row& w : rows) {
        Files files;
        const Read_result r = read(with_disang(files, w.groups), files, true);
        const std::string end = w.message + " (restraint " + std::to_string(w.restraint) +
                                " of the DISANG file \"" + (files.dir / "disang").string() +
                                "\")\n";
        // The sizes are unsigned, so a log shorter than the expected end would make the start of
        // the substring below wrap round.
        ASSERT_GE(r.log.size(), end.size()) << w.name << r.log;
        EXPECT_EQ(r.log.substr(r.log.size() - end.size()), end) << w.name << r.log;
    }

    // Declared after the loop, so that it does not share its directory with the Files of a row.
    Files files;
    const Read_result r = read("&wt istep1=3 /\n", files, true);
    EXPECT_TRUE(has(r.log, "The first \"wt\" namelist gives no TYPE.")) << r.log;
    const Read_result nf = read("&wt type='BOND', value1=1e999 /\n", files, true);
    EXPECT_TRUE(has(nf.log, "&wt: bad real value '1e999' for key 'value1'")) << nf.log;
    // Tables with room for every card: the reader still gives up after 99999 cards without END.
    std::string many = "&formwt /\n";
    // One card more than the 99999 the reader accepts. The table gets room for 100001, so the card
    // limit is reached before the table is full.
    for (int i = 0; i < 100000; ++i)
        many += card("BOND", 0, 100, "1.0", "1.0");
    const Read_result no_end = read(many, files, true, 100001);
    // Only the size of the log goes into the failure message, since the log itself may be huge.
    EXPECT_TRUE(has(no_end.log, " ERROR: No END card within 99999 weight cards."))
        << no_end.log.size();
}

// The keys that give row i of the tables back, every key written out.
Rst_keys keys_of_row(const Restraint_tables& t, int i) {
    Rst_keys k;
    k.reset();
    const int kind = t.rst_kind(1, i);
    // A torsion with either of its first two coefficients non-zero is a J-coupling, whose limits
    // are stored without conversion from degrees, so its scale below is 1.
    const bool j = kind == 3 && (t.rjcoef(1, i) != 0 || t.rjcoef(2, i) != 0);
    const double s = kind >= 2 && kind <= 5 && !j ? deg : 1.0;
    for (int p = 0; p < 8; ++p) {
        const int a = t.rst_atoms(p + 1, i);
        // A negative entry p + 8 marks a group. Its ranges are spelt out atom by atom, so (3, 5)
        // and (10, 10) come back as 3, 4, 5, 10. The reader takes a negative iat as the sign of a
        // group.
        if (t.rst_atoms(p + 9, i) < 0) {
            k.iat[p] = -(p + 1);
            int n = 0;
            for (int g = -a; g <= -t.rst_atoms(p + 9, i); ++g)
                for (int b = t.grp_ranges(1, g); b <= t.grp_ranges(2, g); ++b)
                    k.igr[p][n++] = b;
        } else {
            // Undoes the stored offset, 57 / 3 + 1 = 20; a negative entry here is an unused
            // position and becomes 0.
            k.iat[p] = a >= 0 ? a / 3 + 1 : 0;
        }
    }
    // A single weighted pair is stored as a plain distance with the weight already in its
    // constants, so weights are written for kind 6 only.
    if (kind == 6)
        for (int w = 0; w < 4; ++w)
            k.rstwt[w] = t.rstwt(w + 1, i);
    k.nstep1 = t.rst_steps(1, i);
    k.nstep2 = t.rst_steps(2, i);
    // The sign of the third step entry carries imult and its size carries ninc.
    const int inc = t.rst_steps(3, i);
    k.ninc = inc < 0 ? -inc : inc;
    k.imult = inc < 0 ? 1 : 0;
    // Without a window of non-zero length the values at both ends are the same, so the group is
    // written as constant.
    const bool varies = k.nstep2 != 0 && k.nstep2 != k.nstep1;
    k.ifvari = varies ? 1 : 0;
    const Rows<double>* sched[4] = {&t.r1_sched, &t.r2_sched, &t.r3_sched, &t.r4_sched};
    double* r[4] = {&k.r1, &k.r2, &k.r3, &k.r4};
    double* ra[4] = {&k.r1a, &k.r2a, &k.r3a, &k.r4a};
    // The value at a step is slope * step + intercept, taken at both ends of the window. For a
    // torsion moving from 60 to 90 degrees over steps 10 to 110 the slope amounts to 0.3 and the
    // intercept to 57 degrees: 3 + 57 = 60 and 33 + 57 = 90.
    for (int e = 0; e < 4; ++e) {
        *r[e] = ((*sched[e])(1, i) * k.nstep1 + (*sched[e])(2, i)) * s;
        *ra[e] = ((*sched[e])(1, i) * k.nstep2 + (*sched[e])(2, i)) * s;
    }
    // In the multiplicative form element 2 is the starting constant and element 1 the factor per
    // increment. Steps 0 to 50 with ninc = 5 give m = 10, and a constant going from 2 to 8 has the
    // factor 4^(1/10), so 2 * factor^10 = 8. The lower bound of 1 covers a window shorter than one
    // increment. A negative inc makes ninc at least 1, so the division is defined.
    auto rk = [&](const Rows<double>& sc, double& v, double& va) {
        if (inc < 0) {
            const int m = std::max((k.nstep2 - k.nstep1) / k.ninc, 1);
            v = sc(2, i);
            va = sc(2, i) * std::pow(sc(1, i), m);
        } else {
            v = sc(1, i) * k.nstep1 + sc(2, i);
            va = sc(1, i) * k.nstep2 + sc(2, i);
        }
    };
    // The force constants are not scaled by s: the tables hold them as the groups give them, also
    // for angles.
    rk(t.rk2_sched, k.rk2, k.rk2a);
    rk(t.rk3_sched, k.rk3, k.rk3a);
    k.ir6 = t.ir6(1, i);
    k.ialtd = t.ialtd(1, i);
    k.ifntyp = t.ifntyp(1, i);
    k.iconstr = t.iconstr(1, i);
    k.outxyz = t.outxyz(1, i);
    k.ixpk = t.rst_aux(1, i);
    k.nxpk = t.rst_aux(2, i);
    for (int a = 0; a < 3; ++a) {
        k.rjcoef[a] = t.rjcoef(a + 1, i);
        k.fxyz[a] = t.fxyz(a + 1, i);
    }
    return k;
}

TEST(Restraint_input, TablesWrittenBackAsGroupsReadTheSame) {
    Files files;
    // The groups cover plain atoms, centres of mass, shortcuts, time windows, J-coupling, weights,
    // restraint texts and names within a residue. They come back with atom numbers and full
    // limits, so equal tables show that both spellings mean the same. Several groups repeat keys
    // such as ir6=0 or fxyz=1,1,1 because an earlier value would otherwise carry over.
    const std::string groups =
        "&rst iat=1,2, r1=1, r2=2, r3=3, r4=4, rk2=10, rk3=12, ixpk=3, nxpk=4 /\n"
        "&rst iat=-1,-2, igr1=5,3,4,10, igr2=20,21, r1=0,r2=1,r3=2,r4=30, iconstr=1 /\n"
        "&rst iat=-1,-2, igr1=1,2, igr2=30,31,33, ir6=1, ialtd=1 /\n"
        "&rst iat=1,2,3, r0=109.5, k0=5, ir6=0, ialtd=0 /\n"
        "&rst iat=1,2,3,4, r0=60, k0=10, ifvari=1, nstep1=10, nstep2=110, r0a=90, k0a=20 /\n"
        "&rst iat=1,2,3,4, r1=0,r2=5,r3=6,r4=12, rk2=1,rk3=1, rjcoef=6.4,-1.4,1.9 /\n"
        "&rst iat=1,2,3,4,9, r1=0,r2=80,r3=100,r4=180, ifvari=1, nstep1=0, nstep2=50, "
        "r1a=0,r2a=70,r3a=90,r4a=180, rk2=2, rk3=2, rk2a=8, rk3a=8, imult=1, ninc=5 /\n"
        "&rst iat=1,2,3,4,5,6,7,8, r1=0,r2=10,r3=20,r4=180, imult=0, ninc=0 /\n"
        "&rst iat=1,2,3,4, rstwt=1.5,-0.5, r1=0,r2=1,r3=2,r4=600, fxyz=1,1,1 /\n"
        "&rst restraint='distance(com(:1@CA,:1@CB), :3@N)', r1=0,r2=1,r3=2,r4=3, "
        "fxyz=1,0,1, ifntyp=1 /\n"
        "&rst restraint='angle(plane(1,2,3,4), 10)', r0=90, k0=3, fxyz=1,1,1 /\n"
        "&rst iat=2,3, iresid=1, atnam='CA','CB', r1=0,r2=1,r3=2,r4=3, outxyz=1, "
        "nstep1=500, nstep2=100, ifvari=1, r1a=0,r2a=2,r3a=3,r4a=4 /\n";
    const Read_result a = read(with_disang(files, groups), files);
    // Stops on a wrong count, since the loop below would then write back other rows than intended.
    ASSERT_EQ(a.tb.c.nmrnum, 12) << a.log;
    std::string back;
    for (int i = 1; i <= a.tb.c.nmrnum; ++i) {
        Rst_keys k = keys_of_row(a.tb.t, i);
        back += kestro::option_group::write(rst_group(k)) + "\n";
    }
    // This overwrites the DISANG file of the first read, whose results are already held in a.
    const Read_result b = read(with_disang(files, back), files);
    ASSERT_EQ(b.tb.c.nmrnum, 12) << b.log;
    // Atoms, steps and flags must agree exactly. The reals get a tolerance because angles go from
    // radians to degrees and back.
    ASSERT_EQ(a.tb.ints, b.tb.ints);
    ASSERT_EQ(a.tb.real.size(), b.tb.real.size());
    for (std::size_t e = 0; e < a.tb.real.size(); ++e)
        EXPECT_NEAR(a.tb.real[e], b.tb.real[e], 1e-12 * (1 + std::abs(a.tb.real[e]))) << e;
}

// Names of ala2_gas (ACE 1-6, ALA 7-16, NME 17-22) against its coordinates: the references of a
// text find the backbone atoms, and the listed starting torsion is phi computed here.
TEST(Restraint_input, Ala2ReferencesAndTheStartingTorsion) {
    const restraint_test::Molecule m = restraint_test::ala2();
    std::vector<kestro::Word4> names;
    for (const char* n :
         {"CH3", "HH31", "HH32", "HH33", "C", "O", "N", "H",   "CA",   "HA",   "CB",
          "HB1", "HB2",  "HB3",  "C",    "O", "N", "H", "CH3", "HH31", "HH32", "HH33"})
        names.emplace_back(n);
    // The first atom of each of the three residues, then one past the last atom, 22 + 1.
    const std::vector<std::int32_t> pointers = {1, 7, 17, 23};
    std::vector<double> mass;
    for (double w : m.massinv)
        mass.push_back(1.0 / w);
    const Restraint_system sys{m.x, mass, {names, pointers, 3}, 22};
    Files files;
    // The first text separates its references with commas and the second with a blank; both forms
    // must be understood.
    const std::string options = with_disang(
        files, "&rst restraint='torsion(:1@C,:2@N,:2@CA,:2@C)', r1=-240, r2=-60, r3=-60, "
               "r4=120, rk2=1, rk3=1 /\n&rst restraint='distance(:2@CA :3@N)', r1=0, r2=1, "
               "r3=2, r4=3 /\n");
    // The steps of read are repeated here because that function always uses the small peptide and
    // its masses.
    fresh();
    restraint_test::Tables tb(4, 4, 0, 2);
    kestro::units::open(option_unit, files.write("mdin", options), kestro::units::Status::old_file,
                        kestro::units::Form::formatted, kestro::units::Position::rewind);
    testing::internal::CaptureStdout();
    nmrred(sys, tb.t, tb.c, tb.r, option_unit, 6);
    const std::string log = testing::internal::GetCapturedStdout();
    kestro::units::close(option_unit);
    ASSERT_EQ(tb.c.nmrnum, 2) << log;
    EXPECT_EQ(tb.t.rst_kind(1, 1), 3);
    // C of ACE, then N, CA and C of ALA, numbered from 1.
    const std::vector<int> phi_atoms = {5, 7, 9, 15};
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(tb.t.rst_atoms(p + 1, 1), 3 * (phi_atoms[p] - 1));
    EXPECT_EQ(tb.t.rst_atoms(1, 2), 3 * 8);
    EXPECT_EQ(tb.t.rst_atoms(2, 2), 3 * 16);
    // phi by the usual convention: atan2(|b2| b1.(b2 x b3), (b1 x b2).(b2 x b3)).
    auto at = [&](int a, int k) { return m.x[3 * (a - 1) + k]; };
    // Row s is the vector from atom s to atom s + 1 along the chain.
    double b[3][3];
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k)
            b[s][k] = at(phi_atoms[s + 1], k) - at(phi_atoms[s], k);
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    double n1[3], n2[3];
    cross(b[0], b[1], n1);
    cross(b[1], b[2], n2);
    // The factor |b2| gives both arguments of atan2 the same scale, |n1| |n2| times the sine and
    // the cosine; without it the angle would be wrong whenever that bond is not of length 1.
    const double len2 = std::sqrt(b[1][0] * b[1][0] + b[1][1] * b[1][1] + b[1][2] * b[1][2]);
    const double y = len2 * (b[0][0] * n2[0] + b[0][1] * n2[1] + b[0][2] * n2[2]);
    const double xx = n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2];
    double phi = std::atan2(y, xx) * deg;
    // Moves phi by whole turns to within 180 degrees of the well centre, -60, as the listed value
    // is expected to be. An angle of 150 is 210 above the centre and becomes -210.
    while (phi - (-60) > 180)
        phi -= 360;
    while (-60 - phi > 180)
        phi += 360;
    char rcurr[32];
    std::snprintf(rcurr, sizeof rcurr, " Rcurr: %8.3f", phi);
    EXPECT_TRUE(has(log, rcurr)) << rcurr << "\n" << log;
}

} // namespace
