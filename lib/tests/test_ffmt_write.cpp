/*
 * Checks how values are written under Fortran format strings, comparing whole output strings blank
 * for blank. Tables of format, values and expected text run through check_table and ffmt::format;
 * other tests call the compiled, list-directed and fitted forms directly, or look for
 * std::invalid_argument. A randomised test takes printf as a second opinion on rounding. The
 * tables share no state, so a row can be added anywhere, but its expected text must be counted out
 * to the full field width, trailing blanks included.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/ffmt.h"

namespace ffmt = kestro::ffmt;

namespace {

struct Case {
    const char* name;
    const char* fmt;
    // The C++ type of each literal decides its kind: 3 is an integer, 3.0 a real, true a logical
    // and "ab" text. Changing 3 to 3.0 in a row therefore tests a different conversion.
    std::vector<ffmt::Arg> args;
    std::string expected;
};

// Catches an exception inside the loop and goes on, so one row that throws is reported by name and
// the rows after it still run.
void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string got;
        try {
            got = ffmt::format(c.fmt, c.args);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": threw " << e.what();
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.name << " with format " << c.fmt;
    }
}

// Being declared in this unnamed namespace, the constant is found before the C library function
// nan when the tests use the bare name.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A field is right-aligned, and a number too long for it becomes asterisks over the whole width:
// -100 needs four characters, so i3 gives three asterisks. In iw.m, m is the least number of
// digits, without the sign: i6.3 turns -7 into -007 and then pads to six. A real is rounded with
// halves away from zero, so -2.5 gives -3.
TEST(FfmtWrite, Integers) {
    check_table({
        {"i8 right-aligned", "(i8)", {42}, "      42"},
        {"i8 negative", "(i8)", {-42}, "     -42"},
        {"i8 overflow gives 8 asterisks", "(i8)", {123456789}, "********"},
        {"negative overflow", "(i3)", {-100}, "***"},
        {"exact fit", "(i3)", {-99}, "-99"},
        {"i0 minimal width", "(a,i0,a)", {"n=", 1234, "."}, "n=1234."},
        {"i0 negative", "(i0)", {-7}, "-7"},
        {"iw.m leading zeros", "(i5.3)", {7}, "  007"},
        {"iw.m negative", "(i6.3)", {-7}, "  -007"},
        {"i2.2 clock digits", "(i2.2,':',i2.2)", {5, 30}, "05:30"},
        {"iw.0 of zero is blank", "(i3.0)", {0}, "   "},
        {"largest integer",
         "(i20)",
         {std::numeric_limits<long long>::min()},
         "-9223372036854775808"},
        {"real to i rounds to nearest", "(i4,i4)", {2.6, -2.5}, "   3  -3"},
        {"non-finite real to i", "(i4)", {nan}, "****"},
        {"bare i is i12", "(i,a)", {5, "|"}, "           5|"},
    });
}

// Rounding works on the stored binary value: 2.675 is held slightly below that decimal and gives
// 2.67, while 0.25 is an exact tie and goes to the even digit, 0.2. The zero before the point is
// given up only when the field is one short: 0.20000 takes seven characters, so f6.5 writes
// .20000. Infinity is spelled out where eight letters fit and shortened to Inf where they do not.
TEST(FfmtWrite, FixedPoint) {
    check_table({
        {"f10.5 of 0.2", "(f10.5)", {0.2}, "   0.20000"},
        {"negative", "(f10.3)", {-12.3456}, "   -12.346"},
        {"binary value decides rounding", "(f6.2)", {2.675}, "  2.67"},
        {"exact tie rounds to even", "(f5.1)", {0.25}, "  0.2"},
        {"negative rounding to zero keeps sign", "(f8.3)", {-0.0004}, "  -0.000"},
        {"negative zero", "(f6.2)", {-0.0}, " -0.00"},
        {"optional zero dropped when narrow", "(f6.5)", {0.2}, ".20000"},
        {"negative narrow", "(f7.5)", {-0.2}, "-.20000"},
        {"overflow", "(f5.2)", {123.456}, "*****"},
        {"huge value overflow", "(f10.2)", {1e300}, "**********"},
        {"d zero keeps the point", "(f5.0)", {12.6}, "  13."},
        {"f0.d minimal width", "(f0.3,a)", {3.14159, "|"}, "3.142|"},
        {"integer to f", "(f6.2)", {3}, "  3.00"},
        {"scale factor multiplies", "(1pf8.2)", {1.5}, "   15.00"},
        {"nan", "(f6.2)", {nan}, "   NaN"},
        {"negative infinity narrow", "(f4.1)", {-inf}, "-Inf"},
        {"infinity wide", "(f10.1)", {inf}, "  Infinity"},
        {"too narrow for nan", "(f2.0)", {nan}, "**"},
    });
}

// The mantissa lies between 0.1 and 1 unless a scale factor, es or en moves the point. Rounding
// can push it out of that range: 0.99996 to three digits becomes 1.000, which has to be written as
// 0.100E+01. A three-digit exponent takes the place of the letter, so 1.23e99 ends in +100, unless
// an explicit exponent width such as e3 makes room for both. A scale factor stays in force for
// later edits, which is why f6.2 after 1p writes 1.0 as 10.00.
TEST(FfmtWrite, Exponential) {
    check_table({
        {"e12.5 of 10", "(e12.5)", {10.0}, " 0.10000E+02"},
        {"negative with room", "(e12.5)", {-10.0}, "-0.10000E+02"},
        {"negative drops the zero when full", "(e11.5)", {-10.0}, "-.10000E+02"},
        {"negative exponent", "(e10.3)", {0.000123}, " 0.123E-03"},
        {"zero", "(e12.5)", {0.0}, " 0.00000E+00"},
        {"three-digit exponent drops the E", "(e12.3)", {1.23e99}, "   0.123+100"},
        {"three-digit negative exponent", "(e12.3)", {1.23e-101}, "   0.123-100"},
        {"rounding carries into the exponent", "(e10.3)", {0.99996}, " 0.100E+01"},
        {"too narrow", "(e8.3)", {-1.0}, "********"},
        {"exponent width e3", "(e16.8e3)", {-1.5e-7}, "-0.15000000E-006"},
        {"exponent too large for e1", "(e10.3e1)", {1e10}, "**********"},
        {"1p scale factor", "(1pe12.4)", {12345.678}, "  1.2346E+04"},
        {"1p with comma and group", "(1p,2e10.2)", {1.0, -0.5}, "  1.00E+00 -5.00E-01"},
        {"negative scale factor", "(-1pe12.4)", {1.0}, "  0.0100E+02"},
        {"scale factor stays for later edits", "(1p,e10.2,f6.2)", {1.0, 1.0}, "  1.00E+00 10.00"},
        {"es", "(es12.4)", {-0.00123456}, " -1.2346E-03"},
        {"es with exponent width", "(es12.3e3)", {6.02e23}, "  6.020E+023"},
        {"es zero", "(es10.3)", {0.0}, " 0.000E+00"},
        {"en", "(en12.3)", {12345.0}, "  12.345E+03"},
        {"en small", "(en12.3)", {0.0123}, "  12.300E-03"},
        {"en rounding carries", "(en10.2)", {999.996}, "  1.00E+03"},
        {"d edit", "(d12.5)", {10.0}, " 0.10000D+02"},
        {"integer to e", "(e10.3)", {-5}, "-0.500E+01"},
    });
}

// In the fixed range, g shows d significant digits and leaves blanks where the exponent would
// stand: g12.5 writes 1.5 in eight columns plus four blanks, and g14.5e3 leaves five. The range is
// judged after rounding: 999.6 to three digits is 1000, which no longer fits three digits, so the
// exponent form is used. The scale factor acts only on that form.
TEST(FfmtWrite, General) {
    check_table({
        {"g in fixed range", "(g12.5)", {1.5}, "  1.5000    "},
        {"g hundreds", "(g12.5)", {123.456}, "  123.46    "},
        {"g large uses e", "(g12.5)", {1.0e6}, " 0.10000E+07"},
        {"g small uses e", "(g12.5)", {0.01}, " 0.10000E-01"},
        {"g tenth stays fixed", "(g12.5)", {0.1}, " 0.10000    "},
        {"g zero", "(g12.5)", {0.0}, "  0.0000    "},
        {"g rounding to the next decade", "(g10.3)", {999.6}, " 0.100E+04"},
        {"g exponent width", "(g14.5e3)", {2.0}, "   2.0000     "},
        {"1pg fixed range ignores scale", "(1pg10.3)", {2.5}, "  2.50    "},
        {"1pg e range uses scale", "(1pg10.3)", {1.0e-5}, " 1.000E-05"},
        {"g of integer", "(g8.3)", {42}, "      42"},
        {"g of text", "(g5)", {"ab"}, "   ab"},
        {"g of logical", "(g3)", {true}, "  T"},
        {"g0 shortest", "(g0,a,g0)", {0.1, "|", -2.5}, "0.1|-2.5"},
    });
}

// Position edits move a cursor over the current line, and later text replaces what it lands on:
// after abcd, tl2 goes back to the c, and X gives abXd. Moving left stops at column one, so tl9
// after ab lets Z overwrite the a. A hollerith count takes its characters raw, blanks included,
// whereas blanks between edits mean nothing.
TEST(FfmtWrite, TextLogicalAndPositions) {
    check_table({
        {"a as is", "(a)", {"hello"}, "hello"},
        {"aN pads on the left", "(a4)", {"ab"}, "  ab"},
        {"aN cuts", "(a2)", {"abcd"}, "ab"},
        {"two a", "(a,a)", {"x", "y"}, "xy"},
        {"logical right-aligned", "(l3)", {true}, "  T"},
        {"bare l", "(a,l)", {"flag", false}, "flag F"},
        {"x between", "(a,x,a)", {"a", "b"}, "a b"},
        {"nx", "(5x,a)", {"a"}, "     a"},
        {"trailing x still blanks", "(a,2x)", {"a"}, "a  "},
        {"t column", "(t5,a)", {"x"}, "    x"},
        {"t to key column", "(t3,a,t13,'= ',a)", {"key", "val"}, "  key       = val"},
        {"tl overwrites", "(a,tl2,a)", {"abcd", "X"}, "abXd"},
        {"tl past the start", "(a,tl9,a)", {"ab", "Z"}, "Zb"},
        {"tr", "(a,tr2,a)", {"a", "b"}, "a  b"},
        {"quoted text", "('it''s',a)", {"!"}, "it's!"},
        {"double-quoted text", "(\"say \"\"hi\"\"\")", {}, "say \"hi\""},
        {"hollerith", "(5hab cd,a)", {"!"}, "ab cd!"},
        {"repeated group of a text", "(' ',6('-'))", {}, " ------"},
        {"blanks and case ignored", "( A , I 4 )", {"x", 5}, "x   5"},
        {"text after the format is ignored", "(1x,f6.2),1x,f16.10)", {1.0}, "   1.00"},
        {"blank-padded format text", "(2I3)        ", {1, 2}, "  1  2"},
    });
}

// Records are separated by a newline and the last one gets none, so three slashes give three
// newlines and four records. When values remain at the end of the format, a new record starts at
// the last top-level group, with its repeat count, or at the beginning if there is no group. In
// (a,2(i2),i3), the first pass takes x, 1, 2 and 3, the second resumes at 2(i2) and takes 4, 5 and
// 6, and the third takes 7.
TEST(FfmtWrite, RecordsRepeatsAndReversion) {
    check_table({
        {"repeat count", "(3i4)", {1, 2, 3}, "   1   2   3"},
        {"group repeat", "(2(a,i2))", {"a", 1, "b", 2}, "a 1b 2"},
        {"slash", "(a,/,a)", {"x", "y"}, "x\ny"},
        {"slash without commas", "(a/a)", {"x", "y"}, "x\ny"},
        {"leading slash gives an empty line first", "(/a)", {"x"}, "\nx"},
        {"trailing slash after the last value", "(1x,a,/)", {"x"}, " x\n"},
        {"three slashes make four records", "(///)", {}, "\n\n\n"},
        {"repeated slash", "(a,2/,a)", {"x", "y"}, "x\n\ny"},
        {"empty format", "()", {}, ""},
        {"reversion to the start",
         "(3i4)",
         {1, 2, 3, 4, 5, 6, 7},
         "   1   2   3\n   4   5   6\n   7"},
        {"reversion to the last group with its count",
         "(a,2(i2),i3)",
         {"x", 1, 2, 3, 4, 5, 6, 7},
         "x 1 2  3\n 4 5  6\n 7"},
        {"reversion skips what precedes the group",
         "(5x,(a,f10.5))",
         {"a", 1.0, "b", 2.0},
         "     a   1.00000\nb   2.00000"},
        {"reversion to the last of several groups",
         "(2(i1),3(i2))",
         {1, 2, 3, 4, 5, 6, 7},
         "12 3 4 5\n 6 7"},
        {"ten reals a line",
         "(10f8.3)",
         {1., 2., 3., 4., 5., 6., 7., 8., 9., 10., 11., 12.},
         "   1.000   2.000   3.000   4.000   5.000   6.000   7.000   8.000   9.000  10.000\n"
         "  11.000  12.000"},
    });
}

// With no values left, output goes on through literals and blanks up to the first edit that needs
// a value, or to a colon, which ends it sooner. In (5x,4(a,i8)) with three items, the second i8
// finds nothing, so the text ends right after b, without padding.
TEST(FfmtWrite, StopsAtFirstValueEditWithoutValue) {
    check_table({
        {"three items stop after the third", "(5x,4(a,i8))", {"a", 1, "b"}, "     a       1b"},
        {"three pairs",
         "(5x,4(a,i8))",
         {"a", 1, "b", 2, "c", 3},
         "     a       1b       2c       3"},
        {"literal before the stop is written", "(i2,' lit',i2,' after')", {1}, " 1 lit"},
        {"literal after the last value is written", "(a,i3,' end')", {"x", 5}, "x  5 end"},
        {"x before the stop is written", "(i3,2x,i3)", {1}, "  1  "},
        {"no values", "(5x,a,i8)", {}, "     "},
        {"colon stops early", "(i2,:,' more')", {1}, " 1"},
        {"colon with values left", "(i2,:,' more',i2)", {1, 2}, " 1 more 2"},
    });
}

// The C library's printf rounds the exact binary value to nearest (ties to even), as the F and
// ES edits must; it serves as the independent reference over many values and decimals.
TEST(FfmtWrite, FixedAndScientificAgreeWithPrintf) {
    // The fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> mant(-10.0, 10.0);
    std::uniform_int_distribution<int> expo(-8, 14);
    std::uniform_int_distribution<int> decimals(0, 12);
    // Stops a broken rounding rule from flooding the log. One pass can add two failures, so the
    // count may end at six.
    int failures = 0;
    for (int k = 0; k < 20000 && failures < 5; ++k) {
        double v = mant(rng) * std::pow(10.0, expo(rng));
        // Puts a 5 in the fourth decimal, as in 1.2345, so that writing three decimals depends on
        // which side of the tie the binary value falls.
        if (k % 7 == 0)
            v = std::round(v * 1000.0) / 1000.0 + 0.0005; // near ties
        const int d = decimals(rng);
        char want[512];
        // The # flag keeps the decimal point when d is 0, as the f edit does: 13. and not 13.
        std::snprintf(want, sizeof want, "%#.*f", d, v);
        const std::string w = want;
        const std::string fmt = "(f0." + std::to_string(d) + ")";
        const std::string got = ffmt::format(fmt, {v});
        if (got != w) {
            ++failures;
            ADD_FAILURE() << fmt << " of " << std::hexfloat << v << ": " << got << " vs " << w;
        }
        std::snprintf(want, sizeof want, "%#.*E", d, v);
        // Forty columns are more than the longest number here needs, about 19 characters with
        // twelve decimals, so asterisks cannot appear. The padding is stripped before comparing.
        const std::string efmt = "(es40." + std::to_string(d) + ")";
        std::string egot = ffmt::format(efmt, {v});
        egot.erase(0, egot.find_first_not_of(' '));
        if (egot != want) {
            ++failures;
            ADD_FAILURE() << efmt << " of " << std::hexfloat << v << ": " << egot << " vs " << want;
        }
    }
}

TEST(FfmtWrite, FormatBuiltAtRunTime) {
    for (int n : {1, 3, 7}) {
        const std::string fmt = "(" + std::to_string(n) + "i3)";
        std::vector<ffmt::Arg> args;
        std::string expected;
        for (int i = 0; i < n; ++i) {
            args.emplace_back(i);
            // Two blanks fill an i3 field only because i stays below 10; a larger n would need the
            // padding computed.
            expected += "  " + std::to_string(i);
        }
        EXPECT_EQ(ffmt::format(fmt, args), expected) << fmt;
    }
}

// write adds to the end of the string instead of replacing it, and a compiled format carries
// nothing over from one call to the next: the second write repeats the first exactly.
TEST(FfmtWrite, CompiledFormatReusedAndAppends) {
    const ffmt::Compiled_format cf("(a,f6.1)");
    std::string out = "> ";
    std::vector<ffmt::Arg> a{"x", 1.25};
    cf.write(a, out);
    cf.write(a, out);
    EXPECT_EQ(out, ">"
                   " x   1.2x   1.2");
    // Equal addresses show that the same format text is compiled once and then handed out again.
    EXPECT_EQ(&ffmt::compiled("(i5)"), &ffmt::compiled("(i5)"));
}

// The message must contain the format text itself, so that a bad format built at run time can be
// found. Any exception other than std::invalid_argument escapes the handler and fails the test.
TEST(FfmtWrite, MalformedFormatsNameTheFormat) {
    for (const char* fmt : {"a,i8", "(a,)", "(,a)", "(q5)", "(f10)", "(e0.3)", "(a,i8", "('abc)",
                            "(0i3)", "(2)", "(-1x)", "(i600)", "(2())", "(t0,a)", "(e10.3e0)",
                            "(3'x')", "(10hshort)", "(12(3121(2(312(3x))x)3x))x)"}) {
        try {
            ffmt::format(fmt, {1});
            ADD_FAILURE() << fmt << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(fmt), std::string::npos) << e.what();
        }
    }
}

// These formats are well formed; it is the values that do not suit them. In the last two rows a
// value remains but the part to be repeated takes none, so repeating it would never use the value
// up.
TEST(FfmtWrite, CallerErrors) {
    struct Bad {
        const char* name;
        const char* fmt;
        std::vector<ffmt::Arg> args;
    };
    const std::vector<Bad> cases{
        {"text to i", "(i5)", {"text"}},
        {"number to a", "(a)", {5}},
        {"real to l", "(l2)", {1.0}},
        {"logical to f", "(f5.1)", {true}},
        {"values but no value edit", "('hello')", {1}},
        {"reversion onto a group without value edits", "(i2,(3/))", {1, 2}},
    };
    for (const Bad& c : cases) {
        EXPECT_THROW(ffmt::format(c.fmt, c.args), std::invalid_argument) << c.name;
    }
}

// An integer takes a blank and eleven columns, and at the start of a line that blank is also the
// line's leading one: 1 fills twelve columns, not thirteen. Texts follow each other directly. A
// real takes 25 columns, the last four left blank when no exponent is shown, which is why the 3
// after 2.0 stands so far away.
TEST(FfmtWrite, ListDirected) {
    struct Ld {
        const char* name;
        std::vector<ffmt::Arg> args;
        std::string expected;
    };
    const std::vector<Ld> cases{
        {"text then integer", {"Natoms", 5}, " Natoms           5"},
        {"texts are not separated", {"a", "b"}, " ab"},
        {"integers in 11 columns", {1, -2}, "           1          -2"},
        {"logical", {true, false}, " T F"},
        {"real in fixed range", {0.5}, "    0.500000000000000    "},
        {"real in exponent range", {1.0e20}, "    1.000000000000000E+20"},
        {"integer after text after real", {"x", 2.0, 3}, " x     2.00000000000000               3"},
        {"nothing", {}, " "},
    };
    for (const Ld& c : cases) {
        EXPECT_EQ(ffmt::list_directed(c.args), c.expected) << c.name;
    }
}

// The fitted form writes what fits exactly as the format does and the rest in full.
TEST(FfmtWrite, FittedFormWidensOnlyWhatDoesNotFit) {
    // A real that does not fit first loses decimals, then goes to exponent form, keeping a leading
    // blank so it does not run into the text before it. In f8.4, 9999.0 becomes 9999.00 with its
    // blank, still eight wide; -99999.0 would need nine columns even as -1.0E+05 with a blank, so
    // the field grows. Later fields keep their own widths.
    const std::vector<Case> cases = {
        {"fitting values unchanged",
         "(a,i4,f10.5,e12.4)",
         {"x", 12, 8.0, 1.5},
         "x  12   8.00000  0.1500E+01"},
        {"integer past i4", "(a,i4,a)", {"ntpr =", 99999999, "|"}, "ntpr = 99999999|"},
        {"negative integer past i3", "(i3,i3)", {-100, 5}, " -100  5"},
        {"real past f10.5 keeps the width",
         "(a,f10.5,a)",
         {"cut =", 1e30, "|"},
         "cut = 1.000E+30|"},
        {"negative real past f10.5", "(f10.5)", {-1e30}, " -1.00E+30"},
        {"real past f8.3", "(f8.3)", {1e6}, " 1.0E+06"},
        {"fewer decimals when they fit",
         "(a,f8.4,a)",
         {"qmcut =", 9999.0, "|"},
         "qmcut = 9999.00|"},
        {"no room left for a blank", "(f8.4)", {-99999.0}, " -1.000E+05"},
        {"real past a narrow field", "(a,f6.2,a)", {"v=", 1e30, "|"}, "v= 1.000E+30|"},
        {"three-digit exponent keeps its letter", "(f12.4)", {1e200}, " 1.0000E+200"},
        {"negative value, three-digit exponent", "(f10.3)", {-1.547e100}, " -1.5E+100"},
        {"real past i4", "(i4)", {1e30}, " 1.000E+30"},
        {"non-finite real to i", "(i4)", {nan}, " NaN"},
        {"repeat counts after a wide value", "(2i3)", {1000, 7}, " 1000  7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ffmt::format_fitted(c.fmt, c.args), c.expected) << c.name;
}

// A widened number is read by other programs: it keeps its exponent letter at every exponent
// and reads back as the value it stands for, to the digits shown.
TEST(FfmtWrite, WidenedRealsReadBackAsTheirValue) {
    struct Widened {
        const char* name;
        const char* fmt;
        double v;
    };
    const Widened cases[] = {
        {"energy past f14.4", "(f14.4)", -3.699207e198},
        {"velocity limit past f10.3", "(f10.3)", 1e100},
        {"velocity past f10.5", "(f10.5)", 1.547e100},
        {"near the largest double past f8.3", "(f8.3)", -1.5e308},
        {"two-digit exponent past f12.4", "(f12.4)", 6.02e23},
    };
    for (const Widened& c : cases) {
        const std::string text = ffmt::format_fitted(c.fmt, {c.v});
        EXPECT_NE(text.find('E'), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find('*'), std::string::npos) << c.name << ": " << text;
        // strtod stops at the first character it cannot use: a number written as 0.123+100 would
        // read back as 0.123, which is why the letter matters.
        const double back = std::strtod(text.c_str(), nullptr);
        // Dividing makes the tolerance relative, so one bound serves 1e23 and 1e308 alike.
        EXPECT_NEAR(back / c.v, 1.0, 1e-2) << c.name << ": " << text;
    }
}

} // namespace
