/*
 * Checks the text printers and formatters against exact strings. The printer tests open a capture
 * on one unit number, call a printer on that unit and compare what was caught, while the list
 * formatter returns its string and is compared directly. For the matrix printers the expected text
 * is put together from a header line and row lines rendered here with snprintf, so block splits
 * and column widths must agree to the last character.
 */
#include "zarku/src/subs/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

constexpr int unit = 2021;
using testing::Captured_unit;

TEST(MessageLines, ExactText) {
    struct Case {
        const char* name;
        void (*write)(int, std::string_view);
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"prtact", prtact, "\n @ Begin SAD initial guess\n\n"},
        {"prterr", prterr, "\n| Error: Begin SAD initial guess\n\n"},
        {"prtwrn", prtwrn, "\n| WARNING: Begin SAD initial guess\n\n"},
        {"prtmsg", prtmsg, " Begin SAD initial guess\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the text of one printer out of the comparison for the
        // next.
        Captured_unit out(unit, c.name);
        c.write(unit, "Begin SAD initial guess");
        EXPECT_EQ(out.text(), c.expected);
    }
}

TEST(Dates, SystemLayoutOfTwentyFourCharacters) {
    // The expected strings are in UTC, so the zone is set and tzset makes the C library take it
    // up; the setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(date_text(1797417801), "Wed Dec 16 10:43:21 2026");
    EXPECT_EQ(date_text(0), "Thu Jan  1 00:00:00 1970");
    Captured_unit out(unit);
    prtdate(unit, "TASK STARTS ON:");
    const std::string text = out.text();
    // regex_match must cover the whole text, so a second line would fail. The pattern leaves the
    // clock open, since prtdate prints the current time, and allows a blank before a one-digit
    // day.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\| TASK STARTS ON: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] )"
                         R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n)")))
        << text;
    EXPECT_EQ(gdate().size(), 24u);
}

TEST(Prttim, SplitsIntoDaysHoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* line;
    };
    // 90061.5 is 86400 + 3600 + 60 + 1.5, one of each unit. In the last case 1000 days overflow
    // the three-column field, which shows asterisks while the later fields stay correct.
    const std::vector<Case> cases = {
        {90061.5, "| Job cpu time:  1 days  1 hours  1 minutes  1.5 seconds."},
        {0.0, "| Job cpu time:  0 days  0 hours  0 minutes  0.0 seconds."},
        {3599.34, "| Job cpu time:  0 days  0 hours 59 minutes 59.3 seconds."},
        {86400.0 * 1000 + 7200, "| Job cpu time:*** days  2 hours  0 minutes  0.0 seconds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        Captured_unit out(unit, std::to_string(c.seconds));
        prttim(unit, c.seconds);
        EXPECT_EQ(out.text(), std::string(c.line) + "\n");
    }
}

// Independent rendering of the printers' lines: a header of column numbers, each in w columns,
// and a row number in 7 columns with the numbers in fixed notation.
std::string header(int w, int c0, int c1) {
    std::string s = "   ";
    char buf[32];
    for (int c = c0; c <= c1; ++c) {
        std::snprintf(buf, sizeof buf, "%*d", w, c);
        s += buf;
    }
    return s + "\n";
}
std::string row(int w, int d, int i, const std::vector<double>& a, int n, int c0, int c1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%7d", i);
    std::string s = buf;
    for (int c = c0; c <= c1; ++c) {
        // Storage is by column and i and c count from 1: with n = 7, element (6, 6) is at 5 + 5 *
        // 7 = 40.
        std::snprintf(buf, sizeof buf, "%*.*f", w, d, a[(i - 1) + (c - 1) * n]);
        s += buf;
    }
    return s + "\n";
}
std::vector<double> sample_matrix(int rows, int cols) {
    // The entries are multiples of 1/8, so printing rounds nothing, and they are not symmetric:
    // (1, 2) is 0.75 but (2, 1) is 1.875, which exposes swapped indices.
    std::vector<double> a(rows * cols);
    for (int j = 1; j <= cols; ++j)
        for (int i = 1; i <= rows; ++i)
            a[(i - 1) + (j - 1) * rows] = i - 0.125 * j;
    return a;
}

TEST(Prisym, SevenByUsesOneFullAndOneLastBlock) {
    const int n = 7;
    const auto a = sample_matrix(n, n);
    // Five columns fill a block. Row i stops at the diagonal or at column 5, and the second block
    // starts at row 6, because earlier rows have nothing in columns 6 and 7.
    std::string expected = header(14, 1, 5);
    for (int i = 1; i <= 7; ++i)
        expected += row(14, 8, i, a, n, 1, std::min(i, 5));
    expected += header(14, 6, 7);
    expected += row(14, 8, 6, a, n, 6, 6);
    expected += row(14, 8, 7, a, n, 6, 7);
    Captured_unit out(unit);
    prisym(unit, n, a, "f14.8");
    EXPECT_EQ(out.text(), expected);
}

TEST(Prisym, SmallMatrixHasOnlyTheLastBlock) {
    const int n = 3;
    const auto a = sample_matrix(n, n);
    std::string expected = header(18, 1, 3);
    for (int i = 1; i <= 3; ++i)
        expected += row(18, 10, i, a, n, 1, i);
    Captured_unit out(unit);
    // The capital F here and the small f above must both be accepted in the format.
    prisym(unit, n, a, "F18.10");
    EXPECT_EQ(out.text(), expected);
}

TEST(Pricol, ColumnsThreeToNine) {
    const int n = 2;
    const auto a = sample_matrix(n, 9);
    // Seven columns split into 3-7 and 8-9; the headers keep the true column numbers, and every
    // block repeats both rows.
    std::string expected = header(14, 3, 7);
    for (int i = 1; i <= n; ++i)
        expected += row(14, 8, i, a, n, 3, 7);
    expected += header(14, 8, 9);
    for (int i = 1; i <= n; ++i)
        expected += row(14, 8, i, a, n, 8, 9);
    Captured_unit out(unit);
    pricol(unit, n, a, 3, 9, "f14.8");
    EXPECT_EQ(out.text(), expected);
}

TEST(Prtlab, CompactListText) {
    struct Case {
        std::vector<int> list;
        const char* label;
    };
    // Values rising by one join as first-last, even when only two, and repeated zeros become
    // count*0. A single zero stays plain, and a fall such as 11 to 2 ends a run.
    const std::vector<Case> cases = {
        {{1, 2, 3, 5}, "1-3,5"},
        {{1, 0, 0, 2}, "1,2*0,2"},
        {{0, 0, 0}, "3*0"},
        {{0, 0, 5}, "2*0,5"},
        {{3, 0}, "3,0"},
        {{7}, "7"},
        {{0}, "0"},
        {{}, ""},
        {{4, 5, 9, 10, 11, 2}, "4-5,9-11,2"},
        {{5, 0, 0, 0, 6, 0}, "5,3*0,6,0"},
        {{12, -3}, "12,-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(prtlab(c.list), c.label);
    }
}

} // namespace
} // namespace zarku
