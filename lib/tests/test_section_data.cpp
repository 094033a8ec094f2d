/*
 * Tests how a section of a formatted text file is checked against its layout and an expected
 * count. A layout such as "(3I8)" is first reduced to fields per line and field width; a tally
 * then takes the lines one by one and gives its verdict at the end, empty when the section is
 * accepted. The fixture runs the same check through an open unit, where finding a section must
 * come before reading it and a refusal arrives as a Read_error. The remaining tests cover the
 * reason a failed close reports and the copying of text fields into four-character names.
 */
#include "lib/section_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/ffmt_read.h"
#include "lib/fixed_text.h"
#include "lib/nxtsec.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace u = kestro::units;
using kestro::Section_source;
using kestro::Section_tally;
using kestro::testing::spit;

namespace {

// A layout gives a result only when it is one repeated data edit in parentheses. Blanks inside the
// parentheses and a leading scale factor are passed over, so "(1P,5E16.8)" gives the same 5 fields
// of 16 columns as "(5E16.8)".
TEST(SectionLayout, OneRepeatedEditOrNothing) {
    struct Case {
        const char* layout;
        // Whether section_layout gives a value at all. In rows where this is false the remaining
        // members are fillers and are not compared.
        bool counted;
        // A missing repeat count stands for 1, so "(E16.8)" is 1 field of 16 columns.
        int per_line, width;
        bool text;
    };
    // Digits after the width do not enter the result: "(4ES20.12E3)" is 4 fields of 20 columns.
    // The refused rows each lack something: "(i2,a78)" has two different edits, "(a)" has no
    // width, "10I8" has no parentheses, and X in "(10X8)" describes no value.
    const Case cases[] = {
        {"(10I8)", true, 10, 8, false},       {"(5E16.8)", true, 5, 16, false},
        {"(20a4)", true, 20, 4, true},        {"(1a80)", true, 1, 80, true},
        {"(3E24.16)", true, 3, 24, false},    {"( 12I6 )", true, 12, 6, false},
        {"(E16.8)", true, 1, 16, false},      {"(1P,5E16.8)", true, 5, 16, false},
        {"(4ES20.12E3)", true, 4, 20, false}, {"(i2,a78)", false, 0, 0, false},
        {"(a)", false, 0, 0, false},          {"10I8", false, 0, 0, false},
        {"(10X8)", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const auto l = kestro::section_layout(c.layout);
        // This has to be an ASSERT, because the lines below dereference the optional. Past it, an
        // empty result means the row expected none, and the loop moves on.
        ASSERT_EQ(l.has_value(), c.counted);
        if (!l)
            continue;
        EXPECT_EQ(l->per_line, c.per_line);
        EXPECT_EQ(l->width, c.width);
        EXPECT_EQ(l->text, c.text);
    }
}

// The lines of one section against an expected count: accepted (empty) or the reason.
TEST(SectionTally, TheValuesAndTheirLayout) {
    // One section as its bare data lines, without flag or format line. The verdict is compared as
    // a whole string, so any change to the wording of a message has to be made here too.
    struct Case {
        const char* name;
        const char* layout;
        std::vector<std::string> lines;
        long expected;
        std::string verdict;
    };
    // Building blocks whose columns matter. i3 fills three 8-column fields (24 columns). r2 and l2
    // both fill two 16-column fields with the same numbers, right-justified in r2 and
    // left-justified in l2, so the second number starts at column 18 in r2 and at column 17 in l2.
    const std::string i3 = "       1       2       3";
    const std::string r2 = "  1.00000000E+00 -2.00000000E+00";
    const std::string l2 = "1.00000000E+00  -2.00000000E+00 ";
    const Case cases[] = {
        {"exact", "(3I8)", {i3, i3, "       7"}, 7, ""},
        {"full last line", "(3I8)", {i3, i3}, 6, ""},
        {"trailing blank line", "(3I8)", {i3, "       7", ""}, 4, ""},
        {"empty section as one blank line", "(5E16.8)", {""}, 0, ""},
        {"empty section without a line", "(5E16.8)", {}, 0, ""},
        {"last line one value short",
         "(3I8)",
         {i3, "       1       2"},
         6,
         "holds 5 values, 6 expected (N)"},
        {"a line dropped", "(3I8)", {i3}, 6, "holds 3 values, 6 expected (N)"},
        {"a line too many", "(2E16.8)", {r2, r2, r2}, 4, "holds 6 values, 4 expected (N)"},
        {"values where none are expected", "(3I8)", {i3}, 0, "holds 3 values, 0 expected (N)"},
        {"values past the layout's width",
         "(3I8)",
         {i3 + "       4"},
         3,
         "holds 4 values, 3 expected (N)"},
        {"a blank field inside",
         "(3I8)",
         {"       1               3", i3 + "       9"},
         6,
         "line 10 holds 2 values where its layout puts 3 on every line but the last"},
        {"a short line before the last",
         "(3I8)",
         {"       1       2", i3 + "       9"},
         6,
         "line 10 holds 2 values where its layout puts 3 on every line but the last"},
        {"a blank line inside",
         "(3I8)",
         {i3, "", i3},
         6,
         "line 11 holds 0 values where its layout puts 3 on every line but the last"},
        {"an integer too long for its field",
         "(10I8)",
         {"2147483648"},
         1,
         "holds 2 values, 1 expected (N)"},
        {"texts", "(3a4)", {"C   O   H   ", "N   "}, 4, ""},
        {"a blank last text", "(3a4)", {"C   O   H   ", "N"}, 5, ""},
        {"a blank text inside", "(3a4)", {"C       H", "N   "}, 4, ""},
        {"a text too many",
         "(3a4)",
         {"C   O   H   ", "N   H"},
         4,
         "holds 5 values, 4 expected (N)"},
        {"a text line too many",
         "(3a4)",
         {"C   O   H", "N   "},
         2,
         "holds 4 values, 2 expected (N)"},
        {"a text line short", "(3a4)", {"C   O   H"}, 4, "holds 3 values, 4 expected (N)"},
        // A number cut by the end of its line reads as a shorter one.
        {"last real cut inside its digits",
         "(2E16.8)",
         {r2, "  1.00000000E+00 -1"},
         4,
         "value \"-1\" at column 18 is cut by the end of its line (its field runs to column 32)"},
        {"a cut value on a full line",
         "(2E16.8)",
         {"  1.00000000E+00 -2.0000", r2},
         4,
         "value \"-2.0000\" at column 18 is cut by the end of its line (its field runs to "
         "column 32)"},
        {"a short integer field reads as written", "(3I8)", {i3, "       1     -1"}, 5, ""},
        {"a short F field reads as written",
         "(2F10.3)",
         {"       1.5      -2.0", "    3.25"},
         3,
         ""},
        {"a line ending in blanks inside a field", "(3I8)", {i3, "       7   "}, 4, ""},
        {"a blank cut as short as one column", "(2E16.8)", {r2, "  1.00000000E+00 "}, 3, ""},
        // Left-justified numbers whose trailing blanks were stripped end inside their field but
        // are whole; one cut inside its mantissa or exponent is not.
        {"left-justified reals stripped",
         "(2E16.8)",
         {l2, "1.00000000E+00  -2.00000000E+00"},
         4,
         ""},
        {"left-justified three-digit exponent",
         "(2E16.8)",
         {l2, "1.00000000E+00  1.00000000+100"},
         4,
         ""},
        {"left-justified real cut in its exponent",
         "(2E16.8)",
         {l2, "1.00000000E+00  -2.00000000E+0"},
         4,
         "value \"-2.00000000E+0\" at column 17 is cut by the end of its line (its field runs to "
         "column 32)"},
        {"left-justified real cut in its digits",
         "(2E16.8)",
         {"1.00000000E+00  -2.000000", l2},
         4,
         "value \"-2.000000\" at column 17 is cut by the end of its line (its field runs to "
         "column 32)"},
        // Texts by their fields: trailing blanks may be stripped from a line that ends in a name,
        // but a line a column long, or short and ending in a blank, shifts the names after it.
        {"names stripped of their trailing blanks", "(3a4)", {"OW  HW1 HW2", "OW  HW1"}, 5, ""},
        {"names a column long",
         "(3a4)",
         {"OW   HW1 HW2 ", "OW  HW1 "},
         5,
         "line 10 is 13 columns long where its 4-column texts make it 12: a column was lost or "
         "added, and the later texts on it would shift"},
        {"names a column short",
         "(3a4)",
         {"OW HW1 HW2 ", "OW  HW1 "},
         5,
         "line 10 is 11 columns long where its 4-column texts make it 12 (shorter only when it "
         "ends in a text or at the end of a field): a column was lost or added, and the later "
         "texts on it would shift"},
        // A label after the five-character one starts behind the blank it pushed along (with
        // none after it, the pushed blank reads as one after the last label).
        {"a five-character first label",
         "(3a4)",
         {"WATERWAT WAT "},
         3,
         "line 10 is 13 columns long where its 4-column texts make it 12: a column was lost or "
         "added, and the later texts on it would shift"},
        {"last names a column short",
         "(3a4)",
         {"OW  HW1 HW2 ", "OW HW1 "},
         5,
         "line 11 is 7 columns long where its 4-column texts make it 8 (shorter only when it "
         "ends in a text or at the end of a field): a column was lost or added, and the later "
         "texts on it would shift"},
        {"blank names left out at a field's end", "(3a4)", {"OW  HW1 ", "OW  HW1 "}, 6, ""},
        {"eight-column names", "(2a8)", {"OW      HW1     ", "HW2     "}, 3, ""},
        {"one text ending in blanks", "(1a80)", {"modified Bondi radii   "}, 1, ""},
        // Blanks after the last name move none: editors and record writers leave them.
        {"a blank after each line", "(3a4)", {"OW  HW1 HW2  ", "OW  HW1  "}, 5, ""},
        {"two blanks after stripped names", "(3a4)", {"OW  HW1 HW21  ", "OW  HW1  "}, 5, ""},
        {"the last line padded to the layout's width",
         "(3a4)",
         {"OW  HW1 HW2 ", "OW          "},
         4,
         ""},
        {"a name past the layout behind the blanks",
         "(3a4)",
         {"OW  HW1 HW2 X  ", "OW  "},
         4,
         "line 10 is 15 columns long where its 4-column texts make it 12: a column was lost or "
         "added, and the later texts on it would shift"},
        {"a blank added inside the last name",
         "(3a4)",
         {"OW  HW1 HW 2 ", "OW  "},
         4,
         "line 10 is 13 columns long where its 4-column texts make it 12: a column was lost or "
         "added, and the later texts on it would shift"},
        {"a name pushed past a blank after the last one",
         "(3a4)",
         {"OW  HW1 HW2 ", "OW   HW1 "},
         5,
         "line 11 is 9 columns long where its 4-column texts make it 8: a column was lost or "
         "added, and the later texts on it would shift"},
        {"a last line ending in one blank inside its last name",
         "(3a4)",
         {"OW  HW1 HW2 ", "OW  H1 "},
         5,
         "line 11 is 7 columns long where its 4-column texts make it 8 (shorter only when it "
         "ends in a text or at the end of a field): a column was lost or added, and the later "
         "texts on it would shift"},
        // Right-justified numbers have no trailing blanks to strip: a line of them that ends
        // inside a number lost a column, wherever the loss shifted the rest.
        {"right-justified reals with blanks after the last",
         "(2E16.8)",
         {r2 + "  ", "  1.00000000E+00   "},
         3,
         ""},
        {"a column lost inside a right-justified number",
         "(2E16.8)",
         {"  1.0000000E+00 -2.00000000E+00", r2},
         4,
         "value \"-2.00000000E+00\" at column 17 is cut by the end of its line (its field runs "
         "to column 32)"},
        {"a column lost from the blanks before a number",
         "(2E16.8)",
         {r2, " 1.00000000E+00"},
         3,
         "value \"1.00000000E+00\" at column 2 is cut by the end of its line (its field runs to "
         "column 16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The optional is dereferenced without a test, so a layout added to the table must be one
        // that section_layout accepts. Each row gets a fresh tally, since counts build up over the
        // calls to add.
        Section_tally t(*kestro::section_layout(c.layout));
        long number = 10;
        for (const std::string& line : c.lines)
            t.add(line, number++);
        // Asked only after the last line, because add is not told which line is last and only that
        // one may be short. In the row "exact", 3 + 3 + 1 values meet the expected 7. The second
        // argument is the label shown in brackets after the expected count.
        EXPECT_EQ(t.verdict(c.expected, "N"), c.verdict);
    }
}

// Puts a text into a file and reads its sections through one unit number, which open_text, read
// and TearDown share. A test must call open_text before its first read.
class SectionSource : public kestro::testing::Temp_dir_test {
protected:
    // Has to differ from the run log's unit, which read hands to the search beside this one.
    static constexpr int unit = 31;
    // Returns void because ASSERT_TRUE can only be used in such a function.
    void open_text(const std::string& text) {
        spit(path("f.top"), text);
        std::string err;
        ASSERT_TRUE(u::open(unit, path("f.top"), u::Status::old_file, u::Form::formatted,
                            u::Position::rewind, &err))
            << err;
    }
    // The unit is closed before the base class takes its turn, so that f.top is no longer open in
    // it by then.
    void TearDown() override {
        u::close(unit);
        Temp_dir_test::TearDown();
    }
    // The section found and read whole into `values`; the error text when it is refused.
    std::string read(kestro::Section_locator& at, std::string_view flag, std::vector<int>& values) {
        kestro::Section_format fmt;
        // The search must come first: it fills fmt and leaves the unit where the section's lines
        // are read from. The layout used afterwards is the one in the file, not the "(10I8)"
        // passed here, as the refusal of section C shows by speaking of 3 values per line. EXPECT
        // is used because this function returns a string.
        EXPECT_EQ(at.search(unit, u::run_log, 0, "(10I8)", flag, fmt),
                  kestro::Section_locator::found);
        try {
            // The size of `values` is the expected count, so the caller chooses it by sizing the
            // vector beforehand.
            Section_source src(unit, fmt.trimmed(), flag, std::ssize(values), "N");
            // The lambda does the actual reading from the source that run hands it. A refusal may
            // come from the count check or from read_ints; both end in the catch below.
            src.run([&](kestro::ffmt::Line_source& s) {
                kestro::ffmt::read_ints(fmt.trimmed(), s, values);
            });
        } catch (const kestro::ffmt::Read_error& e) {
            return e.what();
        }
        return {};
    }
};

// Read through the unit, CRLF line ends and all; the next section is found where the count
// check left the unit, and a refusal names the section, both counts and the file.
TEST_F(SectionSource, ReadsWholeSectionsAndLeavesTheNextOne) {
    open_text("%VERSION  VERSION_STAMP = V0001.000  DATE = 05/22/06  12:10:21\r\n"
              "%FLAG A\r\n%FORMAT(3I8)\r\n       1       2       3\r\n       4\r\n"
              "%FLAG B\r\n%FORMAT(3I8)\r\n       5       6\r\n"
              "%FLAG C\r\n%FORMAT(3I8)\r\n       7\r\n       8\r\n");
    kestro::Section_locator at("PARM", "PARM");
    at.silence();
    std::vector<int> a(4), b(2), c(2);
    EXPECT_EQ(read(at, "A", a), "");
    EXPECT_EQ(a, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(read(at, "B", b), "");
    EXPECT_EQ(b, (std::vector<int>{5, 6}));
    EXPECT_EQ(read(at, "C", c), "Section C line 11 holds 1 value where its layout puts 3 on every "
                                "line but the last in file '" +
                                    path("f.top") + "' line 11");
    // A section short of its count is refused, though blank fields would have filled it.
    std::vector<int> more(5);
    EXPECT_EQ(read(at, "A", more),
              "Section A holds 4 values, 5 expected (N) in file '" + path("f.top") + "' line 4");
}

// The reason a unit's output did not reach its file.
TEST(CloseChecked, SaysWhyTheOutputWasLost) {
    std::string err;
    // On Linux /dev/full can be opened, but writing to it fails with "no space left", which gives
    // a lost output without filling a disk.
    if (!u::open(32, "/dev/full", u::Status::unknown, u::Form::formatted, u::Position::rewind,
                 &err))
        GTEST_SKIP() << "no /dev/full: " << err;
    u::write_line(32, "a line that has nowhere to go");
    std::string why;
    // The write above gives the test nothing to check; the failure has to come out at the close,
    // as a false result with the system's reason in `why`.
    EXPECT_FALSE(u::close_checked(32, &why));
    EXPECT_EQ(why, "No space left on device");
}

} // namespace

// Names of four characters under any text layout: eight-column fields give their first four
// characters when the rest is blank, and a longer name is refused by its entry and line.
TEST(ReadNames, EightColumnFieldsIntoFourCharacterNames) {
    // `error` needs to be only a part of the message, while `names` must list three entries when
    // it is not empty, one for each element of `got`.
    struct Case {
        const char* name;
        const char* layout;
        std::vector<std::string> lines;
        std::vector<std::string> names; // empty: refused with `error`
        std::string error;
    };
    // Leading blanks belong to a name: the second field of "a name behind blanks" is "   HW1  ",
    // six characters up to its last letter, and is refused although HW1 alone would fit. Trailing
    // blanks do not count, so "HW1     " fits, and a two-column field such as "O " is padded to "O
    // ".
    const Case cases[] = {
        {"twenty a4", "(20a4)", {"OW  HW1 HW2"}, {"OW  ", "HW1 ", "HW2 "}, ""},
        {"ten a8", "(10a8)", {"OW      HW1     HW2"}, {"OW  ", "HW1 ", "HW2 "}, ""},
        {"ten a8 over two lines",
         "(2a8)",
         {"OW      HW1     ", "HW2     "},
         {"OW  ", "HW1 ", "HW2 "},
         ""},
        {"a name past four characters",
         "(2a8)",
         {"OW      HW1     ", "HW2X5   "},
         {},
         "Section ATOM_NAME entry 3 \"HW2X5\" is longer than the 4 characters a name holds"},
        {"a name behind blanks", "(2a8)", {"OW         HW1  ", "HW2"}, {}, "entry 2 \"   HW1\""},
        {"narrow fields pad", "(3a2)", {"O H H "}, {"O   ", "H   ", "H   "}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kestro::ffmt::Text_line_source src(c.lines, "t.top");
        // The length of the span tells read_names how many names to take, here three in each row
        // whatever the layout's fields per line.
        std::vector<kestro::Word4> got(3);
        try {
            kestro::read_names(c.layout, src, "ATOM_NAME", std::span<kestro::Word4>(got));
            // Reached only when nothing was thrown, so a row that expects a refusal fails here.
            // Being an ASSERT, it also keeps the loop below from indexing an empty `names`.
            ASSERT_FALSE(c.names.empty()) << "read";
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(std::string(got[k].view()), c.names[k]);
        } catch (const kestro::ffmt::Read_error& e) {
            // The counterpart for a refusal: a row with names that ends up here fails and shows
            // the message it got.
            ASSERT_TRUE(c.names.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The name given to the line source must appear in the message, so that the user
            // learns which file to look at.
            EXPECT_NE(std::string(e.what()).find("t.top"), std::string::npos) << e.what();
        }
    }
}
