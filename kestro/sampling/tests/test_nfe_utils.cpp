// The layer's number descriptors over a table of values and decimals (checked by printing with
// them: no leading blank, no asterisks), and the exact lines and exit status of its three
// failure reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <string>

#include "kestro/sampling/nfe_utils.h"
#include "lib/ffmt.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// The width counts the minus sign as well as the digits: -123456789 has nine digits and a sign, so
// it needs i10. The descriptor itself is compared with its trailing blanks, which fill it to eight
// characters.
TEST(NfeUtils, DescriptorsGiveTheNumbersTheirOwnWidth) {
    struct Case {
        std::int32_t v;
        const char* text;
    };
    // The rows sit on both sides of the points where the width grows: 999999999 still takes nine
    // characters and 1000000000 takes ten, while 10 and -10 differ by the sign alone.
    for (const Case& c : {Case{0, "i1      "},
                          {-7, "i2      "},
                          {12345, "i5      "},
                          {-1, "i2      "},
                          {999999999, "i9      "},
                          {1000000000, "i10     "},
                          {-123456789, "i10     "},
                          {10, "i2      "},
                          {-10, "i3      "}}) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(nfe_utils::i0_format(c.v).view(), std::string_view(c.text));
        EXPECT_EQ(nfe_utils::i0(c.v), std::to_string(c.v));
    }
    struct Real_case {
        double x;
        std::int32_t d;
        const char* text;
        const char* printed;
    };
    // The width is the sign, the integer digits, the point and d decimals. For -7.0 with d = 2
    // that is 1 + 1 + 1 + 2 = 5, hence f5.2; a value below one still has its leading zero counted,
    // so -0.5 with d = 3 gives f6.3.
    const Real_case reals[] = {
        {0.0, 0, "f2.0    ", "0."},           {0.0, 4, "f6.4    ", "0.0000"},
        {-7.0, 0, "f3.0    ", "-7."},         {-7.0, 2, "f5.2    ", "-7.00"},
        {12345.0, 1, "f7.1    ", "12345.0"},  {12345.0, 4, "f10.4   ", "12345.0000"},
        {-0.5, 0, "f3.0    ", nullptr},       {-0.5, 3, "f6.3    ", "-0.500"},
        {3.14159, 0, "f2.0    ", "3."},       {3.14159, 1, "f3.1    ", "3.1"},
        {3.14159, 2, "f4.2    ", "3.14"},     {3.14159, 3, "f5.3    ", "3.142"},
        {3.14159, 4, "f6.4    ", "3.1416"},   {0.5, 4, "f6.4    ", "0.5000"},
        {1.0, 4, "f6.4    ", "1.0000"},       {10.0, 4, "f7.4    ", "10.0000"},
        {1234.5, 4, "f9.4    ", "1234.5000"}, {12345.6, 4, "f10.4   ", "12345.6000"},
    };
    for (const Real_case& c : reals) {
        SCOPED_TRACE(std::to_string(c.x) + " d=" + std::to_string(c.d));
        EXPECT_EQ(nfe_utils::f0_format(c.x, c.d).view(), std::string_view(c.text));
        // The row without a printed text is -0.5 with no decimals, a tie between -0 and -1; its
        // descriptor is checked but no rounding is demanded of it.
        if (c.printed != nullptr)
            EXPECT_EQ(nfe_utils::f0(c.x, c.d), c.printed);
    }
    for (const std::int32_t d : {0, 1, 2, 3, 4})
        for (const double x : {0.0, -7.0, 12345.0, -0.5, 3.14159}) {
            // A field one too wide would show as a leading blank and one too narrow as asterisks,
            // so these two checks pin the width without listing the texts.
            const std::string s = nfe_utils::f0(x, d);
            EXPECT_NE(s.front(), ' ') << s;
            EXPECT_EQ(s.find('*'), std::string::npos) << s;
        }
    // A value that is not finite (a step of 1e308 ps times the output interval) is written, not
    // turned into a malformed format.
    const double inf = std::numeric_limits<double>::infinity();
    // A substring search leaves the rest of the field free, so these lines hold whatever width is
    // chosen for such a value.
    EXPECT_NE(nfe_utils::f0(inf, 4).find("Infinity"), std::string::npos);
    EXPECT_NE(nfe_utils::f0(-inf, 4).find("-Infinity"), std::string::npos);
    EXPECT_NE(nfe_utils::f0(std::nan(""), 4).find("NaN"), std::string::npos);
}

TEST(NfeUtils, ReportsWriteTheirExactLinesAndEndWithStatusOne) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*report)();
        const char* log;
    };
    const Case cases[] = {
        {"afailed", [] { nfe_utils::afailed("nfe-value", 100); },
         "\n ** NFE-Error ** : nfe-value:100: nfe_assert() failed\n\n"},
        {"out_of_memory", [] { nfe_utils::out_of_memory("nfe-value", 7); },
         " ** NFE-Error ** : memory allocation failed at nfe-value:7\n"},
        {"fatal", [] { nfe_utils::fatal("pmd: no variables"); },
         "\n ** NFE-Error ** : pmd: no variables\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture must exist before the report runs, and a new one for each case keeps one
        // report's lines out of the next comparison.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.report), 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

TEST(NfeUtilsDeathTest, ReportsEndTheProcessWithStatusOne) {
    // EXPECT_EXIT runs the call in a child process, so here the process really ends; the empty
    // pattern accepts whatever goes to standard error.
    EXPECT_EXIT(nfe_utils::afailed("nfe-value", 100), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nfe_utils::out_of_memory("nfe-value", 7), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nfe_utils::fatal("x"), ::testing::ExitedWithCode(1), "");
}

TEST(NfeUtils, CloseUnitLeavesAClosedUnitAloneAndSwapsExchangeWholeValues) {
    // Nothing in this test opened unit 4711, so the call has to return without a failure.
    nfe_utils::close_unit(4711);
    {
        Unit_capture u(88);
        nfe_utils::close_unit(88);
        EXPECT_FALSE(units::is_open(88));
    }
    // The two blanks after "right" must not matter: a is compared below with a text built without
    // them.
    Fixed_text<256> a("left"), b("right  ");
    nfe_utils::swap_csl(a, b);
    EXPECT_EQ(a.view(), Fixed_text<256>("right").view());
    EXPECT_EQ(b.trimmed(), "left");
    double x = 1, y = 2;
    nfe_utils::swap_r8(x, y);
    std::int32_t i = 3, j = 4;
    nfe_utils::swap_i(i, j);
    // One number checks both variables: 2 and 1 after the swap give 21, and the integers 4 and 3
    // give 43.
    EXPECT_EQ(x * 10 + y, 21);
    EXPECT_EQ(i * 10 + j, 43);
}

} // namespace
