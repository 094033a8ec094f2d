// The ranges of the restraint (&rst) and weight-change (&wt) keys through the restraint reader:
// each value one step outside its key's range stops the run naming the key, the value and what
// is allowed, in the groups and in the fixed weight cards; the values users write still read.
#include "kestro/restraints/nmrred.h"

#include <gtest/gtest.h>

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

// The unit that read() opens the options text on, hands to nmrred and closes again before it
// returns.
constexpr int option_unit = 15;

// A scratch folder that lives as long as the object. The process id and test name keep test
// processes running side by side apart, but two objects alive in one test would share a folder,
// and the first destroyed would delete the other's files. Build it only inside a running test,
// since current_test_info() is null elsewhere.
struct Files {
    fs::path dir;
    Files() {
        dir = fs::temp_directory_path() /
              ("restraint_ranges_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    ~Files() { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

// The two counts come from the tables after nmrred ends, whether it returned or threw. After a
// stop they show only how far the reader got, so the tests check them on runs that were not
// stopped.
struct Outcome {
    bool stopped = false;
    std::string log;
    std::int32_t restraints = 0, cards = 0;
};

// Reads `options` (and the DISANG file `disang`, when not empty) through the reader.
Outcome read(const std::string& options, const std::string& disang = "") {
    // The reader works on global state, and a single test calls read() many times. Resetting the
    // redirect lengths, the overwrite flag and nmr1 keeps one call's input from changing the
    // outcome of the next.
    kestro::file_io_dat::iredir.fill(0);
    kestro::file_io_dat::owrite = "R";
    kestro::restraints::nmr1 = {};
    // The peptide, coordinates and masses are const and built once for all calls. The tables below
    // are new for each call, so the counts start afresh.
    static const restraint_test::Small_peptide pep;
    static const std::vector<double> x = pep.positions();
    static const std::vector<double> mass(static_cast<std::size_t>(pep.natom()), 12.0);
    restraint_test::Tables tb(12, 12, 0, 10);
    Files files;
    std::string text = options;
    // The DISANG line goes after the options, so it follows the &wt group of type END that closes
    // the weight changes.
    if (!disang.empty())
        text += "DISANG=" + files.write("disang", disang) + "\n";
    kestro::units::open(option_unit, files.write("mdin", text), kestro::units::Status::old_file,
                        kestro::units::Form::formatted, kestro::units::Position::rewind);
    Outcome o;
    testing::internal::CaptureStdout();
    {
        // The guard sits in an inner block so that it is gone before the captured log is fetched.
        // The stop arrives as Fatal_exit and is turned into a flag, which lets the test go on to
        // inspect the message.
        kestro::Mexit_guard guard;
        try {
            nmrred({x, mass, pep.names(), pep.natom()}, tb.t, tb.c, tb.r, option_unit, 6);
        } catch (const kestro::Fatal_exit&) {
            o.stopped = true;
        }
    }
    o.log = testing::internal::GetCapturedStdout();
    o.restraints = tb.c.nmrnum;
    o.cards = tb.c.nwt;
    kestro::units::close(option_unit);
    // These units are closed here because a stop can leave nmrred by exception while they are
    // open. It also happens before `files` is destroyed on return and takes the folder with it,
    // and leaves the units free for the next call.
    for (int u : {disang_unit, listin_file_unit})
        kestro::units::close(u);
    return o;
}

// A fixed weight card "(a8,2i7,2f12.6,2i7)".
std::string card(const char* type, int s1, int s2, const char* v1, const char* v2, int inc = 0,
                 int mult = 0) {
    // The widths add up to 8+2*7+2*12+2*7 = 60 characters plus the newline. printf widths are
    // minimums, so a longer type or value would push every later column out of place. The two
    // values are passed as text so that a test controls exactly what stands in the field.
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-8s%7d%7d%12s%12s%7d%7d\n", type, s1, s2, v1, v2, inc, mult);
    return buf;
}

// The weight list is ended at once, so the outcome depends on the &rst group alone.
const std::string no_weights = "&cntrl nmropt=1 /\n&wt type='END' /\n";

TEST(RestraintOptionRanges, RstKeysOutsideTheirRangesAreRefusedByName) {
    const std::string well = "r1=1, r2=2, r3=3, r4=4, rk2=10, rk3=10";
    // Each setting is added to a group that is otherwise valid, so it is the only reason to stop.
    // Array keys are named with the element at fault: in igr1=5,-1 the second entry is refused as
    // igr1(2). The igr keys are checked even though iat=1,2 names plain atoms.
    const struct {
        const char* setting;
        const char* message;
    } cases[] = {
        {"nstep1=-1", "nstep1 = -1 must be at least 0"},
        {"nstep2=-1", "nstep2 = -1 must be at least 0"},
        {"irstyp=2", "irstyp = 2 must be 0 or 1"},
        {"iresid=-1", "iresid = -1 must be 0 or 1"},
        {"imult=2", "imult = 2 must be 0 or 1"},
        {"ir6=2", "ir6 = 2 must be 0 or 1"},
        {"ifntyp=2", "ifntyp = 2 must be 0 or 1"},
        // read as on in one place and off in another before
        {"ifvari=2", "ifvari = 2 must be 0 or 1"},
        {"ialtd=-1", "ialtd = -1 must be 0 or 1"},
        {"iconstr=2", "iconstr = 2 must be 0 or 1"},
        {"outxyz=2", "outxyz = 2 must be 0 or 1"},
        {"k0=1000001", "k0 = 1000001 must be between -1000000 and 1000000"},
        {"k0a=-1000001", "k0a = -1000001 must be between -1000000 and 1000000"},
        {"rk2a=1e7", "rk2a = 10000000 must be between -1000000 and 1000000"},
        {"rk3a=1e7", "rk3a = 10000000 must be between -1000000 and 1000000"},
        {"igr1=5,-1", "igr1(2) = -1 must be at least 0"},
        {"igr8=-3", "igr8(1) = -3 must be at least 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const Outcome o =
            read(no_weights, "&rst iat=1,2, " + well + ", " + std::string(c.setting) + " /\n");
        EXPECT_TRUE(o.stopped);
        // The stop alone could have another cause, so the message is searched for as well,
        // including the group name in front of it.
        EXPECT_NE(o.log.find(std::string("&rst: ") + c.message), std::string::npos) << o.log;
    }
    // The edges and the everyday values read.
    for (const char* setting :
         {"nstep1=0, nstep2=0", "nstep1=10, nstep2=2000, ninc=-5", "irstyp=1",
          "ifvari=1, "
          "r1a=1, r2a=2, r3a=3, r4a=4, rk2a=1000000, rk3a=-1000000, nstep1=1, nstep2=10",
          "ialtd=1, ir6=1, ifntyp=1, outxyz=1, iconstr=1, imult=1", "k0a=0, k0=0"}) {
        SCOPED_TRACE(setting);
        // Both ends of a range belong to it: rk2a=1000000 and rk3a=-1000000 are read, while
        // k0=1000001 was refused above. A negative ninc is accepted.
        const Outcome o =
            read(no_weights, "&rst iat=1,2, " + well + ", " + std::string(setting) + " /\n");
        EXPECT_FALSE(o.stopped) << o.log;
        // A count of one shows that the group was stored and not passed over silently.
        EXPECT_EQ(o.restraints, 1) << o.log;
    }
    // The first atom is negative and igr1 supplies its list. The closing 0 in 1,3,0 is why the
    // lower limit for igr entries is 0 and not 1.
    const Outcome group = read(no_weights, "&rst iat=-1,2, igr1=1,3,0, " + well + ", ir6=1 /\n");
    EXPECT_FALSE(group.stopped) << group.log;
    EXPECT_EQ(group.restraints, 1);
}

TEST(RestraintOptionRanges, WeightKeysOutsideTheirRangesAreRefusedInBothForms) {
    // Each case is written twice, as namelist text and as numbers for the fixed card. Change both
    // together, or the two forms no longer test the same input.
    const struct {
        const char* setting;
        int istep1, istep2, iinc, imult;
        const char* message;
    } cases[] = {
        {"istep1=-1, istep2=10", -1, 10, 0, 0, "istep1 = -1 must be at least 0"},
        {"istep1=0, istep2=-1", 0, -1, 0, 0, "istep2 = -1 must be at least 0"},
        {"istep1=0, istep2=10, imult=2", 0, 10, 0, 2, "imult = 2 must be 0 or 1"},
        {"istep1=0, istep2=10, imult=-1", 0, 10, 0, -1, "imult = -1 must be 0 or 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const Outcome group =
            read("&cntrl nmropt=1 /\n&wt type='TEMP0', " + std::string(c.setting) +
                 ", value1=100, value2=300 /\n&wt type='END' /\n");
        EXPECT_TRUE(group.stopped);
        EXPECT_NE(group.log.find(std::string("&wt: ") + c.message), std::string::npos) << group.log;
        // The fixed cards were read without the rows before.
        const Outcome fixed =
            read("&cntrl nmropt=1 /\n&formwt /\n" +
                 card("TEMP0", c.istep1, c.istep2, "100.0", "300.0", c.iinc, c.imult) +
                 card("END", 0, 0, "0.0", "0.0"));
        EXPECT_TRUE(fixed.stopped);
        // The fixed form names the card type where the group form says &wt, and ends the message
        // with a full stop. The middle part is the same in both.
        EXPECT_NE(fixed.log.find(std::string(" ERROR: Weight card TEMP0: ") + c.message + "."),
                  std::string::npos)
            << fixed.log;
    }
    // The value takes 9 of the 12 columns, so it is read whole and refused for its size. The steps
    // and value2 are in range, which leaves value1 as the only cause.
    const Outcome wide =
        read("&cntrl nmropt=1 /\n&formwt /\n" + card("REST", 0, 10, "2000000.0", "1.0") +
             card("END", 0, 0, "0", "0"));
    EXPECT_TRUE(wide.stopped);
    EXPECT_NE(wide.log.find(" ERROR: Weight card REST: value1 = 2000000 must be between -1000000 "
                            "and 1000000."),
              std::string::npos)
        << wide.log;
    // The cards users write: a ramp, a factor per interval, a constant from a step on, a negative
    // interval (read as 1), comments and the words that are not weight changes.
    const std::string everyday =
        card("TEMP0", 0, 1000, "100.0", "300.0") + card("REST", 0, 500, "0.1", "1.0", 10, 1) +
        card("REST", 500, 0, "1.0", "1.0", -5) + "# a comment card\n" +
        card("NSTEP0", 0, 0, "0.0", "0.0") + card("END", 0, 0, "0.0", "0.0");
    const Outcome fixed = read("&cntrl nmropt=1 /\n&formwt /\n" + everyday);
    EXPECT_FALSE(fixed.stopped) << fixed.log;
    // Of the six lines only TEMP0 and the two REST cards count; the comment, NSTEP0 and END add
    // nothing.
    EXPECT_EQ(fixed.cards, 3) << fixed.log;
    // The same three changes as groups. The last one leaves out istep2 and value2, which the fixed
    // card had to fill with 0 and 1.0, and must still be accepted.
    const Outcome group = read("&cntrl nmropt=1 /\n"
                               "&wt type='TEMP0', istep1=0, istep2=1000, value1=100, value2=300 /\n"
                               "&wt type='REST', istep1=0, istep2=500, value1=0.1, value2=1, "
                               "iinc=10, imult=1 /\n"
                               "&wt type='REST', istep1=500, value1=1, iinc=-5 /\n"
                               "&wt type='END' /\n");
    EXPECT_FALSE(group.stopped) << group.log;
    EXPECT_EQ(group.cards, 3) << group.log;
}

} // namespace
