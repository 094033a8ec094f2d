// The option-group reader: syntax of values and keys, error reports, repeated groups on a unit,
// large arrays and writing a group back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "kestro/core/option_group.h"
#include "lib/fixed_text.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace og = kestro::option_group;

// Record type for the component keys: a key such as pairs%second reaches one member across an
// array of these, through a pointer to member.
struct Pair {
    std::int32_t first = 0;
    double second = 0;
};

// Storage of every kind, with non-zero "defaults" so untouched values show.
struct Options {
    std::int32_t n = -1;
    double x = -1.0;
    bool flag = false;
    // A logical kept in an integer, bound with add_logical so that .true. and T store 1 and
    // .FALSE. stores 0.
    std::int32_t word_flag = 0;
    Fixed_text<4> name = "none";
    std::string mask = "default";
    std::array<std::int32_t, 5> list{9, 9, 9, 9, 9};
    // Element (i,j) lies at (i-1) + 2*(j-1), so grid(2,2) is offset 3 and grid(1,3) offset 4.
    std::array<double, 6> grid{}; // 2 x 3, column-major
    std::array<double, 4> zero_based{};
    std::array<Pair, 3> pairs{};
    std::array<Fixed_text<3>, 2> words{"aaa", "bbb"};

    // Binds every key to a field of this object, so reading the group writes straight into the
    // fields and the object must outlive the group. The trailing 0 of zb and the pairs keys is
    // their lowest subscript; list, grid and words count from 1.
    og::Group group() {
        og::Group g("opts");
        g.add("n", n)
            .add("x", x)
            .add("flag", flag)
            .add_logical("wflag", word_flag)
            .add("name", name)
            .add("mask", mask)
            .add_array("list", std::span(list))
            .add_array2("grid", grid.data(), 2, 3)
            .add_array("zb", std::span(zero_based), 0)
            .add_component("pairs%first", std::span(pairs), &Pair::first, 0)
            .add_component("pairs%second", std::span(pairs), &Pair::second, 0)
            .add_array("words", std::span(words));
        return g;
    }
};

// The three other values of n in the text must all be passed over: 5 belongs to another group, 99
// stands in a comment and 77 follows the closing slash. Group and key names match in either case,
// and a value may use d for its exponent.
TEST(OptionGroup, ScalarsOfEveryKindAndUntouchedDefaults) {
    Options o;
    const og::Result r = og::read_text("title line\n"
                                       " &other n = 5 /\n"
                                       " &OPTS  N=12, x = 1.5d-3 ! a comment, n = 99\n"
                                       "   Flag = .true., wflag=T, name = 'ab',\n"
                                       "   mask = 'it''s a very long mask text that goes on' /\n"
                                       " n = 77\n",
                                       o.group());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(o.n, 12);
    EXPECT_DOUBLE_EQ(o.x, 1.5e-3);
    EXPECT_TRUE(o.flag);
    EXPECT_EQ(o.word_flag, 1);
    // A text shorter than its fixed field is filled with blanks, here to four characters.
    EXPECT_EQ(o.name.view(), "ab  ");
    EXPECT_EQ(o.mask, "it's a very long mask text that goes on");
    EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{9, 9, 9, 9, 9}));
    EXPECT_EQ(o.words[0].view(), "aaa");
}

