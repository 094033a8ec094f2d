/*
 * Checks the search for a namelist group in an open unit, both its result and where it leaves the
 * unit. Each table case loads text into unit 5, may read some lines first, runs the search, and
 * reads one more line. After a match that line must be the group's own, so that a namelist read
 * can follow; after a failure it is the first line of the file. Further tests cover repeated
 * searches, a unit that is not open, and the looser PB search.
 */
#include "kestro/core/nmlsrc.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "solvix/pb_mask.h"

namespace {

// `text` starting in the 1-based column `col`.
std::string at_column(int col, const std::string& text) {
    // Column 1 adds no blanks and column 80 adds 79. A column below 1 is not allowed, as the count
    // would turn negative.
    return std::string(col - 1, ' ') + text;
}

std::string lines(int count, const std::string& filler) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += filler + "\n";
    return s;
}

struct Case {
    const char* name;
    std::string file;
    std::string group;
    int skip; // lines read before the search
    int found;
    std::string next; // the line the next read returns ("<eof>" at end of file)
};

const Case cases[] = {
    {"first line", "&cntrl\n imin=1,\n/\n", "cntrl", 0, 1, "&cntrl"},
    {"after a title", "title line\n\n &cntrl imin=1,\n/\n", "cntrl", 0, 1, " &cntrl imin=1,"},
    {"dollar sign and capitals", "x\n$CNTRL\n", "cntrl", 0, 1, "$CNTRL"},
    {"mixed case", "x\n&Cntrl\n", "cntrl", 0, 1, "&Cntrl"},
    {"name is a prefix of the group", "&pbx\n", "pb", 0, 0, "&pbx"},
    {"group on one line", "x\n &zarku method='HF', /\n", "zarku", 0, 1, " &zarku method='HF', /"},
    {"padded name, group on one line", "x\n&zarku method='HF', /\n", "zarku" + std::string(15, ' '),
     0, 1, "&zarku method='HF', /"},
    {"comma after the name", "x\n&colvar,\n", "colvar", 0, 1, "&colvar,"},
    {"tab after the name", "x\n &pmd\toutput_file='o'\n", "pmd", 0, 1, " &pmd\toutput_file='o'"},
    {"tab after the name, line ends there", "x\n&smd\t\n", "smd", 0, 1, "&smd\t"},
    {"slash after the name", "x\n&abmd/\n", "abmd", 0, 1, "&abmd/"},
    {"tabs before and after, padded name", "x\n\t&zarku\tmethod='HF' /\n",
     "zarku" + std::string(15, ' '), 0, 1, "\t&zarku\tmethod='HF' /"},
    {"tab before a dollar sign", "x\n \t$stsm\n", "stsm", 0, 1, " \t$stsm"},
    {"other group only", "title\n&ewald\n/\n", "cntrl", 0, 0, "title"},
    {"second sign after a failed one", "x\n& &cntrl\n", "cntrl", 0, 1, "& &cntrl"},
    {"blank after the sign", "x\n& cntrl\n", "cntrl", 0, 0, "x"},
    {"letter first", "title &cntrl\n", "cntrl", 0, 0, "title &cntrl"},
    {"tab before the sign", "\t&cntrl\n", "cntrl", 0, 1, "\t&cntrl"},
    {"other character after the name", "x\n&cntrl=\n", "cntrl", 0, 0, "x"},
    {"blank line skipped", "\n    \n&cntrl\n", "cntrl", 0, 1, "&cntrl"},
    {"sign in column 80", at_column(80, "&cntrl") + "\n", "cntrl", 0, 0, at_column(80, "&cntrl")},
    {"sign in column 81", at_column(81, "&cntrl") + "\n", "cntrl", 0, 0, at_column(81, "&cntrl")},
    {"sebomd at column 75", at_column(75, "&sebomd") + "\n", "sebomd", 0, 1,
     at_column(75, "&sebomd")},
    {"sebomd at column 76", at_column(76, "&sebomd") + "\n", "sebomd", 0, 0,
     at_column(76, "&sebomd")},
    {"short name in column 79", at_column(79, "&pb") + "\n", "pb", 0, 1, at_column(79, "&pb")},
    {"line ends inside the name", "&cnt\n", "cntrl", 0, 0, "&cnt"},
    {"padded name, comma after the group's name", "&cntrl,\n", "cntrl ", 0, 1, "&cntrl,"},
    {"trailing blanks match the line end", "&cntrl\n", "cntrl ", 0, 1, "&cntrl"},
    {"group on line 999", lines(998, "x") + "&cntrl\n", "cntrl", 0, 1, "&cntrl"},
    {"group on line 1000", lines(999, "x") + "&cntrl\n", "cntrl", 0, 0, "x"},
    {"lines counted from the position", lines(999, "x") + "&cntrl\n", "cntrl", 2, 1, "&cntrl"},
    {"last line without newline", "x\n&cntrl", "cntrl", 0, 1, "&cntrl"},
    {"empty file", "", "cntrl", 0, 0, "<eof>"},
};

