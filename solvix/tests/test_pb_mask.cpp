// The residue mask of the focusing region, the option-file echo and the loose group search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_mask.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// One row of the grammar table. The residues in selected are compared even when the run ends, so a
// row also tells which flags were set before the stop: ":1-3," expects 1, 2, 3 together with
// status 1.
struct Mask_case {
    const char* mask;
    int nres;
    std::vector<int> selected; // residues flagged, in order
    int status;                // -1: parsed to the end
    std::string log;
};

TEST(Myresmask, CasesOfTheGrammar) {
    // Blanks do not separate items, so ": 1 2" is residue 12. In ":1-2-3" the second dash is
    // reported and the digits around it run together, which gives 1-23. An empty last item counts
    // as residue 0: ":5," is accepted with one closing comma, while ":5,," is out of range. A
    // descending range ends the run as the last item but selects nothing when another item follows
    // it.
    const Mask_case cases[] = {
        {":5", 10, {5}, -1, ""},
        {":1-10,15,20-22", 30, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 21, 22}, -1, ""},
        {": 1 2", 20, {12}, -1, ""},
        {":10-5", 20, {}, 1, " reverse number order in mask, are you sure?\n"},
        {":10-5,7", 20, {7}, -1, ""},
        {":31", 30, {}, 1, " trovask: mask out of range\n"},
        {":3", 2, {}, 1, " trovask: mask out of range\n"},
        {"1-3", 30, {}, 1, " Error parsing residue mask: lack commas \n"},
        {"::1", 30, {}, 1, " Error parsing residue mask: dupe commas \n"},
        {":1@CA", 30, {}, 1, " trovask: unsupported mask syntax \n"},
        {":a", 30, {}, 1, " trovask: unsupported mask syntax \n"},
        {":1;", 30, {}, 1, " trovask: unsupported mask syntax \n"},
        {":-3", 30, {3}, -1, " trovask: mask syntax error\n"},
        {":1-2-3",
         30,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
         -1,
         " trovask: mask syntax error\n"},
        {":5,", 30, {5}, -1, ""},
        {":,5", 30, {5}, -1, " trovask; mask syntax error\n"},
        {"  :  4 - 6 ", 30, {4, 5, 6}, -1, ""},
        // Items that would name residue 0.
        {":0", 30, {}, 1, " trovask: mask out of range\n"},
        {":1-3,", 30, {1, 2, 3}, 1, " trovask: mask out of range\n"},
        {":5,,", 30, {5}, 1, " trovask: mask out of range\n"},
        {":", 30, {}, 1, " trovask: mask out of range\n"},
        {":0-2", 30, {}, 1, " trovask: mask out of range\n"},
    };
    for (const Mask_case& c : cases) {
        SCOPED_TRACE(c.mask);
        // One guard entry on each side shows any write outside 1..nres.
        std::vector<std::int32_t> flags(static_cast<std::size_t>(c.nres) + 2, 0);
        // The span leaves out both guards, so residue r is inner[r - 1] and flags[r].
        std::span<std::int32_t> inner(flags.data() + 1, static_cast<std::size_t>(c.nres));
        // Unit 6 has to be captured before the call, because the messages compared below are
        // written during it.
        Unit_capture log(6);
        const std::string mask = c.mask;
        // A call that returns normally gives -1 and one that ends the run gives its exit status,
        // so the loop goes on after a refused mask.
        EXPECT_EQ(exit_status_of([&] {
                      myresmask(mask, static_cast<std::int32_t>(mask.size()), inner, c.nres);
                  }),
                  c.status);
        EXPECT_EQ(log.text(), c.log);
        // Rebuilds the selection as ascending residue numbers; only a flag of exactly 1 counts as
        // selected.
        std::vector<int> got;
        for (int r = 1; r <= c.nres; ++r)
            if (inner[static_cast<std::size_t>(r - 1)] == 1)
                got.push_back(r);
        EXPECT_EQ(got, c.selected);
        EXPECT_EQ(flags.front(), 0);
        EXPECT_EQ(flags.back(), 0);
    }
}

