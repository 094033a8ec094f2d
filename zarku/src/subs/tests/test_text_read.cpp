/*
 * Pins down how the text readers treat good, odd and broken input, mostly with short literal
 * strings and 1-based, inclusive positions. The number readers report through a value and an error
 * flag, so the tests preset both with values the expected result differs from; a result that was
 * never written then shows up. Several cases fix what is left behind after a failure, because
 * callers can see that partial value. The last test writes a small job file and checks where a
 * unit stands after a search for blank lines, including the search that ends the process.
 */
#include "zarku/src/subs/text_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

// Preset for the output value. No case parses to it, so finding it afterwards proves that the
// reader did not store anything.
constexpr double untouched = -777.0;

struct Number_case {
    const char* name;
    std::string text;
    double value;
    int ierror;
};

// The rows with error 1 also fix the partial value. "1.5x" gives 1.0 because the integer part is
// stored before the fraction "5x" is rejected, and "1.5e2x" keeps 1.5 because only the scaling by
// the exponent is dropped. In "X= 5" the token ends at the blank, so nothing follows the "=".
TEST(Rdnum, NumberTable) {
    const std::vector<Number_case> cases = {
        {"exponent with E and sign after keyword", "X=1.5E+2 ", 150.0, 0},
        {"exponent with d", "2.5d-1", 0.25, 0},
        {"exponent with D", "1.25D2", 125.0, 0},
        {"exponent with e", "7.5e-3", 7.5e-3, 0},
        {"exponent needs a point", "1E5", 0.0, 1},
        {"lone point", ".", 0.0, 0},
        {"negative fraction only", "-.5", -0.5, 0},
        {"integer and point", "3.", 3.0, 0},
        {"plus sign", "+12.75", 12.75, 0},
        {"integer", "42", 42.0, 0},
        {"marker at the end", "1.5e", 1.5, 0},
        {"marker without digits", "1.5e+", 1.5, 0},
        {"no fraction before the marker", "2.e3", 2000.0, 0},
        {"trailing junk in the fraction", "1.5x", 1.0, 1},
        {"junk in the integer part", "1a.5", 0.0, 1},
        {"junk in the exponent", "1.5e2x", 1.5, 1},
        {"charge after =", "CHARGE=-1", -1.0, 0},
        {"token ends at the blank", "2.5 9", 2.5, 0},
        {"empty after =", "X= 5", 0.0, 1},
        {"lone sign", "-", 0.0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double v = untouched;
        int ierror = -1;
        rdnum(c.text, 1, v, ierror);
        EXPECT_EQ(ierror, c.ierror);
        EXPECT_DOUBLE_EQ(v, c.value);
    }
}

// A start on a blank or past the end fails before any parsing, so the old value survives. This
// differs from "X= 5" in the table above, where a token exists and the value is set to 0.
TEST(Rdnum, BlankOrPastTheEndLeavesTheValue) {
    for (const int istart : {1, 5, 9}) {
        SCOPED_TRACE(istart);
        double v = untouched;
        int ierror = 0;
        rdnum(" 1.5 ", istart, v, ierror);
        EXPECT_EQ(ierror, 1);
        EXPECT_EQ(v, untouched);
    }
    int iv = 5;
    int ierror = 0;
    rdinum("12 ", 3, iv, ierror);
    EXPECT_EQ(ierror, 1);
    EXPECT_EQ(iv, 5);
}

// Here istart is an in-out argument that moves past a sign but not past digits, hence 2 for "-305"
// and 1 for "12a". A lone minus counts as 0 without error, unlike in rdnum. The eleven nines stop
// after nine digits, since a tenth would exceed the int range.
TEST(Getinum, IntegerTable) {
    struct Case {
        const char* name;
        std::string text;
        int value, ierror, istart_after;
    };
    const std::vector<Case> cases = {
        {"lone minus", "-", 0, 0, 2},
        {"trailing letter", "12a", 12, 1, 1},
        {"plus sign moves istart", "+7", 7, 0, 2},
        {"negative", "-305", -305, 0, 2},
        {"too large for an integer", "99999999999", 999999999, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int istart = 1;
        int v = -1;
        int ierror = -1;
        getinum(c.text, istart, static_cast<int>(c.text.size()), v, ierror);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(ierror, c.ierror);
        EXPECT_EQ(istart, c.istart_after);
    }
    int v = 0;
    int ierror = 0;
    rdinum("MULT=3 ", 1, v, ierror);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ierror, 0);
}

// A lone point returns without writing the error flag, so the 1 set beforehand must still be
// there. rdnum reports 0 for the same text because it clears the flag first.
TEST(Getnum, DoesNotClearAnEarlierError) {
    int istart = 1;
    double v = untouched;
    int ierror = 1;
    getnum(".", istart, 1, v, ierror);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(ierror, 1);
}

TEST(Rdword, WalksWordsSeparatedByBlanksAndTabs) {
    const std::string line = "  ab\tcd";
    int istart = 1, iend = -1;
    rdword(line, istart, iend);
    EXPECT_EQ(istart, 3);
    EXPECT_EQ(iend, 4);
    istart = 5;
    rdword(line, istart, iend);
    EXPECT_EQ(istart, 6);
    EXPECT_EQ(iend, 7);
    // Position 8 is one past the seven characters, which is where a caller walking on from iend +
    // 1 arrives. The pair 0, 0 marks the end of the walk.
    istart = 8;
    rdword(line, istart, iend);
    EXPECT_EQ(istart, 0);
    EXPECT_EQ(iend, 0);
    istart = 1;
    rdword("     ", istart, iend);
    EXPECT_EQ(istart, 0);
    EXPECT_EQ(iend, 0);
}

// The search is for the text "CHARGE=" at any place, so XCHARGE=3 wins over the later CHARGE=1. An
// absent keyword and one followed by a blank both give 0.
TEST(KeywordValues, FirstOccurrenceAlsoInsideALongerWord) {
    EXPECT_EQ(rdinml("XCHARGE=3 CHARGE=1 ", "CHARGE"), 3);
    EXPECT_EQ(rdinml("MULT=2 CHARGE=-1 ", "CHARGE"), -1);
    EXPECT_EQ(rdinml("MULT=2", "CHARGE"), 0);
    EXPECT_EQ(rdnml("A=1 KEY=2.5 ", "KEY"), 2.5);
    EXPECT_EQ(rdnml("A=1 ", "KEY"), 0.0);
    EXPECT_EQ(rdnml("KEY= 5 ", "KEY"), 0.0);
    // A value that ends the line without a trailing blank.
    EXPECT_EQ(rdnml("KEY=4.5", "KEY"), 4.5);
    // Case-sensitive.
    EXPECT_EQ(rdinml("charge=2 ", "CHARGE"), 0);
}

TEST(DigitRuns, IatoiAndIatoimp) {
    int iend = -1, v = -1, ierror = -1;
    iatoi("123 4", 1, iend, v, ierror);
    EXPECT_EQ(iend, 3);
    EXPECT_EQ(v, 123);
    iatoi("-12", 1, iend, v, ierror); // a minus ends the run at once
    EXPECT_EQ(iend, 0);
    EXPECT_EQ(v, 0);
    iatoimp("-12x", 1, iend, v, ierror);
    EXPECT_EQ(iend, 3);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(ierror, 0);
    // An empty run puts iend one before the start, also when the start lies past the text: start 9
    // gives 8.
    iatoi("ab", 2, iend, v, ierror);
    EXPECT_EQ(iend, 1);
    EXPECT_EQ(v, 0);
    iatoi("ab", 9, iend, v, ierror);
    EXPECT_EQ(iend, 8);
}

TEST(Whole, StopsAtTheFirstNonDigit) {
    double x = -1;
    int ierror = -1;
    whole("12x4", 1, 4, x, ierror);
    EXPECT_EQ(x, 12.0);
    EXPECT_EQ(ierror, 1);
    // An end before the start is an empty range, which reads as 0 without error.
    whole("12", 2, 1, x, ierror);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(ierror, 0);
}

// The shift goes by character code, not by letter: "{" (123) becomes "[" (91) and "~" (126)
// becomes "^" (94), while "`" (96) stays. The final b lies beyond the length of 5.
TEST(Upcase, SubtractsThirtyTwoAboveCode96) {
    std::string s = "a{z~`b";
    upcase(s, 5);
    EXPECT_EQ(s, "A[Z^`b");
    std::string t = "ab";
    upcase(t, 10); // a length beyond the text stops at its end
    EXPECT_EQ(t, "AB");
}

TEST(BlankScans, EffcharIsBlankCheckChar) {
    int ifirst = -1, ilast = -1;
    effchar("  ab c  ", 1, 8, ifirst, ilast);
    EXPECT_EQ(ifirst, 3);
    EXPECT_EQ(ilast, 6);
    // An all-blank range leaves both outputs as they were, so callers have to preset them.
    ifirst = ilast = -1;
    effchar("    ", 1, 4, ifirst, ilast);
    EXPECT_EQ(ifirst, -1);
    EXPECT_EQ(ilast, -1);
    EXPECT_EQ(is_blank("ab", 2, 1), 1);
    EXPECT_EQ(check_char("ab", 2, 1), 0);
    EXPECT_EQ(is_blank("a  b", 2, 3), 1);
    EXPECT_EQ(check_char(" a b ", 1, 5), 2);
    EXPECT_EQ(is_blank(" a ", 1, 3), 0);
}

TEST(CharacterClasses, Whatis) {
    for (const char c : std::string("0123456789+-.DEde"))
        EXPECT_EQ(whatis1(c), 1) << c;
    for (const char c : std::string("xF ,"))
        EXPECT_EQ(whatis1(c), 0) << c;
    EXPECT_EQ(whatis1i('7'), 1);
    EXPECT_EQ(whatis1i('-'), 1);
    EXPECT_EQ(whatis1i('.'), 0);
    EXPECT_EQ(whatis2('5'), std::make_pair(1, 0));
    EXPECT_EQ(whatis2('-'), std::make_pair(0, 1));
    EXPECT_EQ(whatis2('+'), std::make_pair(0, 0));
    const std::string sample = "q5()/= ";
    const std::vector<int> flag = {0, 1, 2, 3, 5, 5, 6};
    // The position in flag is the character and its entry is the one class expected to be set; "/"
    // and "=" share class 5, and the blank falls into the last class.
    for (std::size_t i = 0; i < sample.size(); ++i) {
        std::array<int, 7> expected{};
        expected[flag[i]] = 1;
        EXPECT_EQ(whatis7(sample[i]), expected) << sample[i];
    }
    EXPECT_EQ(whatis7(',')[4], 1);
}

TEST(Findblock, PositionsTheUnitAfterTheNthBlankLine) {
    const auto dir = testing::scratch_dir("findblock");
    // Line 4 is the first blank line; line 6, of blanks and a tab, the second (an editor shows
    // it blank); line 8 is blank up to its 100th character.
    testing::write_file(dir / "job.in", "HF\ntitle\nxyz\n   \nO 0 0 0\n \t \nH 1 1 1\n" +
                                            std::string(100, ' ') + "x\nlast\n");
    ASSERT_TRUE(kestro::units::open(40, (dir / "job.in").string(), kestro::units::Status::old_file,
                                    kestro::units::Form::formatted,
                                    kestro::units::Position::rewind));
    std::string line;
    // The search rewinds the unit itself, so these calls don't depend on the reads in between.
    findblock(40, 1);
    ASSERT_TRUE(kestro::units::read_line(40, line));
    EXPECT_EQ(line, "O 0 0 0");
    findblock(40, 2);
    ASSERT_TRUE(kestro::units::read_line(40, line));
    EXPECT_EQ(line, "H 1 1 1");
    findblock(40, 3);
    ASSERT_TRUE(kestro::units::read_line(40, line));
    EXPECT_EQ(line, "last");
    // The exit happens in the death test's child process, so the unit is still open here and has
    // to be closed afterwards.
    EXPECT_EXIT(findblock(40, 4), ::testing::ExitedWithCode(1),
                "^Error in inp file! .*/job.in has fewer than 4 blank lines.\n$");
    kestro::units::close(40);
}

} // namespace
} // namespace zarku
