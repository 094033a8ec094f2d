/*
 * Tests the reading of a keyword line, from finding a word to converting its value. trimspace,
 * keyword_words and find_keyword are checked on where keys and values lie, parse_string on quotes
 * and the end of its text, and the read functions on what they store in the caller's variable. A
 * last argument of 0 makes the value optional. Otherwise a missing or unreadable value ends the
 * job, so those cases run inside output_of_failed_job and compare the complete error text.
 */
#include "zarku/src/modules/zarku_input_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku::zarku_input_parser_module {
namespace {

using zarku::testing::output_of_failed_job;

std::string value_of(const std::string& line, const std::string& keyword) {
    int istart = 0, iend = 0;
    bool has_value = false;
    trimspace(line, keyword, istart, iend, has_value);
    if (!has_value)
        return "<none>";
    return line.substr(istart - 1, iend - 1);
}

TEST(Trimspace, LocatesTheValueOfTheKeywordWord) {
    struct Case {
        const char* name;
        std::string line, keyword, value;
    };
    // Many lines carry a decoy ahead of the real match: the keyword as the tail of a longer word
    // (ALLOW_BAD_SCF, UHF, GRADCUTOFF) or as the value of another key (BASIS=SCF). A plain
    // substring search would stop at the decoy and return the wrong value or none.
    const std::vector<Case> cases = {
        {"plain", "DFT BASIS=6-31G* SCF=20", "BASIS", "6-31G*"},
        {"blanks around =", "HF SCF = 50 GRADIENT", "SCF", "50"},
        {"tabs around =", "HF SCF\t=\t50 X", "SCF", "50"},
        {"value runs to the end of the trimmed line", "HF DENSERMS=1.0E-8      ", "DENSERMS",
         "1.0E-8"},
        {"a tab ends the value", "A=1\t2 B", "A", "1"},
        {"a tab before the next keyword", "LIBXC=GGA_X_B88,GGA_C_LYP\tBASIS=STO-3G", "LIBXC",
         "GGA_X_B88,GGA_C_LYP"},
        {"keyword without =", "HF OPTIMIZE", "OPTIMIZE", "<none>"},
        {"trailing blanks of the keyword ignored", "SCF=7", "SCF   ", "7"},
        {"not inside a longer word", "ALLOW_BAD_SCF SCF=30", "SCF", "30"},
        {"UHF is no HF", "UHF=3 HF=4", "HF", "4"},
        {"not inside a longer key", "GRADCUTOFF=1.0E-8 CUTOFF=1.0E-9", "CUTOFF", "1.0E-9"},
        {"first of two", "SCF=5 SCF=6", "SCF", "5"},
        {"a value is no keyword", "BASIS=SCF SCF=7", "SCF", "7"},
        {"only blanks after =", "BASIS=     ", "BASIS", ""},
        {"absent keyword has no value", "ABC=5", "XYZW", "<none>"},
        {"= at the very end", "SCF=", "SCF", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_of(c.line, c.keyword), c.value);
    }
}

// The words the job card checks: a key alone, or a key with the value after its "=".
TEST(KeywordWords, KeysWithAndWithoutValues) {
    // Mixes the spacings a card may have: blanks on both sides of "=", on one side, on neither, a
    // tab between words, and a last key with nothing but a blank after its "=".
    const std::string line = "  HF SCF = 30\tBASIS= 6-31G* GTOL =1E-5 LIBXC=A,B EXPORT= ";
    const std::vector<Keyword_word> w = keyword_words(line);
    struct Want {
        const char* key;
        bool has_value;
        const char* value;
        std::size_t column;
    };
    // Columns are offsets from 0 in the line as given, with leading blanks counted and a tab
    // counted as one character: SCF starts at 5, "30" ends at 12, the tab is 13 and BASIS starts
    // at 14.
    const std::vector<Want> want = {{"HF", false, "", 2},          {"SCF", true, "30", 5},
                                    {"BASIS", true, "6-31G*", 14}, {"GTOL", true, "1E-5", 28},
                                    {"LIBXC", true, "A,B", 39},    {"EXPORT", true, "", 49}};
    // Must stop the test on a mismatch, since the loop below indexes w by the size of want.
    ASSERT_EQ(w.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(w[i].key, want[i].key);
        EXPECT_EQ(w[i].has_value, want[i].has_value);
        EXPECT_EQ(w[i].value, want[i].value);
        EXPECT_EQ(w[i].column, want[i].column);
    }
    EXPECT_TRUE(keyword_words("    ").empty());
    // The "=" at the end of the search word is no part of the key: GTOL is found although a blank
    // separates it from its "=" in the line.
    EXPECT_EQ(find_keyword(line, "GTOL="), 28u);
    // "A" does occur in the line, but inside BASIS and as part of the value "A,B", never as a key.
    EXPECT_EQ(find_keyword(line, "A"), std::string::npos);
}

TEST(ReadKeyword, ReadsIntegersRealsAndStrings) {
    int scf = -1;
    read_integer_keyword("HF SCF = 50", "SCF", scf);
    EXPECT_EQ(scf, 50);
    // A comma ends the item, so "-12,3" reads as -12 and the 3 is ignored.
    read_integer_keyword("HF SCF=-12,3", "SCF", scf);
    EXPECT_EQ(scf, -12);

    struct Real_case {
        const char* line;
        double value;
    };
    // The accepted forms go beyond C++ literals: D or d may mark the exponent, a signed exponent
    // may follow with no letter at all ("1.5-3" is 1.5e-3), and a slash ends the number.
    for (const auto& c : std::vector<Real_case>{{"B3LYP DENSERMS=1.0E-8", 1.0e-8},
                                                {"DENSERMS=1.0D-8", 1.0e-8},
                                                {"DENSERMS=2.5d+2", 250.0},
                                                {"DENSERMS=1e5", 1.0e5},
                                                {"DENSERMS=5", 5.0},
                                                {"DENSERMS=-.5/", -0.5},
                                                {"DENSERMS=1.5-3", 1.5e-3}}) {
        SCOPED_TRACE(c.line);
        double d = 0.0;
        read_float_keyword(c.line, "DENSERMS", d);
        EXPECT_DOUBLE_EQ(d, c.value);
    }

    struct String_case {
        std::string line;
        std::string value;
    };
    const std::string long_value(60, 'X');
    // Inside quotes, a doubled quote of the enclosing kind stands for one, so 'it''s' gives it's,
    // while the same pair within double quotes stays as it is. Without quotes a comma or slash
    // ends the value, which cuts "6-31+G(d,p)" to "6-31+G(d". Of the 60 characters in the last
    // case 50 are kept.
    for (const auto& c : std::vector<String_case>{{"DFT BASIS=6-31G* SCF=20", "6-31G*"},
                                                  {"BASIS='cc-pvdz'", "cc-pvdz"},
                                                  {"BASIS=\"it''s\"", "it''s"},
                                                  {"BASIS='it''s'", "it's"},
                                                  {"BASIS=6-31+G(d,p)", "6-31+G(d"},
                                                  {"BASIS=def2/J", "def2"},
                                                  {"BASIS=" + long_value, std::string(50, 'X')}}) {
        SCOPED_TRACE(c.line);
        std::string s = "unchanged";
        read_string_keyword(c.line, "BASIS", s);
        EXPECT_EQ(s, c.value);
    }
}

TEST(ParseString, ReadsNothingPastTheEndOfItsText) {
    // Each text is the head of a longer buffer whose next character is a quote: a reader that
    // looks one past a blank text takes it for an unclosed quote.
    const std::string buffer = " \t '";
    // The longest head, 3, takes blank, tab and blank and stops right before the quote.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(n);
        const auto s = parse_string(std::string_view(buffer).substr(0, n));
        // Blank text is a valid empty string, not a failure. The check has to come before the
        // value is dereferenced.
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(*s, "");
    }
    // An unclosed quote is the case that returns no value; in the checks below, "?" would show up
    // in its place.
    EXPECT_FALSE(parse_string(" 'open").has_value());
    EXPECT_EQ(parse_string(" \t'a''b' c").value_or("?"), "a'b");
    EXPECT_EQ(parse_string("\tSTO-3G,x").value_or("?"), "STO-3G");
}

