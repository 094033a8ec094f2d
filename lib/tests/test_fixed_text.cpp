/*
 * Checks fixed-length, blank-padded text, the one-based array views and a few numeric constants.
 * The text tests go from storing a string, which cuts or pads it, to comparing texts of different
 * lengths, where the padding must not count.
 */
#include "lib/fixed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/constants.h"
#include "lib/view.h"

using kestro::Fixed_text;
using kestro::Word4;

// view() has the full length with its padding, while trimmed() and str() drop the blanks at the
// end.
TEST(Fixed_text, AssignmentCutsOrPadsWithBlanks) {
    struct Case {
        const char* given;
        std::string_view held;
    };
    for (Case c : {Case{"", "    "}, Case{"CA", "CA  "}, Case{"HOH1", "HOH1"},
                   Case{"CA12X", "CA12"}, Case{" N", " N  "}}) {
        Word4 w = c.given;
        EXPECT_EQ(w.view(), c.held) << '"' << c.given << '"';
        EXPECT_EQ(w.view().size(), 4u);
        w = std::string("ZZZZZZ");
        EXPECT_EQ(w.view(), "ZZZZ");
        // Characters of the longer text must not survive: CA over ZZZZ has to give CA and two
        // blanks, not CAZZ.
        w = c.given;
        EXPECT_EQ(w.view(), c.held) << "assigning over a longer text pads again";
    }
    const std::string s = "mdin";
    Fixed_text<256> name = s;
    EXPECT_EQ(name.view().size(), 256u);
    EXPECT_EQ(name.trimmed(), "mdin");
    EXPECT_EQ(name.str(), "mdin");
    EXPECT_FALSE(name.blank());
    EXPECT_TRUE(Word4().blank());
    EXPECT_EQ(Fixed_text<6>("  a ").trimmed(), "  a") << "leading blanks are kept";
}

// Only blanks count as padding, so a tab or an X beyond the shorter text makes the two unequal.
TEST(Fixed_text, ComparisonPadsTheShorterSide) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    for (Case c : {Case{"CA", "CA  ", true}, Case{"CA", "CA", true}, Case{"", "   ", true},
                   Case{"CA", "CB", false}, Case{"CA", " CA", false}, Case{"CA", "CA\t", false},
                   Case{"CA  X", "CA", false}}) {
        EXPECT_EQ(kestro::padded_equal(c.a, c.b), c.equal)
            << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(kestro::padded_equal(c.b, c.a), c.equal);
    }
    EXPECT_TRUE(Word4("CA") == "CA");
    EXPECT_TRUE(Word4("CA") == Fixed_text<8>("CA"));
    EXPECT_FALSE(Word4("CA") == Word4("C"));
    EXPECT_TRUE(Fixed_text<2>("CAB") == Fixed_text<8>("CA")) << "cut to two characters first";
}

// Element (i, j) of the 3 by 2 view is at offset (j - 1) * 3 + (i - 1), so c(2, 2) is x[4]. The
// views work on the vector's own storage, which must stay in place while they are used.
TEST(View, OneBasedColumnMajorAddressing) {
    std::vector<double> x = {1, 2, 3, 4, 5, 6};
    kestro::View1<double> v(x.data(), 6);
    EXPECT_EQ(v(1), 1);
    EXPECT_EQ(v(6), 6);
    kestro::View2<double> c(x.data(), 3, 2);
    EXPECT_EQ(c(1, 1), 1);
    EXPECT_EQ(c(3, 1), 3);
    EXPECT_EQ(c(1, 2), 4) << "second column starts after the first three";
    c(2, 2) = -5;
    EXPECT_EQ(x[4], -5);
}

// The markers are compared exactly, since a double holds these whole numbers without rounding;
// only the squared constant needs a tolerance.
TEST(Constants, MarkerValues) {
    namespace k = kestro::constants;
    EXPECT_EQ(k::no_input_value, 12344321);
    EXPECT_EQ(k::no_input_value_float, 12344321.0);
    EXPECT_EQ(k::unset_real, -999999.0);
    EXPECT_EQ(k::unset_ipol, -10301);
    EXPECT_EQ(k::unset_retired, -10301.0);
    EXPECT_NEAR(k::charge_unit * k::charge_unit, 332.05221729, 1e-8);
}
