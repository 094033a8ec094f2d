/*
 * Runs the helpers of the text header: messages on standard error, the replaceable halt handler,
 * C-string utilities, angle clamping and the reading of numbers from fixed columns. Many tests
 * walk a table with EXPECT checks, so one failing row does not hide the next. The halt handler
 * outlives a single call, so a test either puts the old one back or changes it inside EXPECT_EXIT,
 * whose statement runs in a child process.
 */
#include "braxel/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace bx = braxel;

TEST(Diagnostics, OneLineOnStandardError) {
    // Capturing has to start before the first message; reading the captured text below also ends
    // it.
    testing::internal::CaptureStderr();
    bx::note("plain");
    bx::warn("careful");
    bx::errmsg("broken");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plain\nWARNING: careful\nERROR: broken\n");
}

TEST(HaltDeathTest, DefaultHandlerWritesTheMessageAndExitsWithStatus1) {
    // halt ends the process, so it runs in a child; the pattern is matched against what the child
    // wrote to standard error.
    EXPECT_EXIT(bx::halt("bad input"), testing::ExitedWithCode(1), "^ERROR: bad input\n$");
}

namespace {

// Carries the handler's arguments out of halt as an exception. msg is a copy, so it does not
// depend on how long the caller's text lives.
struct Halted {
    std::string msg;
    int status;
};

// Throwing is how control gets back to the caller of halt, since a handler that merely returns
// does not achieve that.
void throwing_handler(const char* msg, int status) {
    throw Halted{msg, status};
}
void returning_handler(const char*, int) {}

} // namespace