TEST(ReadKeyword, OptionalValueLeavesTheTargetUnchanged) {
    int n = 7;
    read_integer_keyword("HF OPTIMIZE GRADIENT", "OPTIMIZE", n, 0);
    EXPECT_EQ(n, 7);
    double d = 1.25;
    // SCF appears here just as the tail of ALLOW_BAD_SCF, so it counts as absent and the optional
    // read leaves d alone.
    read_float_keyword("ALLOW_BAD_SCF", "SCF", d, 0);
    EXPECT_EQ(d, 1.25);
    std::string s = "keep";
    read_string_keyword("HF", "EXPORT", s, 0);
    EXPECT_EQ(s, "keep");
    // A null item (nothing before the comma) is read but sets nothing.
    read_integer_keyword("SCF=,5", "SCF", n);
    // The value is required in this call, yet the job goes on: "SCF=,5" has text after its "=",
    // unlike "SCF=", which ends the job as an empty value.
    EXPECT_EQ(n, 7);
}

TEST(ReadKeyword, MissingOrUnreadableValueEndsTheJobNamingTheKeyword) {
    enum Kind { integer, real, text };
    struct Case {
        const char* name;
        Kind kind;
        const char* line;
        const char* keyword;
        const char* message;
    };
    // The wording depends on what went wrong. "1.5" and "abc" are no whole numbers, whereas
    // 99999999999 is one but exceeds a 32-bit int, so its message states the range. Characters
    // left over after a number, as in "1.0x", reject the entire value instead of being dropped.
    const std::vector<Case> cases = {
        {"keyword word without =", integer, "ALLOW_BAD_SCF SCF", "SCF",
         "Keyword SCF needs an input value."},
        {"no = after the keyword", real, "DENSERMS 1.0", "DENSERMS",
         "Keyword DENSERMS needs an input value."},
        {"letters for an integer", integer, "HF SCF=abc", "SCF",
         "Keyword SCF needs a whole number, not abc."},
        {"real for an integer", integer, "SCF=1.5", "SCF",
         "Keyword SCF needs a whole number, not 1.5."},
        {"integer too large", integer, "SCF=99999999999", "SCF",
         "Keyword SCF needs a whole number from -2147483648 to 2147483647, not 99999999999."},
        {"empty value", text, "BASIS=      ", "BASIS", "Keyword BASIS has an empty value."},
        {"empty number", integer, "SCF=", "SCF", "Keyword SCF has an empty value."},
        {"junk after a real", real, "DENSERMS=1.0x", "DENSERMS",
         "Keyword DENSERMS needs a number, not 1.0x."},
        {"unterminated quote", text, "BASIS='6-31G", "BASIS",
         "Keyword BASIS has a quote that is not closed: '6-31G."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One reader runs per case, chosen by kind. The targets are local to the job because the
        // message is what counts here, not a stored value.
        const std::string out = output_of_failed_job(c.name, [&] {
            int i = 0;
            double d = 0.0;
            std::string s;
            if (c.kind == integer)
                read_integer_keyword(c.line, c.keyword, i);
            if (c.kind == real)
                read_float_keyword(c.line, c.keyword, d, 1);
            if (c.kind == text)
                read_string_keyword(c.line, c.keyword, s);
        });
        EXPECT_EQ(out, std::string("\n| Error: ") + c.message + "\n\n");
    }
}

} // namespace
} // namespace zarku::zarku_input_parser_module
