/*
 * Tests the search for named sections in text files made of %FLAG, %FORMAT and data lines. A
 * Section_locator reads the whole file at its first search, keeps a table of section names and
 * lines, and from then on places the unit at the data of the section asked for and hands back its
 * layout. The tests write a small file, open it on a numbered unit, search, and read the next line
 * to see where the unit stands. Messages go to a log unit whose text is compared in full. The
 * units and the locators behind nxtsec and nxtsec_crd outlive a single call, so tests close or
 * reset them before changing files.
 */
#include "lib/nxtsec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mexit.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace u = kestro::units;
using kestro::Section_format;
using kestro::Section_locator;
using kestro::testing::slurp;
using kestro::testing::spit;

namespace {

constexpr int file_unit = 30;
constexpr int log_unit = 6;

// Version, date and time each have the eight characters the parser asks for, the V not counted.
// Tests that expect a fault in this line write their own.
const char* const version_line = "%VERSION  VERSION_STAMP = V0001.000  DATE = 05/22/06  12:10:21";

// Three sections, each with a comment line between %FLAG and %FORMAT in the second.
std::string three_sections() {
    return std::string(version_line) + "\n"
                                       "%FLAG TITLE\n"
                                       "%FORMAT(20a4)\n"
                                       "title line\n"
                                       "%FLAG POINTERS\n"
                                       "%COMMENT anything at all\n"
                                       "%FORMAT(10I8)   \n"
                                       "       1       2\n"
                                       "       3\n"
                                       "%FLAG CHARGE\n"
                                       "%FORMAT(5E16.8)\n"
                                       "  1.00000000E+00\n";
}

class Locator : public kestro::testing::Temp_dir_test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no search starts without its
    // log.
    void SetUp() override {
        Temp_dir_test::SetUp();
        std::string err;
        ASSERT_TRUE(u::open(log_unit, path("log"), u::Status::replace, u::Form::formatted,
                            u::Position::rewind, &err))
            << err;
    }

    void open_file(const std::string& text, int unit = file_unit, const std::string& name = "f") {
        spit(path(name), text);
        std::string err;
        ASSERT_TRUE(u::open(unit, path(name), u::Status::old_file, u::Form::formatted,
                            u::Position::rewind, &err))
            << err;
    }

    // The flush comes first, as lines still held by the unit would be missing from the file that
    // slurp reads.
    std::string log() {
        u::flush(log_unit);
        return slurp(path("log"));
    }

    // Reading moves the unit on by one line, so each call is both a check of the position and a
    // change to it, and the order of calls in a test matters.
    static std::string next(int unit = file_unit) {
        std::string line;
        EXPECT_TRUE(u::read_line(unit, line));
        return line;
    }

    // Searches with absent mode 1; returns the status and leaves the layout in fmt.
    int find(Section_locator& loc, std::string_view flag, std::string_view deflt = "(dflt)") {
        return loc.search(file_unit, log_unit, 1, deflt, flag, fmt);
    }

    // Kept between searches on purpose: a found section replaces it, an old style file puts the
    // default there, and an absent section leaves the former value.
    Section_format fmt;
};

