// Upper case, the cross product and the debugging printers.
#include "xjq/utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using namespace utilitiesmodule;
using testing::Unit_capture;

// The UTF-8 bytes of Å and ö pass through unchanged, so an accented small letter stays small;
// blanks and the empty string keep their length.
TEST(Utilities, UpcaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(upcase("pm6-dh+"), "PM6-DH+");
    EXPECT_EQ(upcase("\xC3\x85ngstr\xC3\xB6m"), "\xC3\x85NGSTR\xC3\xB6M");
    EXPECT_EQ(upcase("am1 d  "), "AM1 D  ");
    EXPECT_EQ(upcase(""), "");
}

TEST(Utilities, CrossProduct) {
    std::array<double, 3> c{};
    cross({1, 0, 0}, {0, 1, 0}, c);
    EXPECT_EQ(c, (std::array<double, 3>{0, 0, 1}));
    // By hand: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3. Small whole numbers are exact in
    // double, so == is enough.
    cross({1, 2, 3}, {4, 5, 6}, c);
    EXPECT_EQ(c, (std::array<double, 3>{-3, 6, -3}));
    // The result may be one of the operands.
    std::array<double, 3> a{0, 1, 0};
    // Storing straight into a would spoil the second component: a[0] would already be 1, giving
    // 0*0 - 1*1 = -1 instead of 0.
    cross(a, {0, 0, 1}, a);
    EXPECT_EQ(a, (std::array<double, 3>{1, 0, 0}));
}

TEST(Utilities, Printers) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int packed;
        std::string out;
    };
    std::vector<double> sixteen(16, 0.5);
    std::string half_line;
    // Each value takes nine columns and a blank, so a line's last value has a blank behind it too.
    for (int i = 0; i < 8; ++i)
        half_line += "   0.5000 ";
    std::vector<double> nine(9);
    for (int i = 0; i < 9; ++i)
        nine[i] = i + 1;
    const Case cases[] = {
        {"16 values: two full lines and an empty one", sixteen, 0,
         "Fock:\n" + half_line + "\n" + half_line + "\n\n"},
        {"no values", {}, 0, "Fock:\n\n"},
        {"nine values", nine, 0,
         "Fock:\n   1.0000    2.0000    3.0000    4.0000    5.0000    6.0000    7.0000    "
         "8.0000 \n   9.0000 \n"},
        {"packed 3 x 3 triangle",
         {1, 2, 3, 4, 5, 6},
         1,
         "Fock:\n   1.0000 \n   2.0000    3.0000 \n   4.0000    5.0000    6.0000 \n\n"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps the output of one out of the comparison of the next.
        Unit_capture log(6);
        print_real_array_packed("Fock   ", c.values, c.packed);
        EXPECT_EQ(log.text(), c.out) << c.name;
    }
    // Nine columns: a block of eight, then one of the ninth column.
    std::vector<double> tri(45);
    // Each value equals its 1-based position, so the output shows which elements were picked: row
    // 9 starts at 9*8/2 + 1 = 37.
    for (int i = 0; i < 45; ++i)
        tri[i] = i + 1;
    Unit_capture log(6);
    print_real_array_packed("P", tri, 1);
    const std::string text = log.text();
    // Row 9 splits after column eight: 37 to 44 end the first block and 45 is the whole of the
    // second.
    EXPECT_NE(text.find("\n  37.0000   38.0000   39.0000   40.0000   41.0000   42.0000   43.0000   "
                        "44.0000 \n\n  45.0000 \n\n"),
              std::string::npos)
        << text;
}

TEST(Utilities, IntegerPrinter) {
    Unit_capture log(6);
    // Eleven values are one more than a line holds: 11/10 + 1 = 2 lines.
    print_integer_array("list", std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(log.text(), "list:\n       1       2       3       4       5       6       7       8"
                          "       9      10\n      11\n");
}

} // namespace
} // namespace kestro