TEST(HaltDeathTest, ReplacedHandlerHandsTheFailureToTheCaller) {
    bx::HaltHandler old = bx::set_halt_handler(throwing_handler);
    testing::internal::CaptureStderr();
    try {
        bx::halt("bad input");
        // Reached only if halt came back normally, which counts as a failure.
        ADD_FAILURE() << "halt returned";
    } catch (const Halted& h) {
        EXPECT_EQ(h.msg, "bad input");
        EXPECT_EQ(h.status, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Puts the previous handler back for later tests; the call returns the one it replaces, which
    // must be the handler set above.
    EXPECT_EQ(bx::set_halt_handler(old), throwing_handler);
}

TEST(HaltDeathTest, HaltNeverReturnsAndNullRestoresTheDefault) {
    // The handler returns, yet the child must still exit with status 1. Setting it inside the
    // statement leaves the parent's handler alone.
    EXPECT_EXIT(
        {
            bx::set_halt_handler(returning_handler);
            bx::halt("ignored by the handler");
        },
        testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            bx::set_halt_handler(throwing_handler);
            bx::set_halt_handler(nullptr);
            bx::halt("default again");
        },
        testing::ExitedWithCode(1), "^ERROR: default again\n$");
}

TEST(TrimStr, RemovesTrailingWhiteSpaceAndCountsIt) {
    struct Case {
        const char* in;
        const char* out;
        int removed;
    };
    const Case cases[] = {
        {"ab \t", "ab", 2}, {"ab", "ab", 0}, {"  ", "", 2}, {"", "", 0}, {" a b\n", " a b", 1}};
    for (const Case& c : cases) {
        char buf[16];
        // trimStr shortens the text in place, so it needs a writable copy instead of the literal.
        std::strcpy(buf, c.in);
        EXPECT_EQ(bx::trimStr(buf), c.removed) << '"' << c.in << '"';
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(bx::trimStr(nullptr), 0);
}

TEST(CopyChars, CopiesExactlyNWithoutTerminator) {
    char buf[6] = "#####";
    // The count alone decides: four characters are a, b, the NUL and c, so copying does not stop
    // at the NUL and buf[4] keeps its '#'.
    bx::copyChars(buf, "ab\0cd", 4);
    // The explicit length is needed because a string built from the literal alone would end at the
    // NUL.
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0c#", 5));
    bx::copyChars(buf, "zz", 0);
    bx::copyChars(buf, "zz", -3);
    EXPECT_EQ(buf[0], 'a');
}

TEST(StrncasecmpCp, Cases) {
    struct Case {
        const char *a, *b;
        int n, expected;
    };
    // The result is 0 for equal and 1 for different, with no ordering. With n = 10 the comparison
    // of "ab" with "ab" ends at their common terminator.
    const Case cases[] = {{"Hello", "hELLO", 5, 0}, {"abc", "abd", 3, 1}, {"abc", "abd", 2, 0},
                          {"ab", "ab", 10, 0},      {"ab", "abc", 3, 1},  {"x", "y", 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(bx::strncasecmp_cp(c.a, c.b, c.n), c.expected) << c.a << " " << c.b << " " << c.n;
}

TEST(ClampAngle, WholeTurnsIntoTheRange) {
    struct Case {
        double x;
        int lower;
        double expected;
    };
    // With lower 0 the upper end is excluded, so 360 becomes 0. In the rows with -180 and 90 the
    // lower end is excluded instead: -180 becomes 180, and 450 stays 450 while 451 becomes 91.
    const Case cases[] = {{-90, 0, 270}, {180, -180, 180},   {-180, -180, 180}, {360, 0, 0},
                          {720, 0, 0},   {-720.5, 0, 359.5}, {540, -180, 180},  {-181, -180, 179},
                          {10, 90, 370}, {450.0, 90, 450},   {451.0, 90, 91}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(bx::clampAngle(c.x, c.lower), c.expected) << c.x << " " << c.lower;
}

TEST(ClampAngle, FarAndNonFiniteAnglesDoNotHang) {
    // Near 1e300 subtracting 360 does not change a double, so a loop taking off one turn at a time
    // would not end.
    double r = bx::clampAngle(1e300, 0);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 360.0);
    // 360000000090 is an exact double, so a billion whole turns can be removed without losing the
    // 90.
    EXPECT_DOUBLE_EQ(bx::clampAngle(360.0 * 1e9 + 90.0, -180), 90.0);
    EXPECT_TRUE(std::isnan(bx::clampAngle(INFINITY, 0)));
    EXPECT_TRUE(std::isnan(bx::clampAngle(NAN, -180)));
}

TEST(CompArgStr, Abbreviations) {
    struct Case {
        const char* arg;
        const char* key;
        int minlen, expected;
    };
    // The result is the number of key characters matched, or 0. TEMP0 gives 4 because a digit may
    // follow an abbreviation, while the X in TEMPX spoils it. After the full key of 11 letters,
    // further letters are accepted. TE is shorter than the minimum of 3.
    const Case cases[] = {
        {"TEMP0", "TEMPERATURE", 3, 4},
        {"TE", "TEMPERATURE", 3, 0},
        {"temperature2", "TEMPERATURE", 3, 11},
        {"temp", "TEMPERATURE", 3, 4},
        {"TEM.x", "TEMPERATURE", 3, 3},
        {"TEMPX", "TEMPERATURE", 3, 0},
        {"TEMPERATUREXYZ", "TEMPERATURE", 3, 11},
        {"", "TEMPERATURE", 0, 0},
        {"TEMP", "", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bx::compArgStr(c.arg, c.key, c.minlen), c.expected) << c.arg;
    EXPECT_EQ(bx::compArgStr(nullptr, "KEY", 1), 0);
    EXPECT_EQ(bx::compArgStr("KEY", nullptr, 1), 0);
}

TEST(ParseInteger, Fields) {
    struct Case {
        const char* s;
        int start, width, expected;
    };
    // Reading stops at the first character that does not fit, so "12ab" gives 12. Values beyond
    // the int range stick at INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {
        {" -42 7", 0, 6, -42},
        {"+17", 0, 3, 17},
        {"12345", 0, 3, 123},
        {"ab123", 2, 3, 123},
        {"12ab", 0, 4, 12},
        {"--3", 0, 3, 0},
        {"   ", 0, 3, 0},
        {"12", 0, 10, 12},
        {"12", 1, 0, 0},
        {"12", -1, 2, 0},
        {"12", 5, 3, 0}, // field past the end of the text
        {"99999999999", 0, 11, INT_MAX},
        {"-99999999999", 0, 12, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bx::parseInteger(c.s, c.start, c.width), c.expected)
            << '"' << c.s << "\" " << c.start << " " << c.width;
    EXPECT_EQ(bx::parseInteger(nullptr, 0, 3), 0);
}

TEST(ParseReal, FieldsInSinglePrecision) {
    struct Case {
        const char* s;
        int start, width;
        // A float, so that the exact comparison works: 0.1f and the double 0.1 are different
        // numbers.
        float expected;
    };
    // An exponent without digits before it counts as 1, so "e3" is 1000 and "-E2" is -100. "1.2.3"
    // ends at the second point. A field without a number gives the caller's default, 9 here.
    const Case cases[] = {
        {"1.5e2", 0, 5, 150.0f},  {"abc", 0, 3, 9.0f},     {" -2.5", 0, 5, -2.5f},
        {".5", 0, 2, 0.5f},       {"e3", 0, 2, 1000.0f},   {"-E2", 0, 3, -100.0f},
        {"1.5E-2", 0, 6, 0.015f}, {"3.25 7", 0, 6, 3.25f}, {"+-1", 0, 3, 9.0f},
        {"1.2.3", 0, 5, 1.2f},    {"12345", 1, 2, 23.0f},  {"0.1", 0, 3, 0.1f},
        {"7", 0, 0, 9.0f},        {"7", 4, 2, 9.0f}, // field past the end of the text
        {"1e+3x", 0, 5, 1000.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bx::parseReal(c.s, c.start, c.width, 9.0), c.expected)
            << '"' << c.s << "\" " << c.start << " " << c.width;
    // A null text or a negative start gives 0, not the default of 9.
    EXPECT_EQ(bx::parseReal(nullptr, 0, 3, 9.0), 0.0f);
    EXPECT_EQ(bx::parseReal("5", -1, 1, 9.0), 0.0f);
}

TEST(ToUppercase, NewTextInCapitals) {
    const char* in = "mixed Case 1";
    EXPECT_EQ(bx::toUppercase(in), "MIXED CASE 1");
    // The capitals are in a new string; the input must be unchanged.
    EXPECT_STREQ(in, "mixed Case 1");
    EXPECT_EQ(bx::toUppercase(nullptr), "");
}