TEST_F(Locator, NewStyleFileScanAndInOrderPass) {
    open_file(three_sections());
    Section_locator loc("PARM", "PARM");
    ASSERT_EQ(find(loc, "TITLE"), Section_locator::found);
    EXPECT_EQ(fmt.str(), "(20a4)");
    EXPECT_EQ(next(), "title line");

    // These values come from the %VERSION line and are there once the first search has scanned the
    // file.
    EXPECT_FALSE(loc.old_style());
    EXPECT_FLOAT_EQ(loc.format_version(), 1.0f);
    EXPECT_EQ(loc.stamp_date().str(), "05/22/06");
    EXPECT_EQ(loc.stamp_time().str(), "12:10:21");
    ASSERT_EQ(loc.sections().size(), 3u);
    EXPECT_EQ(loc.sections()[1].name, "POINTERS");
    // Lines count from 1 and are those of %FLAG, not of the data.
    EXPECT_EQ(loc.sections()[1].line, 5);
    EXPECT_EQ(loc.sections()[2].line, 10);
    EXPECT_EQ(log(), "| New format PARM file being parsed.\n"
                     "| Version =    1.000 Date = 05/22/06 Time = 12:10:21\n");

    // Trailing blanks after the layout are dropped; comment lines are skipped.
    ASSERT_EQ(find(loc, "POINTERS  "), Section_locator::found);
    // Blanks at the end of the request do not count either: "POINTERS  " has found "POINTERS".
    EXPECT_EQ(fmt.str(), "(10I8)");
    EXPECT_EQ(next(), "       1       2");
    // The caller read only part of the section: positioning skips the rest.
    ASSERT_EQ(find(loc, "CHARGE"), Section_locator::found);
    EXPECT_EQ(fmt.str(), "(5E16.8)");
    EXPECT_EQ(next(), "  1.00000000E+00");
    // Sections count from 1 here, while sections() is indexed from 0.
    EXPECT_EQ(loc.current_section(), 3);
}

TEST_F(Locator, EarlierOrSameSectionRewinds) {
    open_file(three_sections());
    Section_locator loc("PARM", "PARM");
    // The order covers a jump ahead, a step back, the same section again and another jump ahead.
    // The repeat needs a rewind too, because next() has already read the line that must come back.
    const std::vector<std::pair<std::string, std::string>> order = {
        {"CHARGE", "  1.00000000E+00"},
        {"POINTERS", "       1       2"},
        {"POINTERS", "       1       2"},
        {"TITLE", "title line"},
        {"CHARGE", "  1.00000000E+00"}};
    for (const auto& [flag, first_line] : order) {
        ASSERT_EQ(find(loc, flag), Section_locator::found) << flag;
        EXPECT_EQ(next(), first_line) << flag;
    }
}

// Case and length both count: neither "title" nor "TITLE2" answers for "TITLE", and "TITL" finds
// nothing. The blank after %FLAG may be missing, so "%FLAGPOINTERS" names POINTERS.
TEST_F(Locator, NamesMatchExactly) {
    open_file(std::string(version_line) + "\n"
                                          "%FLAG TITLE2\n%FORMAT(a)\ntwo\n"
                                          "%FLAG title\n%FORMAT(a)\nsmall\n"
                                          "%FLAGPOINTERS\n%FORMAT(a)\nnear\n"
                                          "%FLAG DUP\n%FORMAT(first)\nfirst\n");
    Section_locator loc("PARM", "PARM");
    ASSERT_EQ(find(loc, "POINTERS"), Section_locator::found);
    EXPECT_EQ(next(), "near");
    // A marker that no layout in the file equals, so that a write by the failed search would show.
    fmt = "unchanged";
    // Absent: status -2, layout and file position unchanged.
    EXPECT_EQ(find(loc, "TITLE"), Section_locator::absent);
    EXPECT_EQ(fmt.str(), "unchanged");
    EXPECT_EQ(find(loc, "TITL"), Section_locator::absent);
    EXPECT_EQ(find(loc, "TITLE2"), Section_locator::found);
    EXPECT_EQ(next(), "two");
    EXPECT_EQ(find(loc, "DUP"), Section_locator::found);
    EXPECT_EQ(fmt.str(), "(first)");
    EXPECT_EQ(find(loc, "NOPE"), Section_locator::absent);
    // DUP left the unit before its data line, and the failed search for NOPE has not moved it.
    EXPECT_EQ(next(), "first");
}

