// The Hessian printout byte for byte: one partial block, one full block, both, the labels of a
// two-digit atom, a value too wide for its field, and the upper triangle never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarku/src/hessian.h"
#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

// h(i, j) = i + j / 10 below and on the diagonal, 99 above it.
std::vector<double> matrix(int n) {
    std::vector<double> h(static_cast<std::size_t>(n) * n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            h[(i - 1) + (j - 1) * n] = i >= j ? i + 0.1 * j : 99.0;
    return h;
}

std::string printed(int n, const std::vector<double>& h, const char* fmt = "f12.6") {
    testing::Captured_unit out(2077, "hessian_print");
    prihessian(2077, n, h.data(), fmt);
    return out.text();
}

TEST(Prihessian, BlocksByteForByte) {
    const std::string eight(8, ' '), seven(7, ' ');
    const std::string first_block =
        eight + "   1X" + seven + "   1Y" + seven + "   1Z" + seven + "   2X" + seven + "   2Y" +
        seven +
        "\n"
        "   1X    1.100000\n"
        "   1Y    2.100000    2.200000\n"
        "   1Z    3.100000    3.200000    3.300000\n"
        "   2X    4.100000    4.200000    4.300000    4.400000\n"
        "   2Y    5.100000    5.200000    5.300000    5.400000    5.500000\n";
    struct Case {
        const char* name;
        int n;
        std::string text;
    };
    const Case cases[] = {
        {"one atom: a partial block of three", 3,
         " " + seven + "   1X" + seven + "   1Y" + seven +
             "   1Z\n"
             "   1X    1.100000\n"
             "   1Y    2.100000    2.200000\n"
             "   1Z    3.100000    3.200000    3.300000\n"},
        {"five columns: one full block", 5, first_block},
        {"two atoms: a full block and a partial one", 6,
         first_block + "   2Z    6.100000    6.200000    6.300000    6.400000    6.500000\n" + " " +
             seven +
             "   2Z\n"
             "   2Z    6.600000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> h = matrix(c.n);
        EXPECT_EQ(printed(c.n, h), c.text);
        // Nothing above the diagonal is read.
        std::vector<double> other = h;
        for (int j = 1; j <= c.n; ++j)
            for (int i = 1; i < j; ++i)
                other[(i - 1) + (j - 1) * c.n] = -1.0e30;
        EXPECT_EQ(printed(c.n, other), c.text);
    }
}

TEST(Prihessian, TwoDigitAtomsAndWideValues) {
    std::vector<double> h = matrix(30);
    h[29 + 29 * 30] = 1.0e7;   // too wide for f12.6
    h[29 + 27 * 30] = -0.0625; // row 10Z, column 10X
    const std::string text = printed(30, h);
    const std::string seven(7, ' ');
    EXPECT_NE(text.find(std::string(8, ' ') + "   9Y" + seven + "   9Z" + seven + "  10X" + seven +
                        "  10Y" + seven + "  10Z" + seven + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  10Z   32.600000   32.700000   -0.062500   32.900000************\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("99.0"), std::string::npos);
    // Another letter and width: the rows change, the header columns do not.
    const std::string e = printed(3, matrix(3), "e15.7");
    EXPECT_EQ(e, " " + seven + "   1X" + seven + "   1Y" + seven +
                     "   1Z\n"
                     "   1X  0.1100000E+01\n"
                     "   1Y  0.2100000E+01  0.2200000E+01\n"
                     "   1Z  0.3100000E+01  0.3200000E+01  0.3300000E+01\n");
}

} // namespace
} // namespace zarku
