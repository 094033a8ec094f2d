/*
 * Runs braxel::column_sscanf, which cuts a line into columns by the widths in the format and
 * stores the fields through the pointers in order. Results are a count of fields or -1 for an
 * error, and the tests check the targets along with that result. Targets often start at -1, so
 * that a stored zero can be told from no store. Blank fields, fields past the end of the line and
 * malformed fields have different outcomes, which the tests keep apart.
 */
#include "braxel/column_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using braxel::column_sscanf;

TEST(ColumnSscanf, IntegerRealAndText) {
    int i = -1;
    // %f stores into a double here, whereas in the standard scanf family it means float.
    double f = -1.0;
    char s[4];
    // The columns are "  12", " 3.5" and "abc"; s needs a fourth byte for the terminator.
    EXPECT_EQ(column_sscanf("  12 3.5abc", "%4d%4f%3s", &i, &f, s), 3);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(f, 3.5);
    EXPECT_STREQ(s, "abc");
}

TEST(ColumnSscanf, FieldsPastTheEndOfTheLineAreZeroAndNotCounted) {
    int i = -1;
    double f = -1.0;
    // %2d uses up the line, so %5f starts at its end: 0.0 is stored but the count stays 1.
    EXPECT_EQ(column_sscanf("12", "%2d%5f", &i, &f), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(f, 0.0);

    // a line feed or carriage return ends the line like a NUL
    for (const char* line : {"12\n34", "12\r34"}) {
        int a = -1, b = -1;
        EXPECT_EQ(column_sscanf(line, "%2d%2d", &a, &b), 1) << line;
        EXPECT_EQ(a, 12);
        EXPECT_EQ(b, 0);
    }

    char s[4] = "xyz";
    EXPECT_EQ(column_sscanf("", "%3s", s), 0);
    EXPECT_STREQ(s, "");
}

TEST(ColumnSscanf, BadFieldsReturnMinusOne) {
    struct Case {
        const char* name;
        const char* line;
        const char* fmt;
    };
    const Case cases[] = {
        {"characters after the number", "  1x", "%4d"},
        {"real with trailing text", "1.5e", "%4f"},
        {"sign alone", "  - ", "%4d"},
        {"two signs", "+-5", "%3d"},
        {"beyond 32 bits", "99999999999", "%11d"},
        {"real out of range", "1e999", "%5f"},
        {"unknown letter", "12", "%2q"},
        {"format ends after percent", "12", "%"},
    };
    for (const Case& c : cases) {
        int i = 0;
        double f = 0.0;
        // The target must match the conversion, so a format containing f gets the double and the
        // others the int.
        int r = std::strchr(c.fmt, 'f') ? column_sscanf(c.line, c.fmt, &f)
                                        : column_sscanf(c.line, c.fmt, &i);
        EXPECT_EQ(r, -1) << c.name;
    }
}

TEST(ColumnSscanf, NumberFields) {
    struct Case {
        const char* line;
        int expected;
    };
    // The last row is a field of blanks inside the line: it reads as 0 and is counted, unlike a
    // field past the end.
    const Case ints[] = {{"  42", 42}, {"42  ", 42}, {" +42", 42}, {" -42", -42}, {"    ", 0}};
    for (const Case& c : ints) {
        int v = -1;
        EXPECT_EQ(column_sscanf(c.line, "%4d", &v), 1) << c.line;
        EXPECT_EQ(v, c.expected) << c.line;
    }
    double f = 0.0;
    EXPECT_EQ(column_sscanf("  1.5e3", "%7f", &f), 1);
    EXPECT_EQ(f, 1500.0);
    EXPECT_EQ(column_sscanf(" -2.25 ", "%7f", &f), 1);
    EXPECT_EQ(f, -2.25);
}

TEST(ColumnSscanf, EarlierFieldsAreStoredBeforeAnError) {
    int a = -1, b = -1;
    // The first field is stored as soon as it is read; "ab" then fails and leaves b at -1.
    EXPECT_EQ(column_sscanf("12ab", "%2d%2d", &a, &b), -1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -1);
}

TEST(ColumnSscanf, Literals) {
    int v = -1;
    EXPECT_EQ(column_sscanf("a=12", "a=%2d", &v), 1);
    EXPECT_EQ(v, 12);

    v = -1;
    // The mismatch at the first character stops the scan before a field is read, so v keeps its
    // value.
    EXPECT_EQ(column_sscanf("b=12", "a=%2d", &v), -1);
    EXPECT_EQ(v, -1);

    // a literal past the end of the line is passed over
    int w = -1;
    EXPECT_EQ(column_sscanf("12", "%2d,%3d", &v, &w), 1);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(w, 0);
}

TEST(ColumnSscanf, SkipCharacterAndTextConversions) {
    // In "%2 %2d" the blank conversion passes over two columns and takes no pointer, so one target
    // serves two counted fields.
    int v = -1;
    // the skip is a field too: it is counted
    EXPECT_EQ(column_sscanf("xx12", "%2 %2d", &v), 2);
    EXPECT_EQ(v, 12);

    char c[6];
    std::memset(c, '#', sizeof c);
    EXPECT_EQ(column_sscanf("ab", "%4c", c), 1);
    EXPECT_EQ(std::string(c, 5), "ab  #"); // blank-filled to W, no terminator

    char s1[5], s2[3];
    // The blanks that pad "ab  " to four columns are dropped from s1.
    EXPECT_EQ(column_sscanf("ab  cd", "%4s%2s", s1, s2), 2);
    EXPECT_STREQ(s1, "ab");
    EXPECT_STREQ(s2, "cd");
}

TEST(ColumnSscanf, WidthDefaultsToOneAndNumberFieldsTakeAtMost63) {
    int a = -1, b = -1;
    // Both a missing width and a width of 0 read one column, so the 3 is left unread.
    EXPECT_EQ(column_sscanf("123", "%d%0d", &a, &b), 2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    std::string line(63, ' ');
    line += "7";
    // %70d stops after the 63 blanks and gives 0; had it taken 64 columns, the 7 would have gone
    // to a instead of b.
    EXPECT_EQ(column_sscanf(line.c_str(), "%70d%1d", &a, &b), 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 7);
}
