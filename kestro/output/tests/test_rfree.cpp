/*
 * Checks rfree, which reads one line and sorts its fields into word, integer and real arrays by a
 * list of type codes, and ch2int, which converts digits to an integer. Input comes from one unit
 * and messages are captured from another, so a good read can be shown to print nothing. Bad input
 * must end with status 1 and an exact message. Output values start from odd settings, so an entry
 * that was left unset shows up.
 */
#include "kestro/output/rfree.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::exit_status_of;
using testing::Unit_capture;
using testing::Unit_input;

// The end-of-file message quotes this number, so changing it means changing the expected text
// "unit  21" as well.
constexpr int in_unit = 21;
constexpr int out_unit = 22;

struct Read_result {
    std::vector<std::string> words;
    std::vector<int> integers;
    std::vector<double> reals;
};

// Reads one line with the list; outputs start from non-default values so defaults show.
Read_result read_one(const std::vector<int>& types, const std::string& line) {
    Unit_input in(in_unit, line + "\n");
    // Five entries of each kind bound what a case may ask for. The start values "zzzz" and 99
    // differ from the defaults blank and 0, so a missing field must really have been written.
    std::array<Word4, 5> w;
    w.fill(Word4("zzzz"));
    std::array<int, 5> iv;
    iv.fill(99);
    std::array<double, 5> rv;
    rv.fill(99.0);
    rfree(types, w, iv, rv, in_unit, out_unit);
    Read_result r;
    // Each kind has its own counter, and the size of the result vector serves as the next index.
    // For {3, 1, 2, 3, 1, 0} the reals come from rv[0] and rv[1] and the words from w[0] and w[1].
    for (int t : types) {
        // Zero or a negative code ends the list, so {2, -1, 2} yields one integer.
        if (t < 1)
            break;
        if (t == rfree_word)
            r.words.push_back(w[r.words.size()].str() + "|");
        if (t == rfree_integer)
            r.integers.push_back(iv[r.integers.size()]);
        if (t == rfree_real)
            r.reals.push_back(rv[r.reals.size()]);
    }
    return r;
}

struct Read_case {
    const char* name;
    std::vector<int> types;
    std::string line;
    std::vector<std::string> words; // trimmed, with a closing "|"
    std::vector<int> integers;
    std::vector<double> reals;
};