TEST(Nmlsrc, FindsTheGroupAndPositionsTheUnit) {
    for (const Case& c : cases) {
        kestro::testing::Unit_input in(5, c.file);
        std::string line;
        for (int i = 0; i < c.skip; ++i)
            ASSERT_TRUE(kestro::units::read_line(5, line));
        // The start value -1 is neither answer, so a search that did not set the result would fail
        // the case.
        int found = -1;
        kestro::nmlsrc(c.group, 5, found);
        EXPECT_EQ(found, c.found) << c.name;
        // This read shows the position. At end of file it returns false, and "<eof>" stands in for
        // the line.
        const bool got = kestro::units::read_line(5, line);
        EXPECT_EQ(got ? line : std::string("<eof>"), c.next) << c.name;
    }
}

TEST(Nmlsrc, GroupsInAnyOrderWithARewindBetweenSearches) {
    kestro::testing::Unit_input in(5, "title\n&ewald\n/\n&cntrl\n/\n&pb\n/\n");
    // The order differs from that in the file, "qmmm" is absent, and "cntrl" comes again after
    // that failed search.
    for (const char* group : {"pb", "cntrl", "ewald", "qmmm", "cntrl"}) {
        int found = -1;
        kestro::nmlsrc(group, 5, found);
        EXPECT_EQ(found, std::string(group) == "qmmm" ? 0 : 1) << group;
        std::string line;
        // The read must succeed for the absent group too, so a failed search may not leave the
        // unit at end of file.
        ASSERT_TRUE(kestro::units::read_line(5, line));
        if (found) {
            EXPECT_EQ(line, "&" + std::string(group));
        }
        // The search starts at the current position. Without the rewind, "cntrl" would be looked
        // for after "&pb", the last group, and missed.
        kestro::units::rewind(5);
    }
}

TEST(Nmlsrc, UnitNotOpenIsNotFound) {
    int found = -1;
    // No input is attached to unit 77 here. The answer must be 0, as for an absent group, and the
    // run must go on.
    kestro::nmlsrc("cntrl", 77, found);
    EXPECT_EQ(found, 0);
}

} // namespace

// The PB reader's loose search finds what nmlsrc does not: a longer name, a marker after text.
TEST(Nmlsrc, StricterThanThePbSearch) {
    const char* files[] = {"title\n &pbx a=1 /\n", "title\nx = 1 &pb a=1 /\n"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        kestro::testing::Unit_input in(23, file);
        int found = -1;
        // The trailing blank is padding and does not count as part of the name.
        kestro::nmlsrc("pb ", 23, found);
        EXPECT_EQ(found, 0);
        std::int32_t loose = -1;
        // No rewind is needed between the searches, because a failed nmlsrc leaves the first line
        // as the next to be read.
        kestro::poisson_boltzmann::mynmlsrc("pb", 23, loose);
        EXPECT_EQ(loose, 1);
    }
}
