/*
 * Checks the reading of text by Fortran-style formats and by free lists. Lines go into a line
 * source, a read call fills typed targets from it, and the test looks at the values and often at
 * where the source stands afterwards. That position matters because successive reads share one
 * source, and a %FLAG line must stay there for whoever reads the next section. Failures are
 * checked by exception type and, for bad data, by the message, file name and line number. Where a
 * target starts at a value such as -1 or -99, it shows whether the read stored anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/ffmt_read.h"

namespace ffmt = kestro::ffmt;
using kestro::Word4;

namespace {

// The name is what Read_error reports as the file, so tests that check messages depend on it.
ffmt::Text_line_source lines(std::vector<std::string> l, std::string name = "prmtop") {
    return ffmt::Text_line_source(std::move(l), std::move(name));
}

// Integers 1..n in the columns of (12I6).
std::vector<std::string> twelve_i6(int n) {
    std::vector<std::string> out;
    // Each turn makes one line, the last one shorter: n = 33 gives lines of 12, 12 and 9 values.
    for (int i = 1; i <= n; i += 12) {
        std::vector<ffmt::Arg> row;
        for (int j = i; j < i + 12 && j <= n; ++j)
            row.emplace_back(j);
        out.push_back(ffmt::format("(12i6)", row));
    }
    return out;
}

TEST(FfmtRead, TwelveI6Reads33ValuesOverThreeLinesAndLeavesTheFlag) {
    auto text = twelve_i6(33);
    ASSERT_EQ(text.size(), 3u);
    text.push_back("%FLAG NEXT_SECTION");
    auto src = lines(text);
    std::vector<int> v(33, -1);
    ffmt::read_ints("(12I6)", src, v);
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(v[i], i + 1) << "value " << i + 1;
    // Three lines were taken; the peek below shows the fourth without taking it.
    EXPECT_EQ(src.line_number(), 3);
    ASSERT_NE(src.peek(), nullptr);
    EXPECT_EQ(*src.peek(), "%FLAG NEXT_SECTION");
}

TEST(FfmtRead, NeverTakesAFlagLineEvenWhenValuesAreMissing) {
    // 24 values fill exactly two lines, so the reader has to look at a third line for value 25 and
    // finds the flag there.
    auto text = twelve_i6(24);
    text.push_back("%FLAG NEXT_SECTION");
    auto src = lines(text);
    std::vector<int> v(33);
    try {
        ffmt::read_ints("(12I6)", src, v);
        FAIL() << "short section accepted";
    } catch (const ffmt::Read_error& e) {
        EXPECT_EQ(e.file(), "prmtop");
        // The error names the line of the flag, although that line is not consumed: the next()
        // after the catch still returns it.
        EXPECT_EQ(e.line(), 3);
        EXPECT_NE(std::string(e.what()).find("a %FLAG line after 24 of 33 values"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("file 'prmtop' line 3"), std::string::npos);
    }
    EXPECT_EQ(*src.next(), "%FLAG NEXT_SECTION");
}

TEST(FfmtRead, BlankAndMissingTrailingFieldsReadZero) {
    auto src = lines({"       1       2       3       4       5       6       7       8       9"
                      "      10",
                      "      11", ""});
    // Ten fields fill the first line, value 11 opens the second, and value 12 lies past that
    // line's end. It must become 0 and not keep its -1, and the blank third line must not be used
    // for it.
    std::vector<int> v(12, -1);
    ffmt::read_ints("(10I8)", src, v);
    EXPECT_EQ(v[9], 10);
    EXPECT_EQ(v[10], 11);
    EXPECT_EQ(v[11], 0);
    EXPECT_EQ(src.line_number(), 2); // the read ends with the line of its last value
}

TEST(FfmtRead, SuccessiveReadsStartOnTheNextLine) {
    auto src = lines({"   1   2   3   4", "   5   6"});
    std::vector<int> a(2), b(2);
    // Only two of the four fields are wanted. The 3 and 4 left on the line are dropped, as each
    // read starts on a fresh line.
    ffmt::read_ints("(4i4)", src, a);
    ffmt::read_ints("(4i4)", src, b);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, (std::vector<int>{5, 6}));
}

TEST(FfmtRead, EmptySectionTakesItsBlankLineButNotAFlag) {
    auto src = lines({"", "%FLAG NEXT"});
    std::vector<int> none;
    // A read of no values still consumes one line, which is how an empty section's blank line is
    // passed over. The second call finds a flag instead and leaves it, so the line number stays at
    // 1.
    ffmt::read_ints("(10I8)", src, none);
    EXPECT_EQ(src.line_number(), 1);
    ffmt::read_ints("(10I8)", src, none);
    EXPECT_EQ(src.line_number(), 1);
    EXPECT_EQ(*src.peek(), "%FLAG NEXT");
}

TEST(FfmtRead, NamesInTwentyA4) {
    auto src = lines({"N   H1  H2  H3  CA  HA  CB  HB1 HB2 HB3 C   O   N   H   CA  HA  CB  HB1 "
                      "HB2 HB3",
                      "C   O   OXT"});
    std::vector<Word4> names(23);
    ffmt::read_words<4>("(20a4)", src, names);
    EXPECT_EQ(names[0], "N");
    EXPECT_EQ(names[7], "HB1");
    EXPECT_EQ(names[19], "HB3");
    // The last field has only three characters left on its line. Comparing with a literal
    // disregards the padding, while view() shows all four characters.
    EXPECT_EQ(names[22], "OXT");
    EXPECT_EQ(names[22].view(), "OXT ");
}

TEST(FfmtRead, RealsInFiveE16_8) {
    auto src = lines({"  1.00000000E+00 -2.50000000E-01  3.14159265E+00  0.00000000E+00  "
                      "1.83000000E+02",
                      " -1.00000000E-10"});
    std::vector<double> v(6);
    ffmt::read_reals("(5E16.8)", src, v);
    // The comparison is exact, so each field must convert to the same double as the literal in the
    // source.
    EXPECT_EQ(v, (std::vector<double>{1.0, -0.25, 3.14159265, 0.0, 183.0, -1e-10}));
}

TEST(FfmtRead, RealFields) {
    struct Case {
        const char* name;
        const char* fmt;
        const char* field;
        double expected;
    };
    // Without a point, the format's d digits count as decimals: "12345" under F8.3 is 12345 / 1000
    // = 12.345, and an exponent then applies on top, so "12345E2" under e10.3 is 12.345 * 100 =
    // 1234.5. A point in the field overrides d. A scale factor of 1p divides a field without
    // exponent by 10 (12.5 gives 1.25) and leaves one with an exponent alone.
    const std::vector<Case> cases{
        {"implied decimals", "(F8.3)", "   12345", 12.345},
        {"negative implied decimals", "(F8.3)", "   -1234", -1.234},
        {"explicit point overrides", "(F8.3)", "  1.5   ", 1.5},
        {"blank field", "(F8.3)", "        ", 0.0},
        {"short line", "(F8.3)", "  2.", 2.0},
        {"seven implied decimals", "(6F12.7)", "    12345678", 1.2345678},
        {"coordinate with point", "(6F12.7)", "  -3.1234567", -3.1234567},
        {"blanks inside are ignored", "(f10.2)", " 1 2. 5 ", 12.5},
        {"D exponent", "(e10.3)", "1.0D+02", 100.0},
        {"lower-case e exponent", "(e10.3)", "2.5e-3", 2.5e-3},
        {"sign-only exponent", "(e10.3)", "1.0-5", 1.0e-5},
        {"sign-only positive exponent", "(e10.3)", "  1.5+03", 1500.0},
        {"implied decimals with exponent", "(e10.3)", "12345E2", 1234.5},
        {"Q exponent", "(e10.3)", "1.Q1", 10.0},
        {"integer text in an f field", "(f5.0)", "   42", 42.0},
        {"scale factor without exponent", "(1pf8.2)", "   12.5", 1.25},
        {"scale factor ignored with exponent", "(1pe10.2)", "   1.25E1", 12.5},
        {"g field", "(g12.5)", " 0.10000E+07", 1e6},
        {"underflow reads zero", "(e12.3)", "1.0E-999", 0.0},
    };
    for (const Case& c : cases) {
        auto src = lines({c.field});
        // No case expects -99, so a blank field read as 0 differs from a target never stored.
        double v = -99.0;
        try {
            ffmt::read(c.fmt, src, {&v});
            EXPECT_EQ(v, c.expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(FfmtRead, WhatTheWriterWritesReadsBack) {
    const std::vector<double> v{0.2, -1234.5678, 1.0e-30, 6.02214076e23, -0.0};
    // The 1p form writes its digits shifted, yet must read back unscaled, because the written
    // exponent turns the scale factor off on input. The last form checks an exponent of three
    // digits.
    for (const char* fmt : {"(5e24.16)", "(5es24.16)", "(1p5e24.16)", "(5d24.16)", "(5e24.16e3)"}) {
        auto src = lines({ffmt::format(fmt, {v[0], v[1], v[2], v[3], v[4]})});
        std::vector<double> back(5);
        ffmt::read_reals(fmt, src, back);
        EXPECT_EQ(back, v) << fmt;
    }
}

TEST(FfmtRead, MixedTargets) {
    auto src = lines({"   12  0.1000000E+01 -0.2500000E+00", "TITLE of the run", "   T"});
    int n = 0;
    double a = 0, b = 0;
    std::string title;
    bool flag = false;
    ffmt::read("(i5,2e15.7)", src, {&n, &a, &b});
    ffmt::read("(1a80)", src, {&title});
    ffmt::read("(l4)", src, {&flag});
    EXPECT_EQ(n, 12);
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, -0.25);
    // The string takes the full width of the field: 16 characters of text and 64 blanks make 80.
    EXPECT_EQ(title, "TITLE of the run" + std::string(64, ' '));
    EXPECT_TRUE(flag);
}

TEST(FfmtRead, TextFields) {
    struct Case {
        const char* name;
        const char* fmt;
        const char* line;
        const char* word;   // into a Word4
        const char* string; // into a std::string
    };
    // A field wider than the word gives its rightmost four characters: (a8) on "ABCDEFGHIJ" cuts
    // "ABCDEFGH", of which the word keeps "EFGH". The field is padded before that, so "AB" under
    // (a6) becomes "AB" and four blanks, and the word ends up blank. A string keeps the whole
    // field, and a bare (a) gives it the rest of the line.
    const std::vector<Case> cases{
        {"bare a: rest of the line / the word's length", "(a)", "  CA  extra", "  CA",
         "  CA  extra"},
        {"a4", "(a4)", "HB12 rest", "HB12", "HB12"},
        {"wider field keeps the rightmost characters", "(a8)", "ABCDEFGHIJ", "EFGH", "ABCDEFGH"},
        {"narrower field pads", "(a2)", "ABCD", "AB  ", "AB"},
        {"short line pads", "(a6)", "AB", "    ", "AB    "},
        {"after a tab", "(t3,a3)", "12345", "345 ", "345"},
        {"after x", "(2x,a)", "  x y ", "x y ", "x y "},
    };
    for (const Case& c : cases) {
        Word4 w;
        std::string s;
        auto src1 = lines({c.line});
        ffmt::read(c.fmt, src1, {&w});
        // A second source is needed because the first read has consumed its line.
        auto src2 = lines({c.line});
        ffmt::read(c.fmt, src2, {&s});
        EXPECT_EQ(w.view(), c.word) << c.name;
        EXPECT_EQ(s, c.string) << c.name;
    }
}

TEST(FfmtRead, PositionsAndRecords) {
    auto src = lines({"ATOM      1  N   ALA     1      -0.677  -1.230  -0.491", "  7", "  8"});
    int serial = 0, r1 = 0, r2 = 0;
    Word4 name;
    double x = 0, y = 0, z = 0;
    // The t31 edit jumps to column 31 wherever the name field ended, so the columns between are
    // never interpreted.
    ffmt::read("(6x,i5,1x,a4,t31,3f8.3)", src, {&serial, &name, &x, &y, &z});
    // The slash moves on to the next line inside a single read, so this call takes both remaining
    // lines.
    ffmt::read("(i3/i3)", src, {&r1, &r2});
    EXPECT_EQ(serial, 1);
    EXPECT_EQ(name, " N");
    EXPECT_EQ(x, -0.677);
    EXPECT_EQ(y, -1.230);
    EXPECT_EQ(z, -0.491);
    EXPECT_EQ(r1, 7);
    EXPECT_EQ(r2, 8);
}

TEST(FfmtRead, LogicalFields) {
    for (const auto& [field, expected] : std::vector<std::pair<const char*, bool>>{
             {"  T", true}, {" .f", false}, {".TRUE.", true}, {"", false}, {"  Fx", false}}) {
        auto src = lines({field});
        // Starting from the opposite value makes a read that stores nothing fail. The first letter
        // after blanks and an optional point decides, what follows it is ignored, and a blank
        // field is false.
        bool b = !expected;
        ffmt::read("(l6)", src, {&b});
        EXPECT_EQ(b, expected) << "'" << field << "'";
    }
}

TEST(FfmtRead, BadFieldsNameTheFileAndLine) {
    struct Case {
        const char* name;
        const char* fmt;
        std::vector<std::string> text;
        int count;
        bool reals;
        long line;
        const char* says;
    };
    const std::vector<Case> cases{
        {"letters in an integer field",
         "(10I8)",
         {"       1", "      ab"},
         11,
         false,
         2,
         "bad integer field '      ab'"},
        {"integer section given a real format",
         "(5E16.8)",
         {"  1.00000000E+00"},
         1,
         false,
         1,
         "edit unsuitable for an integer"},
        {"real section given an integer format",
         "(10I8)",
         {"       1"},
         1,
         true,
         1,
         "edit unsuitable for a real"},
        {"two points", "(F8.3)", {"  1.2.3 "}, 1, true, 1, "bad real field"},
        {"exponent without digits", "(e10.3)", {"    1.0E  "}, 1, true, 1, "bad real field"},
        {"lone sign", "(i4)", {"  - "}, 1, false, 1, "bad integer field"},
        {"binary bytes shown as escapes",
         "(i6)",
         {std::string("\x7f"
                      "ELF\0\x02",
                      6)},
         1,
         false,
         1,
         "bad integer field '\\x7fELF\\x00\\x02'"},
        {"integer too large", "(i12)", {" 99999999999"}, 1, false, 1, "integer out of range"},
        {"real too large", "(e12.3)", {"   1.0E+999"}, 1, true, 1, "real out of range"},
        {"end of file",
         "(3I8)",
         {"       1       2"},
         5,
         false,
         1,
         "end of file after 3 of 5 values"},
        {"empty file", "(3I8)", {}, 1, false, 0, "end of file after 0 of 1 values"},
    };
    for (const Case& c : cases) {
        auto src = lines(c.text, "inpcrd");
        try {
            if (c.reals) {
                std::vector<double> v(c.count);
                ffmt::read_reals(c.fmt, src, v);
            } else {
                std::vector<int> v(c.count);
                ffmt::read_ints(c.fmt, src, v);
            }
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ffmt::Read_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_NE(what.find(c.says), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find("file 'inpcrd' line " + std::to_string(c.line)), std::string::npos)
                << c.name << ": " << what;
        }
    }
}

TEST(FfmtRead, MalformedFormatIsAnInvalidArgument) {
    auto src = lines({"1"});
    std::vector<int> v(1);
    // Q serves as an exponent letter in a real field but is no edit in a format. The fault lies in
    // the format and not in the data, so the type is not Read_error.
    EXPECT_THROW(ffmt::read_ints("(10Q8)", src, v), std::invalid_argument);
}

TEST(FfmtRead, ReversionOntoAGroupWithoutValueEditsIsRefused) {
    // Found by fuzzing: reversion kept repeating the slashes of the last group forever.
    auto src = lines({" 1", " 2", " 3"});
    std::vector<int> v(2);
    // The i2 takes the first value; the group that reading would go back to holds only slashes and
    // skips, so repeating it could never supply the second.
    EXPECT_THROW(ffmt::read_ints("(i2,(585(220/)xx3x))", src, v), std::invalid_argument);
    std::vector<int> w(3);
    auto again = lines({" 1 2", " 9", " 3"});
    ffmt::read_ints("(i2,(i2,/))", again, w); // a group that takes values still reverts
    EXPECT_EQ(w, (std::vector<int>{1, 2, 3}));
}

TEST(FfmtRead, LineSourcePeekNextUnget) {
    std::istringstream in("first\r\nsecond\nthird");
    ffmt::Stream_line_source src(in, "file.txt");
    EXPECT_EQ(src.line_number(), 0);
    // The carriage return is removed along with the newline, and peek leaves the line number at 0.
    EXPECT_EQ(*src.peek(), "first");
    EXPECT_EQ(*src.next(), "first");
    EXPECT_EQ(*src.next(), "second");
    EXPECT_EQ(src.line_number(), 2);
    src.unget();
    EXPECT_EQ(src.line_number(), 1);
    // Only one line can be given back. The refused second call changes nothing: one line is still
    // pending, and it is returned next.
    EXPECT_THROW(src.unget(), std::logic_error);
    EXPECT_EQ(src.pending(), 1u);
    EXPECT_EQ(*src.next(), "second");
    EXPECT_EQ(*src.next(), "third");
    EXPECT_EQ(src.next(), nullptr);
    EXPECT_EQ(src.peek(), nullptr);
    // Asking past the end returns null without advancing the count; the last line counts although
    // no newline ends it.
    EXPECT_EQ(src.line_number(), 3);
    EXPECT_EQ(src.name(), "file.txt");
}

TEST(FfmtReadList, Values) {
    struct Case {
        const char* name;
        std::vector<std::string> text;
        std::vector<int> expected; // -1: left as it was
    };
    // A null skips its target, which keeps its -1: "2*" skips two, and a slash skips all that
    // remain. A comma at a line end separates only once, but a comma opening the next line then
    // makes a null, so that state carries across lines. Values beyond the sixth, such as the 7 in
    // "5 6 7", are not used.
    const std::vector<Case> cases{
        {"blanks and commas", {"1, 2 3 ,4 , 5  6"}, {1, 2, 3, 4, 5, 6}},
        {"two commas make a null", {"1,,3,4,5,6"}, {1, -1, 3, 4, 5, 6}},
        {"leading comma is a null", {",2 3 4 5 6"}, {-1, 2, 3, 4, 5, 6}},
        {"slash ends the list", {"1 2 / 3 4"}, {1, 2, -1, -1, -1, -1}},
        {"repeats", {"3*7 2* 9"}, {7, 7, 7, -1, -1, 9}},
        {"values span lines", {"1 2", "", "3 4", "5 6 7"}, {1, 2, 3, 4, 5, 6}},
        {"comma at a line end is one separator", {"1,", "2,3,4,5,6"}, {1, 2, 3, 4, 5, 6}},
        {"comma after a comma across lines", {"1,", ",3,4,5,6"}, {1, -1, 3, 4, 5, 6}},
        {"signs", {"-1 +2 3 4 5 6"}, {-1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        auto src = lines(c.text, "mdin");
        std::vector<int> v(6, -1);
        try {
            ffmt::read_list(src, {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]});
            EXPECT_EQ(v, c.expected) << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

TEST(FfmtReadList, KindsOfValues) {
    auto src = lines({"1.5 2 -3e2 1.0d-3 T .false. 'it''s' \"a b\" word CA ABCDEF 5"});
    double a = 0, b = 0, c = 0, d = 0;
    bool t = false, f = true;
    std::string s1, s2, s3;
    Word4 w1, w2;
    std::int64_t big = 0;
    // One list feeds every kind of target in order. A doubled quote inside quotes stands for one
    // quote, and bare words need none. An overlong word keeps its first four characters here,
    // "ABCDEF" giving "ABCD", whereas a wide field under a format keeps its last four.
    ffmt::read_list(src, {&a, &b, &c, &d, &t, &f, &s1, &s2, &s3, &w1, &w2, &big});
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, 2.0);
    EXPECT_EQ(c, -300.0);
    EXPECT_EQ(d, 1.0e-3);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(s1, "it's");
    EXPECT_EQ(s2, "a b");
    EXPECT_EQ(s3, "word");
    EXPECT_EQ(w1.view(), "CA  ");
    EXPECT_EQ(w2.view(), "ABCD");
    EXPECT_EQ(big, 5);
}

TEST(FfmtReadList, ErrorsNameTheFileAndLine) {
    {
        auto src = lines({"1 2", "1.5"}, "mdin");
        int a, b, c;
        try {
            ffmt::read_list(src, {&a, &b, &c});
            FAIL() << "real for an integer accepted";
        } catch (const ffmt::Read_error& e) {
            EXPECT_EQ(e.line(), 2);
            EXPECT_NE(std::string(e.what()).find("bad integer field '1.5'"), std::string::npos)
                << e.what();
        }
    }
    {
        auto src = lines({"1 2"}, "mdin");
        int a, b, c;
        // Running out of lines with a target unfilled is an error, unlike a slash, which ends the
        // list early and leaves the rest as they were.
        EXPECT_THROW(ffmt::read_list(src, {&a, &b, &c}), ffmt::Read_error);
    }
}

TEST(FfmtReadList, SplitLine) {
    bool after_comma = true;
    bool ended = false;
    // Repeats are not expanded: "2*x" is one item with repeat 2 and "3*" is one null with repeat
    // 3. With the null between the two commas that makes five items, and the text after the slash
    // makes none.
    const auto items = ffmt::split_list(" a, 'b c' ,,2*x 3* /ignored", after_comma, &ended);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].text, "a");
    EXPECT_EQ(items[1].text, "b c");
    EXPECT_TRUE(items[1].quoted);
    EXPECT_TRUE(items[2].null);
    EXPECT_EQ(items[3].text, "x");
    EXPECT_EQ(items[3].repeat, 2);
    EXPECT_TRUE(items[4].null);
    EXPECT_EQ(items[4].repeat, 3);
    EXPECT_TRUE(ended);
}

} // namespace
