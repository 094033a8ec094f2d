/*
 * Runs braxel::column_sprintf and compares both the text it writes and the count it returns. The
 * table test sends a format and an optional value through format() and write(), which pick the
 * call by the type held in a variant. The remaining tests fill a buffer with '#' or trace a single
 * call, to check the buffer limit, long exponents and adjoining columns. What they pin down is
 * that a width is an exact column: a value that does not fit turns into stars instead of pushing
 * later columns to the right.
 */
#include "braxel/column_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <variant>

using braxel::column_sprintf;

namespace {

// Marks a row whose format takes no value; as the first alternative it is also what a
// default-built Arg holds.
struct None {};
using Arg = std::variant<None, int, double, const char*>;

// The alternative stored in arg decides the type that is passed on. A character such as 'x' lands
// in the int alternative, so %c receives an int, as it would after the usual argument promotion.
struct Case {
    const char* name;
    // The text as the function receives it. The escape rows double the backslash so that one
    // survives C++ parsing: "\\101" arrives as four characters and must come out as the letter A.
    const char* fmt;
    Arg arg;
    std::string expected;
};

// Makes the call with or without a value, by the alternative arg holds, and hands back the
// returned count. size is what the function is told, which may be less than the real array.
int write(char* buf, std::size_t size, const char* fmt, const Arg& arg) {
    return std::visit(
        [&](auto v) {
            // The test has to happen at compile time. With a plain if, the call that passes v
            // would also be compiled for None.
            if constexpr (std::is_same_v<decltype(v), None>)
                return column_sprintf(buf, size, fmt);
            else
                return column_sprintf(buf, size, fmt, v);
        },
        arg);
}

std::string format(const char* fmt, const Arg& arg) {
    char buf[256];
    int n = write(buf, sizeof buf, fmt, arg);
    // The length is taken from n, not from the terminator, so a count that disagrees with the text
    // shows up as a wrong string. This needs n between 0 and 255.
    std::string out(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(buf[n], '\0') << fmt;
    return out;
}

// Neither NaN nor an infinity has digits to show, so the rows using them expect a field full of
// stars.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const Case cases[] = {
    // integers: overflow stars, sign placement with zero and blank fill
    {"d too wide", "%5d", 123456, "*****"},
    {"d zero fill negative", "%05d", -42, "-0042"},
    {"d blank fill negative", "%5d", -42, "  -42"},
    {"d left negative", "%-5d", -42, "-42  "},
    {"d left zero fill pads with zeros", "%-05d", 42, "42000"},
    {"d no width", "%d", -42, "-42"},
    {"d sign counts toward width", "%3d", -100, "***"},
    {"d zero", "%d", 0, "0"},
    {"D zero is blank", "%D", 0, " "},
    {"D nonzero", "%4D", 17, "  17"},
    {"d lowest", "%d", std::numeric_limits<int>::min(), "-2147483648"},
    {"x negative", "%x", -255, "-ff"},
    {"X capitals", "%X", 255, "FF"},
    {"o", "%o", 8, "10"},
    {"l ignored", "%3ld", 7, "  7"},
    {"h ignored", "%-3hd|", 7, "7  |"},
    {"blank before letter", "%5 d", 42, "   42"},
    {"u of -1", "%u", -1, "4294967295"},
    {"u too wide", "%5u", 123456, "*****"},
    // characters and texts
    {"c left", "%-4c", 'x', "x   "},
    {"c NUL is blank", "%c", 0, " "},
    {"s too wide", "%3s", "abcd", "***"},
    {"s precision", "%.2s", "abcd", "ab"},
    {"s precision then width", "%4.2s", "abcd", "  ab"},
    {"s left", "%-6s|", "abc", "abc   |"},
    {"s null is empty", "%2s", static_cast<const char*>(nullptr), "  "},
    // fixed point: exactly W columns
    {"f", "%8.3f", 3.14159, "   3.142"},
    {"f negative", "%8.3f", -3.14159, "  -3.142"},
    {"f too wide", "%8.3f", 123456.7, "********"},
    {"f default width", "%f", 3.5, "  3.500000"},
    {"f default width overflow", "%f", 1234.5, "**********"},
    {"f zero fill negative", "%08.3f", -3.14159, "-003.142"},
    {"f left negative", "%-8.3f", -3.14159, "-3.142  "},
    {"f no room for sign", "%5.3f", -0.5, "*****"},
    {"f exact fit with sign", "%6.3f", -0.5, "-0.500"},
    {"f small fraction", "%8.5f", 0.00012, " 0.00012"},
    {"f precision 0 rounds half up", "%.0f", 2.5, "   3"},
    {"f width below precision plus 2", "%4.3f", 1.0, "****"},
    {"f large but fits", "%11.2f", 1234567.891, " 1234567.89"},
    {"f scaled past 32 bits", "%15.3f", 3.0e6, "***************"},
    {"f NaN", "%8.3f", nan, "********"},
    {"f infinity", "%8.3f", -inf, "********"},
    // exponent: truncated fraction digits
    {"e truncates", "%10.3e", 12345.678, " 1.234e+04"},
    {"e zero", "%10.3e", 0.0, " 0.000e+00"},
    {"e ten", "%10.3e", 10.0, " 1.000e+01"},
    {"e default precision negative exponent", "%e", -0.0625, "-6.250000e-02"},
    {"e zero fill negative", "%012.3e", -0.0625, "-006.250e-02"},
    {"e precision 0", "%.0e", 5.0, "5e+00"},
    {"e too wide", "%8.3e", -12.5, "********"},
    {"e infinity", "%10.3e", inf, "**********"},
    // other letters take no value
    {"i is a letter", "%i%d", 7, "i7"},
    {"percent padded", "%3%", None{}, "  %"},
    {"g is a letter", "%g", None{}, "g"},
    // escapes
    {"tab escape", "a\\tb", None{}, "a\tb"},
    {"octal escape", "\\101", None{}, "A"},
    {"octal escape takes three digits", "\\1011", None{}, "A1"},
    {"escaped backslash", "a\\\\b", None{}, "a\\b"},
    {"other escaped character", "\\q\\%d", 5, "q%d"},
    {"control escapes", "\\b\\f\\n\\r", None{}, "\b\f\n\r"},
    {"lone backslash at end", "ab\\", None{}, "ab\\"},
    {"format ends inside a conversion", "ab%-5", None{}, "ab"},
};

} // namespace

