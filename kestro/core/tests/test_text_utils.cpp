/*
 * Checks the text helpers, which work in place on fixed-length, blank-padded character ranges.
 * Most cases are table driven: the input is copied into a buffer, the helper is applied, and the
 * whole buffer is compared, trailing blanks included. The last test instead captures unit 6 to
 * compare the advice printed for a coordinate line that contains asterisks.
 */
#include "kestro/core/text_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/tests/unit_capture.h"

namespace kestro::kestro_lib {
namespace {

using kestro::testing::Unit_capture;

// The destination starts full of '#', so any character that get_token fails to overwrite or pad
// shows up in the comparison.
std::string token_of(std::string_view text, int num, std::size_t length) {
    std::string token(length, '#');
    get_token(text, num, std::span<char>(token));
    return token;
}

TEST(Tokens, PicksTheNumberedToken) {
    const std::string text = "  alpha\tbeta  gamma";
    // Tokens are numbered from 1, and a number outside the range gives all blanks, not an error.
    // The control character literal is split in two because a 'b' directly after \x1f would be
    // read as another hex digit.
    const struct {
        const char* name;
        std::string text;
        int num;
        std::size_t length;
        std::string token;
    } cases[] = {
        {"second after tab", text, 2, 10, "beta      "},
        {"first after leading blanks", text, 1, 10, "alpha     "},
        {"last at the trimmed end", text, 3, 10, "gamma     "},
        {"past the last", text, 4, 10, std::string(10, ' ')},
        {"zero", text, 0, 10, std::string(10, ' ')},
        {"negative", text, -1, 10, std::string(10, ' ')},
        {"cut to the destination", "ABCDEFGHIJKL", 1, 5, "ABCDE"},
        {"control characters separate",
         "a\x01\x1f"
         "b",
         2, 3, "b  "},
        {"blank text", "     ", 1, 4, "    "},
        {"empty text", "", 1, 4, "    "},
        {"high characters belong to tokens", "x \xe9t\xe9", 2, 4, "\xe9t\xe9 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token_of(c.text, c.num, c.length), c.token);
    }
    // This goes through the Fixed_text form; the old z characters must be replaced by the token
    // and its padding.
    Fixed_text<6> fixed("zzzzzz");
    get_token("one two", 2, fixed);
    EXPECT_EQ(fixed.view(), "two   ");
}

TEST(Tokens, Counts) {
    // Blanks and tabs separate tokens and runs of them count once, but a comma does not, so "1,2"
    // is one token.
    const std::pair<const char*, int> cases[] = {
        {"", 0}, {"     ", 0}, {"a b", 2}, {"abc", 1}, {"\t\t", 0}, {"  a\t\tb  c ", 3}, {"1,2", 1},
    };
    for (const auto& [text, n] : cases)
        EXPECT_EQ(get_num_tokens(text), n) << '"' << text << '"';
}

TEST(Strip, MovesTextLeft) {
    // Leading blanks, tabs and control characters are dropped and the length is kept by padding on
    // the right. A text with nothing else in it stays unchanged, so its tabs are not turned into
    // blanks.
    const std::pair<std::string, std::string> cases[] = {
        {"   x y", "x y   "},   {"x y   ", "x y   "}, {"      ", "      "},
        {"\t\tab  ", "ab    "}, {"\t\t  ", "\t\t  "}, {"", ""},
        {" \x01z", "z  "},
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        strip(std::span<char>(s));
        EXPECT_EQ(s, out) << '"' << in << '"';
    }
    Fixed_text<8> fixed("  abc");
    strip(fixed);
    EXPECT_EQ(fixed.view(), "abc     ");
}

TEST(Upper, CapitalisesAToZOnly) {
    // The characters '`' and '{' sit just outside a to z in ASCII, and '@' and '[' just outside A
    // to Z, so they catch a range that is off by one. Bytes above 127 must also pass through.
    const std::pair<std::string, std::string> cases[] = {
        {"ab1_z", "AB1_Z"},
        {"MiXeD case", "MIXED CASE"},
        {"\xe9\xe0z", "\xe9\xe0Z"},
        {"{`}@[", "{`}@["},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        std::string s = in;
        upper(std::span<char>(s));
        EXPECT_EQ(s, out) << '"' << in << '"';
    }
}

TEST(Check_inpcrd_overflow, OneBlockPerLineWithAsterisks) {
    // Both forms of the message share this opening, and the periodic flag selects the ending.
    const std::string head =
        "*s in the inpcrd file often indicate an overflow of the F12.7 number format used\n"
        "to store coordinates in the inpcrd/restart files. This often happens when\n";
    const std::string periodic =
        "coordinates are not wrapped into the center cell (when iwrap = 0) and some\n"
        "particles diffuse too far away. Try restarting from your last good restart\n"
        "file and setting iwrap=1 or using a NetCDF restart file format. See the\n"
        "Velmo manual for details\n";
    const std::string isolated =
        "particles diffuse very far away from each other. Make sure you are removing\n"
        "center-of-mass translation (nscm /= 0) or check if you have multiple, mobile\n"
        "molecules that have diffused very far away from each other. This condition is\n"
        "highly unusual for non-periodic simulations.\n";
    const struct {
        const char* name;
        std::string line;
        bool periodic;
        std::string text;
    } cases[] = {
        {"overflow, non-periodic", "  12.3000000******", false, head + isolated},
        {"overflow, periodic", "  12.3000000******", true, head + periodic},
        {"several overflows give one block", "****  ****  **", false, head + isolated},
        {"no asterisk", "  12.3000000  45.6000000", false, ""},
        {"blank line", "      ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps earlier messages out of the comparison. An empty
        // expected text means that nothing at all may be printed.
        Unit_capture log(6);
        check_inpcrd_overflow(c.line, c.periodic);
        EXPECT_EQ(log.text(), c.text);
    }
}

} // namespace
} // namespace kestro::kestro_lib