std::string blanks(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

TEST(Rfree, FillsFieldsInOrder) {
    // A real field without a point is read as an integer, so "1e5" gives 1, not 100000. Blanks and
    // tabs separate fields but a comma does not: "1,2" is one field with value 1, and the second
    // integer gets 0. Reading stops after column 132: with 131 blanks before "78 9", the 7 is the
    // last character seen.
    const std::vector<Read_case> cases = {
        {"word and two integers", {1, 2, 2, 0}, "RES 3 7", {"RES|"}, {3, 7}, {}},
        {"missing fields keep defaults", {1, 2, 2, 0}, "RES", {"RES|"}, {0, 0}, {}},
        {"real with point", {3, 0}, "  2.5  ", {}, {}, {2.5}},
        {"real without point read as integer", {3, 0}, "10", {}, {}, {10.0}},
        {"exponent without point is an integer", {3, 0}, "1e5", {}, {}, {1.0}},
        {"exponent forms",
         {3, 3, 3, 3, 0},
         "-1.5e2 1.5D-1 2.5+2 .5",
         {},
         {},
         {-150, 0.15, 250, 0.5}},
        {"tab separates", {2, 2, 0}, "1\t2", {}, {1, 2}, {}},
        {"comma does not separate", {2, 2, 0}, "1,2", {}, {1, 0}, {}},
        {"sign and junk around digits", {2, 2, 2, 2, 0}, "+7 x12y 1- 2.5", {}, {7, 12, -1, 2}, {}},
        {"word cut to four", {1, 0}, "SEARCH", {"SEAR|"}, {}, {}},
        {"empty line is no error", {1, 2, 3, 0}, "", {"|"}, {0}, {0.0}},
        {"types kept apart",
         {3, 1, 2, 3, 1, 0},
         "1.0 ab 4 2.0 cd",
         {"ab|", "cd|"},
         {4},
         {1.0, 2.0}},
        {"fields beyond the list ignored", {2, 0}, "1 2 abc", {}, {1}, {}},
        {"negative code ends list", {2, -1, 2}, "5 6", {}, {5}, {}},
        {"field up to column 132", {2, 0}, blanks(125) + "1234567", {}, {1234567}, {}},
        {"one character in column 132", {2, 0}, blanks(131) + "7", {}, {7}, {}},
        {"columns past 132 are not read", {2, 2, 0}, blanks(131) + "78 9", {}, {7, 0}, {}},
        {"most negative integer", {2, 0}, "-2147483648", {}, {-2147483648}, {}},
    };
    for (const Read_case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture out(out_unit);
        const Read_result r = read_one(c.types, c.line);
        EXPECT_EQ(r.words, c.words);
        EXPECT_EQ(r.integers, c.integers);
        // The sizes must agree before the loop indexes both vectors, so this check stops the test
        // instead of carrying on.
        ASSERT_EQ(r.reals.size(), c.reals.size());
        for (std::size_t k = 0; k < c.reals.size(); ++k)
            EXPECT_DOUBLE_EQ(r.reals[k], c.reals[k]);
        // Missing fields and empty lines are not errors, so even those cases must leave the output
        // unit empty.
        EXPECT_EQ(out.text(), "");
    }
}

TEST(Rfree, ReadsOneLinePerCall) {
    Unit_input in(in_unit, "1 2 3\n4\n");
    Unit_capture out(out_unit);
    const std::array<int, 2> types = {2, 0};
    // One integer entry is enough because the list asks for one. The word and real arrays may be
    // empty when no field of that kind is listed.
    std::array<int, 1> iv{};
    rfree(types, {}, iv, {}, in_unit, out_unit);
    EXPECT_EQ(iv[0], 1);
    // The unused "2 3" of the first line is dropped, so this call starts on the second line and
    // gets 4.
    rfree(types, {}, iv, {}, in_unit, out_unit);
    EXPECT_EQ(iv[0], 4);
}

struct Fatal_case {
    const char* name;
    std::vector<int> types;
    std::string input; // file content; "" is an empty file
    std::string message;
};

TEST(Rfree, FatalPathsEndWithStatusOneAndMessage) {
    // The field number is passed as text already padded to three characters, as the message prints
    // it.
    auto advice = [](const char* field) {
        return std::string("\n     this indicates that your input contains  incorrect "
                           "information\n\n     field ") +
               field + " was supposed to  have a (1=character, 2=integer, 3=decimal) value\n";
    };
    // The two numbers after "variable" are the field's position and its type code, so "2  2" is
    // the second field, an integer. The quoted input ends with the failing field: "RES abc 5" is
    // shown as "RES abc ".
    const std::vector<Fatal_case> cases = {
        {"real field without digit",
         {3, 0},
         "abc\n",
         "\n     rfree: Error decoding variable  1  3 from:\nabc \n" + advice("  1")},
        {"integer field without digit",
         {1, 2, 0},
         "RES abc 5\n",
         "\n     rfree: Error decoding variable  2  2 from:\nRES abc \n" + advice("  2")},
        {"bad real with point",
         {3, 0},
         "1.2.3\n",
         "\n     rfree: Error decoding variable  1  3 from:\n1.2.3 \n" + advice("  1")},
        {"integer beyond 32 bits",
         {2, 0},
         "2147483648\n",
         "\n     rfree: Error decoding variable  1  2 from:\n2147483648 \n" + advice("  1")},
        {"code above 3", {1, 4, 0}, "RES 1\n", "     rfree: bogus ifld()\n"},
        {"end of file", {2, 0}, "", "\n     rfree: End of file on unit  21\n"},
        {"integer array too short",
         {2, 2, 2, 0},
         "1 2 3\n",
         "     rfree: the integer array holds 2 entries, the field list asks for 3\n"},
        {"list longer than 42", std::vector<int>(43, 2), "1\n",
         "     rfree: more than 42 fields in the list\n"},
    };
    for (const Fatal_case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_input in(in_unit, c.input);
        Unit_capture out(out_unit);
        // With two entries per array, the list {2, 2, 2, 0} asks for one integer too many. The
        // list of 43 codes also exceeds the array, but the message about the 42-field limit must
        // come first.
        std::array<Word4, 2> w;
        std::array<int, 2> iv{};
        std::array<double, 2> rv{};
        EXPECT_EQ(exit_status_of([&] { rfree(c.types, w, iv, rv, in_unit, out_unit); }), 1);
        EXPECT_EQ(out.text(), c.message);
    }
}

TEST(Rfree, BogusCodeStopsBeforeReading) {
    Unit_input in(in_unit, "first\n");
    Unit_capture out(out_unit);
    // The list is checked before any input is taken. Code 7 stops the call, and the line must
    // still be there for the next read.
    const std::array<int, 2> types = {7, 0};
    EXPECT_EQ(exit_status_of([&] { rfree(types, {}, {}, {}, in_unit, out_unit); }), 1);
    std::string line;
    ASSERT_TRUE(units::read_line(in_unit, line));
    EXPECT_EQ(line, "first");
}

// Digits are taken up to the first character that does not continue them, so "12,34" gives 12. A
// minus counts before the digits, even with blanks between, and also right after them: "1-" gives
// -1. The length limits what is read, so 3 characters of "12345" give 123. Without digits, with a
// length of 0 or less, or beyond 32 bits, the error is 1.
TEST(Ch2int, ConvertsFirstDigitRun) {
    struct Case {
        const char* text;
        int length;
        int value;
        int error;
    } cases[] = {
        {"+7", 2, 7, 0},   {"x12y", 4, 12, 0},   {"1-", 2, -1, 0},     {"12,34", 5, 12, 0},
        {"2.5", 3, 2, 0},  {"-  42", 5, -42, 0}, {"12345", 3, 123, 0}, {"7", 5, 7, 0},
        {"abc", 3, 55, 1}, {"", 0, 55, 1},       {"5", -1, 55, 1},     {"4294967296", 10, 55, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // On an error the value must stay untouched, which is why the failing cases expect 55
        // back.
        int value = 55;
        int error = -1;
        ch2int(c.length, c.text, value, error);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace kestro