TEST(ColumnSprintf, Table) {
    for (const Case& c : cases)
        EXPECT_EQ(format(c.fmt, c.arg), c.expected) << c.name;
}

TEST(ColumnSprintf, SeveralConversionsInOneLine) {
    char buf[64];
    // Widths 4 + 5 + 8 + 3 add up to the 20 characters expected as the count.
    int n = column_sprintf(buf, sizeof buf, "%-4s%5d%8.3f%3c", "CA", 12, -1.5, 'z');
    EXPECT_STREQ(buf, "CA     12  -1.500  z");
    EXPECT_EQ(n, 20);
}

TEST(ColumnSprintf, ExponentBeyondTwoDigitsKeepsTheValue) {
    for (double v : {1.5e200, -2.5e-150}) {
        char buf[64];
        column_sprintf(buf, sizeof buf, "%.3e", v);
        std::string s = buf;
        // A three-digit exponent lengthens the text by one: 1.500e+200 has 10 characters, and the
        // minus sign makes the other 11.
        ASSERT_EQ(s.size(), v < 0 ? 11u : 10u) << s;
        // The number is read back because the digits are truncated and the last one may be one too
        // low. 1.499 for 1.5 is off by about 0.0007, within the tolerance.
        EXPECT_NEAR(std::strtod(buf, nullptr) / v, 1.0, 1e-3) << s;
    }
}

// The writer is told the buffer size and never stores past it.
TEST(ColumnSprintf, NeverWritesPastTheBuffer) {
    struct Cut {
        const char* name;
        // The size passed to the function; the real array has 32 bytes, so a store beyond this
        // size can be detected.
        std::size_t size;
        std::string expected;
    };
    // The whole text is 8 characters, so 9 bytes hold it with its NUL. Size 6 leaves five
    // characters, three blanks and "3.".
    const Cut cuts[] = {{"cut in the fill", 4, "   "},
                        {"cut in the number", 6, "   3."},
                        {"exact fit", 9, "   3.142"},
                        {"one byte holds the NUL", 1, ""}};
    for (const Cut& c : cuts) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        int n = column_sprintf(buf, c.size, "%8.3f", 3.14159);
        EXPECT_EQ(std::string(buf), c.expected) << c.name;
        // The count is of characters stored, not of the full length that snprintf would report: 3
        // for a size of 4.
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
        for (std::size_t k = c.size; k < sizeof buf; ++k)
            ASSERT_EQ(buf[k], '#') << c.name << " byte " << k;
    }

    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // With size 0 there is no room even for the NUL, so the buffer must stay untouched.
    EXPECT_EQ(column_sprintf(buf, 0, "%d", 1), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(column_sprintf(nullptr, 10, "%d", 1), 0);
}

TEST(ColumnSprintf, HugeWidthsAndPrecisionsStopAtTheBuffer) {
    const Case huge[] = {
        {"width d", "%999999999d", 65, ""},       {"left width d", "%-999999999d", 65, ""},
        {"precision e", "%.999999999e", 1.0, ""}, {"width f", "%999999999.3f", 1.0, ""},
        {"precision f", "%.999999999f", 1.0, ""}, {"width s", "%999999999s", "abc", ""},
        {"width c", "%999999999c", 65, ""},
    };
    for (const Case& c : huge) {
        char buf[16];
        std::memset(buf, '#', sizeof buf);
        // Told 8 of the 16 bytes, the function may store seven characters and the NUL; buf[8] is
        // the first byte it must leave alone.
        int n = write(buf, 8, c.fmt, c.arg);
        EXPECT_EQ(n, 7) << c.name;
        EXPECT_EQ(buf[7], '\0') << c.name;
        EXPECT_EQ(buf[8], '#') << c.name;
    }
}