TEST_F(Locator, WholeTitlesNameSectionsThatHoldBlanks) {
    open_file(std::string(version_line) + "\n"
                                          "%FLAG POLARIZABILITY\n%FORMAT(a)\nplain\n"
                                          "%FLAG POLARIZABILITY EXPONENT  \n%FORMAT(a)\nwidths\n"
                                          "%FLAG 1-2 LIST\n%FORMAT(a)\npairs\n");
    // By default a name ends at the first blank, in the file as in the request. Two titles with
    // the same first word are not refused as a section given twice.
    Section_locator words("PARM", "PARM");
    // Both locators work on one unit, and each search places it anew, so they can take turns.
    Section_locator titles("PARM", "PARM", nullptr, Section_locator::Error_style::file_kind,
                           Section_locator::Names::whole_title);
    // By first word, the first of the two sections answers for both.
    ASSERT_EQ(find(words, "POLARIZABILITY EXPONENT"), Section_locator::found);
    EXPECT_EQ(next(), "plain");
    ASSERT_EQ(find(titles, "POLARIZABILITY EXPONENT   "), Section_locator::found);
    EXPECT_EQ(next(), "widths");
    ASSERT_EQ(find(titles, "POLARIZABILITY"), Section_locator::found);
    EXPECT_EQ(next(), "plain");
    ASSERT_EQ(find(titles, "1-2 LIST"), Section_locator::found);
    EXPECT_EQ(next(), "pairs");
    // Whole titles must agree to the end: the first word alone or a part of the title is no match,
    // only blanks at the end are ignored.
    EXPECT_EQ(find(titles, "1-2"), Section_locator::absent);
    EXPECT_EQ(find(titles, "POLARIZABILITY EXP"), Section_locator::absent);
}

// Without VERSION_STAMP in the first line the file counts as old style, even if %FLAG lines
// follow. The search then returns the caller's default layout and leaves the reading to the
// caller, who goes on line by line from where the unit stood.
TEST_F(Locator, OldStyleFileLeavesPositionAlone) {
    open_file("%VERSION without the stamp\n%FLAG TITLE\n%FORMAT(a)\nline 4\nline 5\n");
    Section_locator loc("PARM", "PARM");
    EXPECT_EQ(find(loc, "TITLE", "(A80)"), Section_locator::old_style_file);
    EXPECT_TRUE(loc.old_style());
    EXPECT_EQ(fmt.str(), "(A80)");
    EXPECT_EQ(next(), "%VERSION without the stamp");
    EXPECT_EQ(next(), "%FLAG TITLE");
    EXPECT_EQ(find(loc, "POINTERS", "(12I6)"), Section_locator::old_style_file);
    EXPECT_EQ(fmt.str(), "(12I6)");
    EXPECT_EQ(next(), "%FORMAT(a)");
    // Two searches have been made, but the notice appears once, since it belongs to the scan.
    EXPECT_EQ(log(), "|  INFO: Old style PARM file read\n\n");
}

// The date part may be left out, and placeholders of the same width stand in for it. The = sign
// needs no blanks around it.
TEST_F(Locator, VersionLineWithoutDate) {
    open_file("%VERSION VERSION_STAMP=V0002.500\n%FLAG A\n%FORMAT(i8)\n1\n");
    Section_locator loc("COORD", "inpcrd");
    ASSERT_EQ(find(loc, "A"), Section_locator::found);
    EXPECT_FALSE(loc.old_style());
    EXPECT_FLOAT_EQ(loc.format_version(), 2.5f);
    EXPECT_EQ(loc.stamp_date().str(), "xx/xx/xx");
    EXPECT_EQ(loc.stamp_time().str(), "xx:xx:xx");
    EXPECT_EQ(log(), "");
}

TEST_F(Locator, LayoutMayFillTheWholeBuffer) {
    // One bracket, 78 letters and one bracket make 80, the full size of Section_format. The error
    // case below with 79 letters needs 81 and is refused.
    const std::string full = "(" + std::string(78, 'x') + ")";
    ASSERT_EQ(full.size(), Section_format::size());
    open_file(std::string(version_line) + "\n%FLAG A\n%FORMAT  " + full + "  \n1\n" +
              "%FLAG B\n%FORMAT(a, 2x,  i4)\n2\n");
    Section_locator loc("PARM", "PARM");
    ASSERT_EQ(find(loc, "A"), Section_locator::found);
    EXPECT_EQ(fmt.str(), full);
    // Embedded blanks stay part of the layout.
    ASSERT_EQ(find(loc, "B"), Section_locator::found);
    EXPECT_EQ(fmt.str(), "(a, 2x,  i4)");
}