TEST(OptionGroup, ValueForms) {
    struct Case {
        const char* name;
        const char* text;
        // A null check means that the text must be refused with read_error. That covers grid(2,2)
        // = 4*0.5, where only three elements are left from offset 3, and a subscript written after
        // the component name instead of after the array name.
        std::function<void(const Options&)> check;
    };
    const Case cases[] = {
        {"dollar opening and closing", "$opts n=3 $end", [](auto& o) { EXPECT_EQ(o.n, 3); }},
        {"ampersand end", "&opts\n n=4\n&END", [](auto& o) { EXPECT_EQ(o.n, 4); }},
        {"blank separated values over lines", "&opts list = 1 2\n 3\n/",
         [](auto& o) {
             EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{1, 2, 3, 9, 9}));
         }},
        {"indexed start and continuation", "&opts list(3) = 5, 6 /",
         [](auto& o) {
             // Values after a subscripted key run on from that element: 5 goes to element 3 and 6
             // to element 4.
             EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{9, 9, 5, 6, 9}));
         }},
        {"repeat count and null values", "&opts list = 2*7, , 1 /",
         [](auto& o) {
             // The repeat fills elements 1 and 2, the empty place between the commas passes over
             // element 3, and 1 lands in element 4. A null value uses up a position but keeps what
             // was there.
             EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{7, 7, 9, 1, 9}));
         }},
        {"null repeat", "&opts list = 1, 3*, 4 /",
         [](auto& o) {
             // A repeat count with nothing after the star is that many nulls: 3* skips elements 2
             // to 4, so the 4 goes to element 5.
             EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{1, 9, 9, 9, 4}));
         }},
        {"leading comma is a null", "&opts list = , 2 /",
         [](auto& o) {
             EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{9, 2, 9, 9, 9}));
         }},
        {"2-D element then column-major continuation", "&opts grid(2,2) = 1.0, 2.0, 0.5 /",
         [](auto& o) {
             // Starting at offset 3, the next values go to (1,3) and (2,3), as the first subscript
             // runs fastest.
             EXPECT_EQ(o.grid, (std::array<double, 6>{0, 0, 0, 1.0, 2.0, 0.5}));
         }},
        {"too many repeated values fail", "&opts grid(2,2) = 4*0.5 /", nullptr},
        {"index-0 array", "&opts zb(0) = -1.5, zb(3) = 2e2 /",
         [](auto& o) {
             EXPECT_EQ(o.zero_based, (std::array<double, 4>{-1.5, 0, 0, 200.0}));
         }},
        {"component keys", "&opts pairs(0)%first = 4, pairs(2)%second = 0.25, PAIRS%FIRST(1)=1 /",
         nullptr},
        {"component keys by record", "&opts pairs(0)%first = 4, pairs(2)%second = 0.25 /",
         [](auto& o) {
             EXPECT_EQ(o.pairs[0].first, 4);
             EXPECT_EQ(o.pairs[2].second, 0.25);
             EXPECT_EQ(o.pairs[1].first, 0);
         }},
        {"whole component array", "&opts pairs%first = 1, 2, 3 /",
         [](auto& o) {
             EXPECT_EQ(o.pairs[0].first, 1);
             EXPECT_EQ(o.pairs[2].first, 3);
         }},
        {"logical spellings", "&opts flag = t, wflag = .FALSE. /",
         [](auto& o) {
             EXPECT_TRUE(o.flag);
             EXPECT_EQ(o.word_flag, 0);
         }},
        {"texts: whole, padded, quoted with double quotes, unquoted word",
         "&opts name = \"abcd  \", words = 'x', yz, mask=\"\" /",
         [](auto& o) {
             // Six characters fit a field of four here because the two surplus ones are trailing
             // blanks; 'abcde' is refused in the error cases below.
             EXPECT_EQ(o.name.view(), "abcd");
             EXPECT_EQ(o.words[0].view(), "x  ");
             EXPECT_EQ(o.words[1].view(), "yz ");
             EXPECT_EQ(o.mask, "");
         }},
        {"repeated quoted text", "&opts words = 2*'q' /",
         [](auto& o) {
             EXPECT_EQ(o.words[0].view(), "q  ");
             EXPECT_EQ(o.words[1].view(), "q  ");
         }},
        {"real forms", "&opts grid = 5, .5, 5., -1.d2, +2Q-1, 1e+3 /",
         [](auto& o) {
             // Both d and q are taken as exponent letters in either case, so -1.d2 is -100 and
             // +2Q-1 is 0.2. A digit may be absent on one side of the point.
             EXPECT_EQ(o.grid, (std::array<double, 6>{5.0, 0.5, 5.0, -100.0, 0.2, 1000.0}));
         }},
        {"slash inside a quoted text does not close", "&opts mask = 'a/b', n = 2 /",
         [](auto& o) {
             EXPECT_EQ(o.mask, "a/b");
             EXPECT_EQ(o.n, 2);
         }},
        {"group name followed by a comma", "&opts, n = 6 /", [](auto& o) { EXPECT_EQ(o.n, 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so that the 9s and zeros expected in untouched elements
        // are defaults and not leftovers of an earlier case.
        Options o;
        const og::Result r = og::read_text(c.text, o.group());
        if (c.check) {
            ASSERT_TRUE(r.ok()) << r.message;
            c.check(o);
        } else {
            EXPECT_EQ(r.status, og::Status::read_error);
        }
    }
}

TEST(OptionGroup, ReadErrorsNameTheKeyAndTheGroup) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // For a bad element met through a repeat, the message gives the subscripts of the first one:
    // in grid = 2*1, 3*inf the ones fill (1,1) and (2,1), so the report names grid(1,2). The
    // integer overflow case, 3000000000, is above the 32-bit limit of 2147483647.
    const Case cases[] = {
        {"unknown key", "&opts\n n = 1,\n bogus = 2 /",
         "&opts: unknown key 'bogus' (line 3 of the group: \" bogus = 2 /\")"},
        {"real for an integer", "&opts n = 1.5 /", "&opts: bad integer value '1.5' for key 'n'"},
        {"text for an integer", "&opts n = 'a' /", "&opts: bad integer value 'a' for key 'n'"},
        {"integer overflow", "&opts n = 3000000000 /",
         "&opts: bad integer value '3000000000' for key 'n'"},
        {"bad real", "&opts x = 1.0x /", "&opts: bad real value '1.0x' for key 'x'"},
        {"bad logical", "&opts flag = 1 /", "&opts: bad logical value '1' for key 'flag'"},
        {"two values for a scalar", "&opts n = 1, 2 /", "&opts: too many values for key 'n'"},
        {"past the end of an array", "&opts list(4) = 1, 2, 3 /",
         "&opts: too many values for key 'list(4)'"},
        {"subscript out of range", "&opts list(6) = 1 /",
         "&opts: subscript out of range in 'list(6)'"},
        {"index below an index-0 array", "&opts zb(-1) = 1 /",
         "&opts: subscript out of range in 'zb(-1)'"},
        {"subscript of a scalar", "&opts n(1) = 1 /", "&opts: key 'n(1)' needs 0 subscript(s)"},
        {"one subscript of a 2-D array", "&opts grid(1) = 1 /",
         "&opts: key 'grid(1)' needs 2 subscript(s)"},
        {"a text past its field", "&opts name = 'abcde' /",
         "&opts: the value of key 'name' is 5 characters long; it may have at most 4"},
        {"bad repeat", "&opts list = 0*1 /", "&opts: bad repeat count in '0*1' for key 'list'"},
        {"value without key", "&opts 5 /", "&opts: expected a key, found '5'"},
        {"unclosed quote", "&opts\n mask = 'abc\n /", "&opts: unclosed quote (line 2"},
        {"not closed", "&opts n = 1\n", "&opts: no closing '/' or &end"},
        {"NaN real", "&opts n = 1,\n x = NaN /",
         "&opts: x = nan is not a finite number (line 2 of the group: \" x = NaN /\")"},
        {"infinite element", "&opts grid(2,3) = -inf /",
         "&opts: grid(2,3) = -inf is not a finite number"},
        {"infinite by repeat", "&opts grid = 2*1, 3*inf /",
         "&opts: grid(1,2) = inf is not a finite number"},
        {"key given twice", "&opts n = 20,\n x = 1, N = 30 /",
         "&opts: key 'N' given twice: 20 and 30 (line 2 of the group"},
        {"element given twice", "&opts list(2) = 1, list(2) = 2, 3 /",
         "&opts: key 'list(2)' given twice: 1 and 2, 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        const og::Result r = og::read_text(c.text, o.group());
        EXPECT_EQ(r.status, og::Status::read_error);
        // Compares only the beginning, so a case may leave out the line number and the quoted line
        // that follow.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    }
}

// Different elements of one array, and the same key in two groups, are no repeats.
TEST(OptionGroup, ElementsOfOneArrayAndRepeatedGroupsAreNoRepeats) {
    Options o;
    // A key for the whole array followed by single elements is accepted, since the first two
    // values reach only elements 1 and 2.
    EXPECT_TRUE(og::read_text("&opts list = 1, 2, list(3) = 7, list(4) = 8 /", o.group()).ok());
    EXPECT_EQ(o.list, (std::array<std::int32_t, 5>{1, 2, 7, 8, 9}));
    EXPECT_TRUE(og::read_text("&opts n = 4 /", o.group()).ok());
    EXPECT_TRUE(og::read_text("&opts n = 5 /", o.group()).ok());
    EXPECT_EQ(o.n, 5);
}

// A file written with CR LF line ends reads as with LF; the CRs do not show in a message.
TEST(OptionGroup, CarriageReturnLineEnds) {
    Options o;
    EXPECT_TRUE(
        og::read_text("title\r\n&opts\r\n n = 3,\r\n mask = 'a b'\r\n /\r\n", o.group()).ok());
    EXPECT_EQ(o.n, 3);
    EXPECT_EQ(o.mask, "a b");
    const og::Result r = og::read_text("&opts\r\n bogus = 1\r\n /\r\n", o.group());
    EXPECT_EQ(r.message, "&opts: unknown key 'bogus' (line 2 of the group: \" bogus = 1\")");
}

// Values are stored as they are read and not taken back on an error, so a caller that goes on
// after a failure sees a partly updated set. The key whose value was bad keeps its old value.
TEST(OptionGroup, ValuesBeforeAReadErrorStay) {
    Options o;
    EXPECT_FALSE(og::read_text("&opts n = 5, x = oops /", o.group()).ok());
    EXPECT_EQ(o.n, 5);
    EXPECT_EQ(o.x, -1.0);
}

// Runs the reader on a real file connected to a numbered unit, where the position left by one call
// matters to the next.
class OptionGroupUnit : public testing::Test {
protected:
    static constexpr int unit = 47;
    void open_with(const std::string& text) {
        // The process id keeps test processes running at the same time from overwriting each
        // other's input.
        path_ = testing::TempDir() + "option_group_test_" + std::to_string(getpid()) + ".in";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the unit opens it.
        std::ofstream(path_) << text;
        std::string err;
        ASSERT_TRUE(units::open(unit, path_, units::Status::old_file, units::Form::formatted,
                                units::Position::rewind, &err))
            << err;
    }
    // Also runs when an assertion has ended the test early, so the unit number is free for the
    // next test.
    void TearDown() override { units::close(unit); }
    std::string path_;
};

TEST_F(OptionGroupUnit, RepeatedGroupsInOrderThenNotFoundAndRewound) {
    open_with("title\n&opts n = 1 /\n&other n = 5 /\n&opts\n n = 2, x = 3 /\n&opts n=3 /\n");
    Options o;
    // One group serves all the reads below. Each of them gives n again without an error, so the
    // check for repeated keys starts anew with every read.
    const og::Group g = o.group();
    std::vector<int> seen;
    og::Result r;
    // Each read goes on from where the last one stopped, so the loop meets the groups in file
    // order. The read that finds no further group ends the loop and puts the unit back at its
    // start.
    while ((r = og::read(unit, g)).ok())
        seen.push_back(o.n);
    EXPECT_EQ(r.status, og::Status::not_found);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Set by the second group and not mentioned in the third, which therefore leaves it alone.
    EXPECT_EQ(o.x, 3.0);
    std::string line;
    ASSERT_TRUE(units::read_line(unit, line));
    EXPECT_EQ(line, "title");
}

// A group checked but not read: keys without a row pass with their values, whatever they are;
// keys with a row are held to it, element by element.
TEST_F(OptionGroupUnit, RangeCheckOfAGroupNotRead) {
    // These groups have no variables bound to them: check_ranges gets only the unit and the
    // group's name. Each text starts with the ampersand and the name, followed by a blank, because
    // the loop cuts the name out of it.
    const struct {
        const char* name;
        const char* group;
        std::string message; // empty: passes
    } cases[] = {
        {"inside the rows, texts and unknown keys pass",
         "&rism closure = 'KH', 'PSE2', tolerance = 1e-5, 1e-6, no_such_key = word /", ""},
        {"an element outside its row", "&rism tolerance = 1e-5, -1 /",
         "&rism: tolerance(2) = -1 must be above 0"},
        {"a scalar outside its row", "&zarku method = 'HF', scf_cyc = 0 /",
         "&zarku: scf_cyc = 0 must be at least 1"},
        {"a word for a number", "&amoeba do_bond = abc /",
         "&amoeba: bad real value 'abc' for key 'do_bond'"},
        {"not finite", "&amoeba sor_coefficient = nan /",
         "&amoeba: sor_coefficient = nan is not a finite number"},
        {"a key given twice", "&zarku scf_cyc = 5, scf_cyc = 6 /",
         "&zarku: key 'scf_cyc' given twice: 5 and 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_with(std::string("title\n") + c.group + "\n");
        // Takes what lies between the ampersand and the first blank: in "&rism closure" the blank
        // is at 5, so four characters from position 1 give "rism".
        const std::string name = std::string(c.group).substr(1, std::string(c.group).find(' ') - 1);
        const og::Result r = og::check_ranges(unit, name);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << r.message;
        } else {
            EXPECT_EQ(r.status, og::Status::read_error);
            EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
        }
        // The unit is rewound for the next reader.
        std::string line;
        ASSERT_TRUE(units::read_line(unit, line));
        EXPECT_EQ(line, "title");
        // The next case opens the same unit number on a rewritten file, so it must be closed
        // first.
        units::close(unit);
    }
    // A file holding only some other group yields not_found, a status of its own, so that an
    // absent group is not taken for a faulty one.
    open_with("title\n&cntrl imin = 0 /\n");
    EXPECT_EQ(og::check_ranges(unit, "amoeba").status, og::Status::not_found);
}

// The filler puts the group far into the file, and its values cross many line ends, so neither the
// search nor the list may depend on a small buffer.
TEST_F(OptionGroupUnit, TenThousandEntriesOverManyLinesAndFarIntoTheFile) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "filler line " + std::to_string(i) + "\n";
    text += "&big\n v(1) = 4000*1.5,\n";
    // Each value equals its own subscript, so a lost or doubled entry would shift the last one
    // away from 10000. Ten go on a line, and the comma after the final one must not count as a
    // value too many for the full array.
    for (int i = 4001; i <= 10000; ++i)
        text += " " + std::to_string(i) + (i % 10 == 0 ? ",\n" : ",");
    text += " /\n";
    open_with(text);
    std::vector<double> v(10000, 0.0);
    og::Group g("big");
    g.add_array("v", std::span(v));
    const og::Result r = og::read(unit, g);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(v[0], 1.5);
    EXPECT_EQ(v[3999], 1.5);
    // The first value after the repeat: 4000 copies fill offsets 0 to 3999, so subscript 4001 is
    // offset 4000.
    EXPECT_EQ(v[4000], 4001.0);
    EXPECT_EQ(v[9999], 10000.0);
}

// The values are chosen to be hard to write: a sum whose last digits matter, quotes of both kinds,
// a slash and an exclamation mark inside a text, and the largest 32-bit integer. Inside quotes the
// slash must not close the group, nor the mark begin a comment.
TEST(OptionGroup, WrittenGroupReadsBackToTheSameValues) {
    Options a;
    a.n = -42;
    a.x = 0.1 + 0.2; // needs all 17 digits
    a.flag = true;
    a.word_flag = 1;
    a.name = "O'H";
    a.mask = ":1-10@CA,\"x\" / !";
    a.list = {1, -2, 3, 4, 2147483647};
    a.grid = {1e-300, -2.5, 3e10, 0, 1, 7};
    a.zero_based = {0.25, 1, 2, 3};
    a.pairs = {Pair{1, 0.5}, Pair{2, 1.5}, Pair{3, -0.5}};
    a.words = {"ab'", "   "};
    const std::string text = og::write(a.group());
    EXPECT_EQ(text.rfind(" &opts\n  n = -42,\n", 0), 0u) << text;
    Options b;
    // Differs from both the default and the written text, so the comparison below passes only if
    // the key was really read.
    b.mask = "something else";
    const og::Result r = og::read_text(text, b.group());
    ASSERT_TRUE(r.ok()) << r.message << "\n" << text;
    EXPECT_EQ(b.n, a.n);
    // Exact comparison on purpose: the written digits must give back the same double, not merely a
    // close one.
    EXPECT_EQ(b.x, a.x);
    EXPECT_EQ(b.flag, a.flag);
    EXPECT_EQ(b.word_flag, a.word_flag);
    EXPECT_EQ(b.name.view(), a.name.view());
    EXPECT_EQ(b.mask, a.mask);
    EXPECT_EQ(b.list, a.list);
    EXPECT_EQ(b.grid, a.grid);
    EXPECT_EQ(b.zero_based, a.zero_based);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.pairs[i].first, a.pairs[i].first);
        EXPECT_EQ(b.pairs[i].second, a.pairs[i].second);
    }
    EXPECT_EQ(b.words[0].view(), a.words[0].view());
    EXPECT_EQ(b.words[1].view(), a.words[1].view());
}

TEST(OptionGroup, KeyBoundTwiceIsAProgrammingError) {
    std::int32_t a = 0, b = 0;
    og::Group g("g");
    g.add("a", a);
    // Names are compared without regard to case, so "A" collides with "a" although the variables
    // differ. This is thrown while the group is being built, unlike input errors, which come back
    // in a Result.
    EXPECT_THROW(g.add("A", b), std::logic_error);
}

} // namespace