// The length argument bounds the scan and not the string's own size. The trailing letters would
// otherwise end the run as unsupported syntax, as ":a" does in the table above.
TEST(Myresmask, ScansOnlyTheGivenLengthAndKeepsFlags) {
    std::vector<std::int32_t> flags(10, 0);
    // Residue 9 is flagged beforehand and lies outside the mask. It must still be 1 afterwards, so
    // the parser adds flags and does not clear the array first.
    flags[8] = 1;
    Unit_capture log(6);
    const std::string mask = ":2-3xxxx";
    // Length 4 covers exactly ":2-3".
    EXPECT_EQ(exit_status_of([&] { myresmask(mask, 4, flags, 10); }), -1);
    EXPECT_EQ(flags, (std::vector<std::int32_t>{0, 1, 1, 0, 0, 0, 0, 0, 1, 0}));
}

struct Echo_case {
    const char* name;
    std::string file;
    std::string out;
    int status;
};

// The script lines are written before the file listing even where the block follows the title in
// the input, and neither the block nor its tags appear again in that listing.
TEST(Myechoin, ScriptBlockFirstThenTheFile) {
    const std::string pad79 = std::string(79, ' ');
    // Gives the form of an echoed record: padded with blanks or cut to 79 characters. "title"
    // grows to 84 characters and is cut back to 79 before the newline.
    auto rec = [&](const std::string& s) { return (s + pad79).substr(0, 79) + "\n"; };
    const std::string head = "\n Here is the input file:\n\n";
    // The two failing rows differ in what is already written. An end tag without a beginning gives
    // the error line alone, while a nested tag is met after the script heading has gone out.
    const Echo_case cases[] = {
        {"no tags", "title\n &cntrl imin=1 /\n", head + rec("title") + rec(" &cntrl imin=1 /"), -1},
        {"one block", "title\n!! BEGIN Velmo script\nrun it\n!! END   Velmo\n &cntrl imin=1 /\n",
         "\n The Interface script used to generate the input file:\n\n" + rec("run it") +
             std::string(79, '-') + "\n" + head + rec("title") + rec(" &cntrl imin=1 /"),
         -1},
        {"long records are cut", std::string(100, 'x') + "\n", head + std::string(79, 'x') + "\n",
         -1},
        {"end tag first", "title\n!! END   Velmo\n", "Error: unclosed interface tag\n", 1},
        {"nested tags", "!! BEGIN Velmo\n!! BEGIN Velmo\n",
         "\n The Interface script used to generate the input file:\n\n"
         "Error: Nested interface tags\n",
         1},
        {"lower-case tag is a plain record", "!! begin Velmo\n", head + rec("!! begin Velmo"), -1},
    };
    for (const Echo_case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_input in(21, c.file);
        Unit_capture out(22);
        EXPECT_EQ(exit_status_of([] { myechoin(21, 22); }), c.status);
        EXPECT_EQ(out.text(), c.out);
        // The position of the input unit is checked only for a run that returned, since a later
        // reader has to find the file at its start.
        if (c.status == -1) {
            std::string first;
            ASSERT_TRUE(units::read_line(21, first)); // left rewound
            EXPECT_EQ(first, c.file.substr(0, c.file.find('\n')));
        }
    }
}

TEST(Mynmlsrc, FindsTheMarkerAnywhereAndLongerNames) {
    struct Case {
        const char* name;
        std::string file;
        int found;
        std::string next; // the line read after the search
    };
    // The next field fixes where the unit is left. After a hit the line holding the marker is read
    // again, so a group read can start on it; after a miss the file starts over at "title". In the
    // last row 80 blanks put the marker at column 81, just outside the searched part.
    const Case cases[] = {
        {"longer group name", "title\n &pbx a=1 /\n", 1, " &pbx a=1 /"},
        {"marker after other text", "title\nx = 1 &pb a=1 /\n", 1, "x = 1 &pb a=1 /"},
        {"dollar marker", "title\n $pb a=1 $end\n", 1, " $pb a=1 $end"},
        {"other case is not found", "title\n &PB a=1 /\n", 0, "title"},
        {"absent", "title\n &cntrl /\n", 0, "title"},
        {"marker past column 80", "title\n" + std::string(80, ' ') + "&pb /\n", 0, "title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_input in(23, c.file);
        // Starting from -1 tells a result that was not set from both 0 and 1.
        std::int32_t found = -1;
        mynmlsrc("pb", 23, found);
        EXPECT_EQ(found, c.found);
        std::string line;
        ASSERT_TRUE(units::read_line(23, line));
        EXPECT_EQ(line, c.next);
    }
}

} // namespace