// nxtsec and nxtsec_crd each work through a lasting locator of their own, so a program can read
// two files in turn. The statuses are plain numbers here: 0 found, -1 old style, -2 absent.
TEST_F(Locator, EachLocatorKeepsItsOwnTable) {
    // The tables last beyond a test, so both are cleared here and again at the end; otherwise a
    // search could use the sections of another test's file.
    kestro::nxtsec_reset();
    kestro::nxtsec_crd_reset();
    open_file(three_sections(), 31, "top");
    open_file(std::string(version_line) + "\n%FLAG ATOMIC_COORDS_LIST\n%FORMAT(3e20.12)\nxyz\n", 32,
              "crd");
    // 99 is none of the expected statuses, so a call that failed to set one would show.
    int status = 99;
    kestro::nxtsec(31, log_unit, 1, "", "POINTERS", fmt, status);
    EXPECT_EQ(status, 0);
    kestro::nxtsec_crd(32, log_unit, 1, "", "ATOMIC_COORDS_LIST", fmt, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(next(32), "xyz");
    // POINTERS exists in the file on unit 31 only. Status -2 shows that the coordinate table does
    // not hold it.
    kestro::nxtsec_crd(32, log_unit, 1, "", "POINTERS", fmt, status);
    EXPECT_EQ(status, -2);
    // The searches on unit 32 in between have not disturbed the table or the position for unit 31.
    kestro::nxtsec(31, log_unit, 1, "", "CHARGE", fmt, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(next(31), "  1.00000000E+00");

    // A reset makes the coordinate locator scan the next file it is given.
    u::close(32);
    open_file(std::string(version_line) + "\n%FLAG TITLE\n%FORMAT(a)\nnew file\n", 32, "crd2");
    // The same unit number now holds another file. Without the reset the search would use the
    // former table, which has ATOMIC_COORDS_LIST but no TITLE.
    kestro::nxtsec_crd_reset();
    kestro::nxtsec_crd(32, log_unit, 1, "", "TITLE", fmt, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(next(32), "new file");

    // A rescan request does the same for the topology locator.
    u::close(31);
    open_file("old style title\n", 31, "top2");
    // The request is good for one search: nxtsec scans again and sets it back to 0, as checked
    // below.
    kestro::reml2.rescan_request = 1;
    kestro::nxtsec(31, log_unit, 1, "(A80)", "TITLE", fmt, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(kestro::reml2.rescan_request, 0);
    EXPECT_EQ(next(31), "old style title");
    kestro::nxtsec_reset();
    kestro::nxtsec_crd_reset();
}

TEST_F(Locator, SilencedLocatorWritesNoInformation) {
    open_file(three_sections());
    Section_locator loc("PARM", "PARM");
    // Has to come before the first search, because that is when the information lines are written.
    loc.silence();
    ASSERT_EQ(find(loc, "TITLE"), Section_locator::found);
    EXPECT_EQ(log(), "");
}

// Columns count from 1, a first below 1 means 1, and a last of 0 means the end of the text. Mode 0
// looks for a non-blank, mode 1 for a blank, and -1 says there is none. In "  ab c" the first
// non-blank is column 3, and the first blank from there on is column 5. Columns beyond the text do
// not count as blanks, so "ab" searched up to 10 gives -1.
TEST(Nnbchr, ColumnsAndModes) {
    struct Case {
        const char* name;
        std::string_view text;
        int first, last, mode, expected;
    };
    const Case cases[] = {
        {"first non-blank", "  ab c", 0, 0, 0, 3},
        {"first blank after start", "  ab c", 3, 0, 1, 5},
        {"all blank, mode 0", "     ", 0, 0, 0, -1},
        {"no blank, mode 1", "abc", 1, 3, 1, -1},
        {"empty range", "abc", 3, 2, 0, -1},
        {"first beyond last", "abcdef", 5, 4, 0, -1},
        {"last beyond the text", "ab", 1, 10, 1, -1},
        {"negative first means 1", "x y", -4, 0, 1, 2},
        {"tab is not a blank", "\tx", 0, 0, 0, 1},
        {"other mode", "abc", 0, 0, 2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kestro::nnbchr(c.text, c.first, c.last, c.mode), c.expected) << c.name;
}

struct Error_case {
    const char* name;
    std::string text;
    std::string flag;
    // 0 makes an absent section a fatal error; 1 reports it by status, so a case with 1 has to
    // fail for another reason.
    int absent_mode;
    // The whole log, compared for equality: an additional line fails the case as well.
    std::string log;
};

// Adds nothing to the fixture; it gives the error tests a suite name of their own.
class Locator_errors : public Locator {};

TEST_F(Locator_errors, EveryErrorEndsWithStatusOne) {
    const std::string v = std::string(version_line) + "\n";
    const std::string top = "%VERSION VERSION_STAMP = V0001.000\n";
    const std::string twice = "%FLAG A\n%FORMAT(a)\nfirst\n%FLAG B\n%FORMAT(a)\nx\n"
                              "%FLAG A\n%FORMAT(a)\nsecond\n";
    // The version line's messages say which file's line they mean.
    const std::string where = "| the %VERSION line of PARM file " + path("f") + "\n";
    // The faults in the %VERSION line come first, then those of the sections. V0001.000 has eight
    // characters after the V, V001.000 only seven. The request "A  " is quoted as "A", without its
    // blanks.
    const Error_case cases[] = {
        {"no = after VERSION_STAMP", "%VERSION VERSION_STAMP V0001.000\n", "A", 1,
         "ERROR: No = sign after VERSION_STAMP field in PARM\n" + where},
        {"version without V", "%VERSION VERSION_STAMP = 0001.000\n", "A", 1,
         "ERROR: Version number in PARM does not start with V\n" + where},
        {"short version", "%VERSION VERSION_STAMP = V001.000\n", "A", 1,
         "ERROR: Mal-formed version number in PARM. Should be 8 chars\n" + where},
        {"version not a number", "%VERSION VERSION_STAMP = V0001.0x0\n", "A", 1,
         "ERROR: Version number in PARM is not a number: \"V0001.0x0\"\n" + where},
        {"no = after DATE", "%VERSION VERSION_STAMP = V0001.000 DATE 05/22/06 12:10:21\n", "A", 1,
         "ERROR: No = sign after DATE field in PARM\n" + where},
        {"long date", "%VERSION VERSION_STAMP = V0001.000 DATE = 05/22/2006 12:10:21\n", "A", 1,
         "ERROR: Mal-formed date string in PARM. Should be 8 characters & no embedded spaces.\n" +
             where},
        {"missing time", "%VERSION VERSION_STAMP = V0001.000 DATE = 05/22/06\n", "A", 1,
         "ERROR: Mal-formed time string in PARM. Should be 8 characters & no embedded spaces.\n" +
             where},
        {"%FLAG without a name", top + "%FLAG   \n", "A", 1,
         "ERROR: No flag found following a %FLAG line in PARM\n"},
        {"absent in mode 0", top + "%FLAG A\n%FORMAT(a)\n", "TITLE", 0,
         "ERROR: Flag \"TITLE\" not found in PARM file\n"},
        {"no %FORMAT", top + "%FLAG A\nline\n", "A  ", 1,
         "ERROR: No %FORMAT field found following flag \"A\"\n"},
        {"empty layout", top + "%FLAG A\n%FORMAT    \n", "A", 1,
         "ERROR: No format string found following a %FORMAT line in PARM\n"
         "Corresponding %FLAG is \"A\"\n"},
        {"layout too large", top + "%FLAG A\n%FORMAT(" + std::string(79, 'x') + ")\n", "A", 1,
         "ERROR: Format string for flag \"A\" too large\n"
         "       for FMT call-list parameter\n"},
        // A search would find the first copy and never the second, whatever section is asked.
        {"a section given twice", top + twice, "B", 1,
         "ERROR: Flag \"A\" given twice in PARM file " + path("f") + ": %FLAG lines 2 and 8\n"},
        {"a section given three times", top + twice + "%FLAG A\n%FORMAT(a)\nthird\n", "B", 1,
         "ERROR: Flag \"A\" given twice in PARM file " + path("f") + ": %FLAG lines 2 and 8\n"},
    };
    for (const Error_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left its file open on this unit when the search was broken off.
        u::close(file_unit);
        open_file(c.text);
        std::string err;
        // Status::replace starts each case with an empty log, so the comparison sees the messages
        // of this case alone.
        ASSERT_TRUE(u::open(log_unit, path("log"), u::Status::replace, u::Form::formatted,
                            u::Position::rewind, &err));
        // A new locator for each case, since one that has scanned a file would keep its table.
        Section_locator loc("PARM", "PARM");
        loc.silence();
        // With the guard in place the fatal exit reaches the test as a Fatal_exit exception, which
        // carries the status.
        kestro::Mexit_guard guard;
        try {
            loc.search(file_unit, log_unit, c.absent_mode, "", c.flag, fmt);
            ADD_FAILURE() << "no fatal exit";
        } catch (const kestro::Fatal_exit& e) {
            EXPECT_EQ(e.status, 1);
        }
        // Read without a flush: the message has to be in the file by the time the exception
        // arrives.
        EXPECT_EQ(slurp(path("log")), c.log);
    }
}

TEST_F(Locator_errors, CoordinateLocatorNamesItsFile) {
    // Section A has an empty layout, but the message is about B: a layout is examined when its
    // section is asked for, not during the scan.
    open_file("%VERSION VERSION_STAMP = V0001.000\n%FLAG A\n%FORMAT\n");
    Section_locator loc("COORD", "inpcrd");
    kestro::Mexit_guard guard;
    EXPECT_THROW(loc.search(file_unit, log_unit, 0, "", "B", fmt), kestro::Fatal_exit);
    EXPECT_EQ(slurp(path("log")), "ERROR: Flag \"B\" not found in COORD file\n");
}

TEST_F(Locator_errors, MoreThanFiveHundredSectionsRefused) {
    std::string text = "%VERSION VERSION_STAMP = V0001.000\n";
    // The names differ, so the count is what stops the scan and not a repeated section.
    for (int i = 1; i <= 501; ++i)
        text += "%FLAG S" + std::to_string(i) + "\n%FORMAT(a)\nx\n";
    open_file(text);
    Section_locator loc("PARM", "PARM");
    kestro::Mexit_guard guard;
    // S1 is the first section and is still refused, because the whole file is scanned before any
    // section is looked up.
    EXPECT_THROW(find(loc, "S1"), kestro::Fatal_exit);
    EXPECT_EQ(slurp(path("log")), "ERROR: More than 500 %FLAG sections in PARM file\n");

    // Exactly 500 are fine.
    text.resize(text.rfind("%FLAG S501"));
    u::close(file_unit);
    open_file(text, file_unit, "f500");
    Section_locator ok("PARM", "PARM");
    ASSERT_EQ(find(ok, "S500"), Section_locator::found);
    EXPECT_EQ(ok.sections().size(), 500u);
}

TEST_F(Locator_errors, FileShorterThanItsTable) {
    // Long enough that the unit's read buffer no longer holds the top of the file.
    std::string text = three_sections();
    // Each line has 70 bytes, so about 105,000 bytes lie between the first sections and LAST.
    for (int i = 0; i < 1500; ++i)
        text += "%COMMENT " + std::string(60, 'c') + "\n";
    open_file(text + "%FLAG LAST\n%FORMAT(a)\nx\n");
    Section_locator loc("PARM", "PARM");
    loc.silence();
    // This search fills the table and takes the unit to the end of the file, so the next one has
    // to go back and read the top again.
    ASSERT_EQ(find(loc, "LAST"), Section_locator::found);
    // The file loses its last sections behind the locator's back.
    spit(path("f"), std::string(version_line) + "\n%FLAG TITLE\n%FORMAT(20a4)\ntitle line\n");
    kestro::Mexit_guard guard;
    EXPECT_THROW(find(loc, "POINTERS"), kestro::Fatal_exit);
    EXPECT_EQ(slurp(path("log")), "ERROR: Programming error in routine NXTSEC at \"POINTERS\"\n");
}

} // namespace
