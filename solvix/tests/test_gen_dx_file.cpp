// OpenDX files of PB grids, compared byte for byte with files written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/gen_dx_file.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::slurp;
using kestro::testing::temp_path;
using kestro::testing::Unit_capture;

// Writes small grids to temporary files through gen_dx_file and gen_integer_dx_file, reads them
// back as text and compares that text with literals. The first test compares a whole file, ending
// in the trailer below; the second looks for fragments, so that spacing, data order and line
// breaks can be checked on grids of other shapes. The last test passes bad arguments and checks
// exit status 1 and the exact message on unit 6. Path and title widths matter, since blanks are
// part of the compared text.
const std::string trailer = " attribute \"dep\" string \"positions\"\n"
                            " object \"Electrostatic Potential         \" class field\n"
                            " component \"positions\" value 1\n"
                            " component \"connections\" value 2\n"
                            " component \"data\" value 3\n";
const std::string title32 = "Electrostatic Potential         ";

TEST(GenDxFile, TwoByTwoByTwoGrid) {
    const std::string path = temp_path("grid.dx");
    std::vector<double> v(8);
    for (int i = 0; i < 8; ++i)
        v[i] = i + 1; // value (i,j,k) = i + 2(j-1) + 4(k-1)
    // The blanks after the path must not reach the file name, as the result is read back from the
    // bare path. The written origin is the given one plus one spacing: -1.0 + 0.5 = -0.5 along x.
    gen_dx_file(2, 2, 2, 0.5, -1.0, 0.0, 2.0, v, path + "    ", 64, title32);
    // File order: k fastest, then j, then i.
    const std::string want =
        "object 1 class gridpositions counts    2    2    2\n"
        "origin  -0.5000   0.5000   2.5000\n"
        "delta 0.5000000 0 0\n"
        "delta 0 0.5000000 0\n"
        "delta 0 0 0.5000000\n"
        "object 2 class gridconnections counts    2    2    2\n"
        "object 3 class array type double rank 0 items         8 data follows\n"
        "   1.0000000000E+00    5.0000000000E+00    3.0000000000E+00  \n"
        "   7.0000000000E+00    2.0000000000E+00    6.0000000000E+00  \n"
        "   4.0000000000E+00    8.0000000000E+00  \n" +
        trailer;
    EXPECT_EQ(slurp(path), want);
    EXPECT_FALSE(units::is_open(64));
    std::remove(path.c_str());
}

TEST(GenDxFile, DataOrderSpacingAndFullLastLine) {
    const std::string path = temp_path("grid.dx");
    // xm 2, ym 1, zm 2: (1,1,1), (1,1,2), (2,1,1), (2,1,2).
    gen_dx_file(2, 1, 2, 0.55, 0.0, 0.0, 0.0, std::vector<double>{11, 21, 12, 22}, path, 64,
                title32);
    const std::string got = slurp(path);
    EXPECT_NE(got.find("origin   0.5500   0.5500   0.5500\n"), std::string::npos);
    EXPECT_NE(got.find("delta 0.5500000 0 0\n"), std::string::npos);
    // Each value spells its own indices, x digit first, then z. The array holds 11, 21, 12, 22
    // with x fastest; the file must give 11, 12, 21, 22 with z fastest, the fourth value on a line
    // of its own.
    EXPECT_NE(got.find("   1.1000000000E+01    1.2000000000E+01    2.1000000000E+01  \n"
                       "   2.2000000000E+01  \n"),
              std::string::npos);

    // Three values: one full line and no extra line; an integer grid with the 16-character name.
    gen_integer_dx_file(3, 1, 1, 1.0, 0.0, 0.0, 0.0, std::vector<std::int32_t>{-1, 0, 7}, path, 64,
                        "Level Set       ");
    const std::string ints = slurp(path);
    // The attribute line has to follow the full line directly, which rules out an empty line after
    // it.
    EXPECT_NE(ints.find("items         3 data follows\n"
                        "          -1            0            7  \n"
                        " attribute"),
              std::string::npos);
    EXPECT_NE(ints.find(" object \"Level Set       \" class field\n"), std::string::npos);
    std::remove(path.c_str());
}

TEST(GenDxFile, RefusesShortArraysAndBadFiles) {
    struct Case {
        std::int32_t xm;
        std::size_t n;
        std::string file;
        std::string log;
    };
    // The second case has matching sizes, 1 value for 1 point, so that it gets as far as opening
    // the file.
    const Case cases[] = {
        {2, 7, temp_path("x"), " gen_dx_file: 7 values for a grid of 8 points\n"},
        {1, 1, "/nonexistent-dir/x.dx",
         " gen_dx_file: cannot open \"/nonexistent-dir/x.dx\": No such file or directory\n"},
        {0, 1, temp_path("x"), " gen_dx_file: grid dimensions must be positive, not 0 1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        Unit_capture log(6);
        // Serves as both y and z size: xm 2 gives 2 x 2 x 2 = 8 points against 7 values, the other
        // cases get 1 x 1.
        const std::int32_t ym = c.xm == 2 ? 2 : 1;
        EXPECT_EQ(exit_status_of([&] {
                      gen_dx_file(c.xm, ym, ym, 0.5, 0, 0, 0, std::vector<double>(c.n), c.file, 64,
                                  "t");
                  }),
                  1);
        EXPECT_EQ(log.text(), c.log);
    }
}

} // namespace
