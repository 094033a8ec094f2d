/*
 * Checks the writers that turn grid data into MRC, OpenDX and XYZV map files, the OpenDX reader,
 * and the statistics and origin rules behind them. Helpers build either an orthorhombic box or a
 * triclinic periodic cell, a solute and easily recognised data; the tests write into a temporary
 * directory and then compare bytes, lines or parsed numbers. Refusals run inside a capture that
 * returns the exit status and the message. The writers remember the rank they were last given, so
 * a test that changes it has to set it back to 0. A last test writes sample files only on request.
 */
#include "rism/rism3d_volumetric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"
#include "rism/tests/error_capture.h"

using namespace kestro;
using kestro::testing::fatal_report;
using kestro::testing::lines_of;
using kestro::testing::slurp;
using kestro::testing::spit;
using rism3d_grid_c::at;
using rism3d_grid_c::Rism3d_grid;
using rism3d_solute_c::Rism3d_solute;
using Vec3 = std::array<double, 3>;

namespace {

constexpr double pi = 3.141592653589793;

// An orthorhombic box of n points of spacing h, as the box grid of a non-periodic solve.
Rism3d_grid box_grid(std::array<std::int32_t, 3> n, Vec3 h) {
    Rism3d_grid g;
    g.spacing = h;
    g.globalDimsR = n;
    g.localDimsR = n;
    g.periodic = false;
    // Only the diagonals are set, through at(), which counts from 1. The length is n * h and not
    // (n - 1) * h, so each point owns a full voxel. Angles are in radians, and the reciprocal
    // vectors carry no factor of 2 pi.
    for (int i = 0; i < 3; ++i) {
        g.boxLength[i] = n[i] * h[i];
        g.unitCellDimensions[i] = g.boxLength[i];
        g.unitCellDimensions[3 + i] = pi / 2;
        at(g.unitCellVectors, i + 1, i + 1) = g.boxLength[i];
        at(g.reciprocalVectors, i + 1, i + 1) = 1.0 / g.boxLength[i];
        at(g.voxelVectors, i + 1, i + 1) = h[i];
    }
    return g;
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A triclinic periodic cell of rows a1, a2, a3 with n points along each.
Rism3d_grid cell_grid(std::array<Vec3, 3> a, std::array<std::int32_t, 3> n) {
    Rism3d_grid g;
    g.periodic = true;
    g.globalDimsR = n;
    g.localDimsR = n;
    // The triple product is positive only for right-handed rows, and the reciprocal vectors below
    // are divided by it, so the rows must not lie in one plane.
    const double volume = dot(a[0], cross(a[1], a[2]));
    // Each b is normal to the two other rows. Divided by the volume it gives a_i . b_j = 1 for i =
    // j and 0 otherwise, so the dot product of a position with reciprocal row i is its fractional
    // coordinate along a_i.
    const std::array<Vec3, 3> b{cross(a[1], a[2]), cross(a[2], a[0]), cross(a[0], a[1])};
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(dot(a[i], a[i]));
        g.boxLength[i] = len;
        g.spacing[i] = len / n[i];
        g.unitCellDimensions[i] = len;
        for (int c = 0; c < 3; ++c) {
            at(g.unitCellVectors, i + 1, c + 1) = a[i][c];
            at(g.reciprocalVectors, i + 1, c + 1) = b[i][c] / volume;
            at(g.voxelVectors, i + 1, c + 1) = a[i][c] / n[i];
        }
    }
    // Uses the lengths filled by the loop above, so it can only be called after it.
    const auto angle = [&](int i, int j) {
        return std::acos(dot(a[i], a[j]) / (g.boxLength[i] * g.boxLength[j]));
    };
    // Each angle is the one between the two other rows: the first lies between a2 and a3, the last
    // between a1 and a2.
    g.unitCellDimensions[3] = angle(1, 2);
    g.unitCellDimensions[4] = angle(0, 2);
    g.unitCellDimensions[5] = angle(0, 1);
    return g;
}

// Sets only the two members that the tests here vary: the centre of mass and the translation.
Rism3d_solute solute_at(Vec3 centre, Vec3 translation) {
    Rism3d_solute s;
    s.centerOfMass = centre;
    s.translation = translation;
    return s;
}

// With the defaults each value equals its own index, so a value in the wrong place tells where it
// came from.
std::vector<double> ramp(std::size_t n, double scale = 1.0, double shift = 0.0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<double>(i) + shift;
    return v;
}

// Reads a header word as a 32-bit integer, counting words from 1: word 20 starts at byte 76. The
// copy avoids reading an int32 through a pointer that may not be aligned for it.
std::int32_t word_i(const std::string& bytes, int word) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + 4 * (word - 1), 4);
    return v;
}
// Takes the same four bytes as a float, bit for bit, without converting the integer.
float word_f(const std::string& bytes, int word) {
    return std::bit_cast<float>(word_i(bytes, word));
}

// Gives each test a temporary directory, reached through path().
class Rism3dVolumetric : public kestro::testing::Temp_dir_test {};

// Decodes a whole small file: integer words, text marks, cell, origin, statistics, label and data.
// The box has a different spacing along each axis, so swapped axes would show.
TEST_F(Rism3dVolumetric, MrcHeaderAndDataOfATwoByTwoByTwoBox) {
    const Rism3d_grid g = box_grid({2, 2, 2}, {0.5, 0.75, 1.0});
    const std::vector<double> data = {0.5, -1.25, 3.0, 2.0, 7.5, -0.25, 1.0, 4.0};
    // The name is passed with three trailing blanks and the file is then found without them, so
    // the writer has to trim them.
    rism3d_mrc::rism3d_mrc_map_write(path("g.mrc") + "   ", data, g,
                                     solute_at({1, 2, 3}, {3, -2, 0.5}));
    const std::string f = slurp(path("g.mrc"));
    // A header of 1024 bytes and 8 values of 4 bytes.
    ASSERT_EQ(f.size(), 1056u);
    EXPECT_EQ(kestro::testing::temporaries_of(path("g.mrc")), std::vector<std::string>{});

    // Pairs of word number and expected value. Words 1 to 3 are the grid size, word 4 the data
    // mode (2 for 32-bit reals), words 17 to 19 the axis order with x fastest, and word 56 the
    // number of labels in use.
    const std::vector<std::pair<int, std::int32_t>> ints = {
        {1, 2},  {2, 2},  {3, 2},  {4, 2},  {5, 0},  {6, 0},  {7, 0},  {8, 2},      {9, 2}, {10, 2},
        {17, 1}, {18, 2}, {19, 3}, {23, 1}, {24, 0}, {25, 1}, {26, 2}, {28, 20140}, {56, 1}};
    for (const auto& [word, value] : ints)
        EXPECT_EQ(word_i(f, word), value) << "word " << word;
    // Words 29 to 49 hold a running count from 1 to 21, and the origin follows directly in word
    // 50.
    for (int k = 1; k <= 21; ++k)
        EXPECT_EQ(word_i(f, 28 + k), k) << "word " << 28 + k;
    EXPECT_EQ(f.substr(104, 4), "MRCO");
    EXPECT_EQ(f.substr(208, 4), "MAP ");
    // The length 4 is given because the literal contains zero bytes; without it the string would
    // end after two characters.
    EXPECT_EQ(f.substr(212, 4), std::string("\x44\x44\0\0", 4));
    // The cell is points times spacing: 2 * 0.5, 2 * 0.75 and 2 * 1.0. The box origin is minus the
    // translation, so (3, -2, 0.5) becomes (-3, 2, -0.5) and the centre of mass (1, 2, 3) plays no
    // part.
    const Vec3 cell{1.0, 1.5, 2.0};
    const Vec3 origin{-3.0, 2.0, -0.5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(word_f(f, 11 + i), cell[i]);
        // The grid holds pi / 2, so the writer has to convert to degrees.
        EXPECT_FLOAT_EQ(word_f(f, 14 + i), 90.0f);
        EXPECT_FLOAT_EQ(word_f(f, 50 + i), origin[i]);
    }
    // Statistics by hand: mean 2.0625, RMS deviation from it.
    double dev = 0.0;
    for (const double v : data)
        dev += (v - 2.0625) * (v - 2.0625);
    EXPECT_FLOAT_EQ(word_f(f, 20), -1.25f);
    EXPECT_FLOAT_EQ(word_f(f, 21), 7.5f);
    EXPECT_FLOAT_EQ(word_f(f, 22), 2.0625f);
    // Divides by all 8 values and not by 7, and takes the deviation from the mean, not from zero.
    EXPECT_FLOAT_EQ(word_f(f, 55), static_cast<float>(std::sqrt(dev / 8)));

    const std::string label = "Velmo 3D-RISM MRC map volumetric data.";
    EXPECT_EQ(f.substr(224, label.size()), label);
    // The rest of the label area up to byte 1024 must be zero bytes, not blanks.
    EXPECT_EQ(f.substr(224 + label.size(), 1024 - 224 - label.size()),
              std::string(1024 - 224 - label.size(), '\0'));
    // The data begin in word 1024 / 4 + 1 = 257, in storage order and rounded to float.
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(word_f(f, 257 + static_cast<int>(i)), static_cast<float>(data[i])) << i;
}

// The extension in the file name must not change what is written.
TEST_F(Rism3dVolumetric, MrcAndCcp4FilesAreTheSameBytes) {
    const Rism3d_grid g = box_grid({3, 2, 4}, {0.5, 0.5, 0.5});
    const std::vector<double> data = ramp(24, 0.3, -2.0);
    const Rism3d_solute s = solute_at({0, 0, 0}, {1, 1, 1});
    rism3d_mrc::rism3d_mrc_map_write(path("m.mrc"), data, g, s);
    rism3d_mrc::rism3d_mrc_map_write(path("m.ccp4"), data, g, s);
    EXPECT_EQ(slurp(path("m.mrc")), slurp(path("m.ccp4")));
}

// Minimum and maximum pass over NaN values and are NaN only when nothing else is there, while a
// single NaN makes the mean and the RMS deviation NaN.
TEST(Rism3dVolumetricStatistics, NanCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> data;
        // min_nan covers the maximum too, and mean_nan the RMS deviation. Where min_nan is set,
        // the min and max given in the row are not compared.
        bool min_nan, mean_nan;
        double min, max;
    };
    // The row with NaN first matters because a scan that starts from the first value and only
    // compares would never leave NaN.
    const Case cases[] = {
        {"all NaN", {nan, nan, nan}, true, true, 0, 0},
        {"one NaN among numbers", {2.0, nan, -3.0, 5.0}, false, true, -3.0, 5.0},
        {"NaN first", {nan, 1.0, 4.0}, false, true, 1.0, 4.0},
        {"no NaN", {1.0, 3.0}, false, false, 1.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = rism3d_volumetric::map_statistics(c.data);
        EXPECT_EQ(std::isnan(s.min), c.min_nan);
        EXPECT_EQ(std::isnan(s.max), c.min_nan);
        EXPECT_EQ(std::isnan(s.mean), c.mean_nan);
        EXPECT_EQ(std::isnan(s.rms), c.mean_nan);
        if (!c.min_nan) {
            EXPECT_EQ(s.min, c.min);
            EXPECT_EQ(s.max, c.max);
        }
    }
    const auto s = rism3d_volumetric::map_statistics(std::vector<double>{1.0, 3.0});
    EXPECT_DOUBLE_EQ(s.mean, 2.0);
    // Both values lie 1 from the mean, so sqrt((1 + 1) / 2) = 1; dividing by n - 1 would give
    // 1.414.
    EXPECT_DOUBLE_EQ(s.rms, 1.0);
}

// An untranslated periodic solute gets the corner of the cell copy that holds its centre of mass.
// A translated solute gets minus its translation, in a cell as in a box, and an untranslated box
// gets zero.
TEST(Rism3dVolumetricOrigin, Rules) {
    const Rism3d_grid cell = cell_grid({Vec3{10, 0, 0}, Vec3{2, 9, 0}, Vec3{1, 1, 8}}, {10, 9, 8});
    const Vec3 a1{10, 0, 0}, a2{2, 9, 0};
    // Centre of mass at fractional (1.2, -0.3, 0.0): the cell corner a1 - a2.
    Vec3 c{};
    for (int i = 0; i < 3; ++i)
        c[i] = 1.2 * a1[i] - 0.3 * a2[i];
    struct Case {
        const char* name;
        // Held by reference, so the grids must be declared before the table and outlive it.
        const Rism3d_grid& grid;
        Rism3d_solute solute;
        Vec3 origin;
    };
    const Rism3d_grid box = box_grid({4, 4, 4}, {0.5, 0.5, 0.5});
    const Case cases[] = {
        {"periodic, untranslated", cell, solute_at(c, {0, 0, 0}), {8, -9, 0}},
        {"periodic, translated", cell, solute_at(c, {1, 0, 0}), {-1, 0, 0}},
        {"box, translated", box, solute_at({5, 5, 5}, {3, -2, 0.5}), {-3, 2, -0.5}},
        {"box, untranslated", box, solute_at({5, 5, 5}, {0, 0, 0}), {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Vec3 o = rism3d_volumetric::volumetric_origin(k.grid, k.solute);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(o[i], k.origin[i], 1e-12);
    }
}

// Compares the whole file line by line, so widths and spacing count as well as values.
TEST_F(Rism3dVolumetric, OpenDxOfATranslatedBox) {
    const Rism3d_grid g = box_grid({2, 2, 2}, {0.5, 0.5, 0.5});
    // value(x, y, z) = x + 2y + 4z in storage order; the file runs z fastest.
    const std::vector<double> data = ramp(8);
    rism3d_opendx::rism3d_opendx_write(path("g.dx"), data, g, solute_at({1, 1, 1}, {3, -2, 0.5}));
    // Storage keeps x fastest but the file keeps z fastest: after value 0 at the corner comes 4,
    // one step in z, then 2, one step in y, then 6. Eight values make two lines of three and one
    // of two. The box writes its off-diagonal steps as bare zeros.
    const std::vector<std::string> expected = {
        "object 1 class gridpositions counts       2       2       2",
        "origin     -3.00000000     2.00000000    -0.50000000",
        "delta       0.50000000 0 0",
        "delta  0      0.50000000 0",
        "delta  0 0      0.50000000",
        "object 2 class gridconnections counts        2        2        2",
        "object 3 class array type double rank 0 items                           8 data follows",
        "    0.00000E+000    0.40000E+001    0.20000E+001",
        "    0.60000E+001    0.10000E+001    0.50000E+001",
        "    0.30000E+001    0.70000E+001",
        "object \"Untitled\" class field",
    };
    EXPECT_EQ(lines_of(slurp(path("g.dx"))), expected);
}

TEST_F(Rism3dVolumetric, OpenDxValueLines) {
    const Rism3d_grid g = box_grid({7, 1, 1}, {1, 1, 1});
    // Seven values leave a last line with one. 1e-310 is below the smallest normal double, about
    // 2.2e-308, and comes out as zero without a sign, while 1e-300 is kept. 123456 is rounded to
    // five digits, 0.12346E+006.
    std::vector<double> data = {1e-310, -1e-310, -2.5, 123456.0, 1e-300, 0.0, -7.0};
    rism3d_opendx::rism3d_opendx_write(path("v.dx"), data, g, solute_at({0, 0, 0}, {0, 0, 0}));
    const std::vector<std::string> lines = lines_of(slurp(path("v.dx")));
    // Seven header lines, three data lines and the closing object line.
    ASSERT_EQ(lines.size(), 7u + 3u + 1u);
    EXPECT_EQ(lines[7], "    0.00000E+000    0.00000E+000   -0.25000E+001");
    EXPECT_EQ(lines[8], "    0.12346E+006    0.10000E-299    0.00000E+000");
    EXPECT_EQ(lines[9], "   -0.70000E+001");
    EXPECT_EQ(lines[10], "object \"Untitled\" class field");
}

// A skewed cell needs all three components in each delta line, which are the rows divided by their
// point counts: (1, 3, 0) / 3 = (0.33333333, 1, 0).
TEST_F(Rism3dVolumetric, OpenDxOfAPeriodicCell) {
    const Rism3d_grid g = cell_grid({Vec3{4, 0, 0}, Vec3{1, 3, 0}, Vec3{0, 0, 2}}, {4, 3, 2});
    // The centre of mass is at fractional (1, 0.5, 0.25), so the origin is the corner a1 = (4, 0,
    // 0).
    rism3d_opendx::rism3d_opendx_write(path("p.dx"), ramp(24), g,
                                       solute_at({4.5, 1.5, 0.5}, {0, 0, 0}));
    const std::vector<std::string> lines = lines_of(slurp(path("p.dx")));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "origin       4.00000000     0.00000000     0.00000000");
    EXPECT_EQ(lines[2], "delta       1.00000000     0.00000000     0.00000000");
    EXPECT_EQ(lines[3], "delta       0.33333333     1.00000000     0.00000000");
    EXPECT_EQ(lines[4], "delta       0.00000000     0.00000000     1.00000000");
}

// Sends one map through the writer and then through each of the three ways of reading it: a flat
// array the reader sizes, a three-dimensional one, and an array owned by the caller.
TEST_F(Rism3dVolumetric, OpenDxReadsBackWhatItWrote) {
    const Rism3d_grid g = box_grid({3, 4, 5}, {0.5, 0.25, 1.0});
    // Values exact in five decimals, so the text keeps them whole.
    const std::vector<double> data = ramp(60, 0.125, -3.0);
    rism3d_opendx::rism3d_opendx_write(path("r.dx"), data, g, solute_at({1, 1, 1}, {3, -2, 0.5}));

    rism3d_opendx::Vec3 origin{}, delta{};
    std::array<std::int32_t, 3> counts{};
    safemem::Tracked1<double> flat;
    // The reader sizes the array from the header counts and returns the values with x fastest
    // again, undoing the z-fastest order of the file.
    rism3d_opendx::readdx_1d_p(flat, path("r.dx"), origin, delta, counts);
    EXPECT_EQ(counts, (std::array<std::int32_t, 3>{3, 4, 5}));
    EXPECT_EQ(origin, (Vec3{-3, 2, -0.5}));
    EXPECT_EQ(delta, (Vec3{0.5, 0.25, 1.0}));
    ASSERT_EQ(flat.size(), 60);
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(flat.flat()[i], data[i]) << i;

    safemem::Tracked3<double> cube;
    rism3d_opendx::readdx_3d_p(cube, path("r.dx"), origin, delta);
    ASSERT_EQ(cube.extent(1), 3);
    // The three-dimensional array counts from 1, so (2, 3, 4) is the zero-based point (1, 2, 3),
    // stored at 1 + 3 * 2 + 12 * 3 = 43.
    EXPECT_EQ(cube(2, 3, 4), data[1 + 3 * 2 + 12 * 3]);

    // A larger caller array: the grid fills its first corner.
    std::vector<double> big(4 * 5 * 6, -1.0);
    rism3d_opendx::readdx_1d(path("r.dx"), big, {4, 5, 6}, origin, delta);
    // The last grid point (2, 3, 4) keeps its coordinates but uses the strides of the larger
    // array, 4 and 20, giving index 94 there against 59 in the data.
    EXPECT_EQ(big[2 + 4 * 3 + 20 * 4], data[2 + 3 * 3 + 12 * 4]);
    // x = 3 lies outside the three points of the grid. The -1 placed there before is gone: the
    // reader marks places without a value with the largest double.
    EXPECT_EQ(big[3], std::numeric_limits<double>::max());
}

// A valid seven-line header for four points along z, which the tests below alter by replacing
// text. "counts 1 1 4" occurs twice, and a search finds the one in the first line, from which the
// grid size is taken.
const char* const small_header = "object 1 class gridpositions counts 1 1 4\n"
                                 "origin 0 0 0\n"
                                 "delta 1 0 0\n"
                                 "delta 0 1 0\n"
                                 "delta 0 0 1\n"
                                 "object 2 class gridconnections counts 1 1 4\n"
                                 "object 3 class array type double rank 0 items 4 data follows\n";

TEST_F(Rism3dVolumetric, OpenDxCommentLinesBeforeTheHeader) {
    // The explicit std::string lets the pieces be joined with +, which does not work between two
    // character pointers.
    spit(path("c.dx"), std::string("# made by hand\n#\n") + small_header +
                           "1 2 3\n4\nobject \"Untitled\" class field\n");
    rism3d_opendx::Vec3 origin{}, delta{};
    std::array<std::int32_t, 3> counts{};
    safemem::Tracked1<double> v;
    rism3d_opendx::readdx_1d_p(v, path("c.dx"), origin, delta, counts);
    ASSERT_EQ(v.size(), 4);
    EXPECT_EQ(v.flat()[3], 4.0);
}

TEST_F(Rism3dVolumetric, OpenDxItemCountMismatchIsReportedAndReadGoesOn) {
    std::string text = small_header;
    text.replace(text.find("items 4"), 7, "items 5");
    spit(path("i.dx"), text + "1 2 3\n4\n");
    // Has to exist before the read, since it collects what is written to unit 0 meanwhile.
    kestro::testing::Unit_capture err(0);
    rism3d_opendx::Vec3 origin{}, delta{};
    std::array<std::int32_t, 3> counts{};
    safemem::Tracked1<double> v;
    rism3d_opendx::readdx_1d_p(v, path("i.dx"), origin, delta, counts);
    EXPECT_EQ(err.text(), "number of data points (       5) is not equal to the number of "
                          "positions (       4)\n");
    // The counts of the first line decide, not the item count: four values are read although five
    // are announced.
    EXPECT_EQ(v.size(), 4);
}

// Each malformed text must end the read with status 1 and a message that says what was wrong. The
// expected messages are searched for as parts of the report, so they need not be complete.
TEST_F(Rism3dVolumetric, OpenDxReaderRefusals) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    std::string bad_first = small_header;
    bad_first.replace(0, 8, "object 9");
    std::string huge = small_header;
    // 2000000000 * 2000 * 4 = 1.6e13 points still fit a 64-bit count. The expected message is the
    // early end of the file, so the read must reach the data and not fail first on room for all
    // those points.
    huge.replace(huge.find("counts 1 1 4"), 12, "counts 2000000000 2000 4");
    std::string overflowing = small_header;
    // 2000000000 * 2000000000 * 4 = 1.6e19 is above the largest signed 64-bit integer, about
    // 9.2e18, so the product has to be checked before it is used.
    overflowing.replace(overflowing.find("counts 1 1 4"), 12, "counts 2000000000 2000000000 4");
    const std::string header(small_header);
    // Cuts the header off just before its seventh line.
    const std::string six_lines = header.substr(0, header.find("object 3"));
    std::string zero = small_header;
    zero.replace(zero.find("counts 1 1 4"), 12, "counts 0 1 4");
    // Rows of name, file text and expected message. A data line must hold three values unless
    // fewer are left, so one value a line fails at the first line. The largest double marks an
    // unread place, so a file that contains it as a value counts as incomplete.
    const Case cases[] = {
        {"four values a line", std::string(small_header) + "1 2 3 4\n",
         "data line 1 holds 4 values where 3 belong"},
        {"one value a line", std::string(small_header) + "1\n2\n3\n4\n",
         "data line 1 holds 1 values where 3 belong"},
        {"file ends early", std::string(small_header) + "1 2 3\n", "the file ends after 3 values"},
        {"not numbers", std::string(small_header) + "1 2 x\n4\n", "data line 1 is not a line"},
        {"the mark as a value", std::string(small_header) + "1 2 1.7976931348623157e308\n4\n",
         "OpenDX data incompletely read.  Is your file complete?"},
        {"first line", bad_first + "1 2 3\n4\n",
         "first line in " + path("t.dx") + " must be:object 1 class gridpositions counts Nx Ny Nz"},
        {"missing seventh line", six_lines,
         "seventh line in " + path("t.dx") +
             " must be:object 3 class array type double rank 0 items"},
        {"empty file", "", "first line in "},
        {"huge counts", huge + "1 2 3\n", "the file ends after 3 values"},
        {"zero count", zero + "1 2 3\n", "grid counts 0 1 4 are not positive"},
        {"counts overflow", overflowing + "1 2 3\n", "or their product is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is written anew for each row, which lets the messages that quote its name
        // be spelled out in the table.
        spit(path("t.dx"), c.text);
        const auto r = fatal_report([&] {
            rism3d_opendx::Vec3 origin{}, delta{};
            std::array<std::int32_t, 3> counts{};
            safemem::Tracked1<double> v;
            rism3d_opendx::readdx_1d_p(v, path("t.dx"), origin, delta, counts);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
    }
    // A grid larger than the caller's array is refused before any value is placed.
    spit(path("t.dx"), std::string(small_header) + "1 2 3\n4\n");
    // Room for three points along z where the file has four.
    std::vector<double> small(3);
    const auto r = fatal_report([&] {
        rism3d_opendx::Vec3 origin{}, delta{};
        rism3d_opendx::readdx_1d(path("t.dx"), small, {1, 1, 3}, origin, delta);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.text.find("does not fit the array of 1 x 1 x 3"), std::string::npos) << r.text;
    const auto missing = fatal_report([&] {
        rism3d_opendx::Vec3 origin{}, delta{};
        std::array<std::int32_t, 3> counts{};
        rism3d_opendx::readdxheader_file(path("none.dx"), origin, delta, counts);
    });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.text.find("readDXHeader: could not open " + path("none.dx") + ":"),
              std::string::npos);
}

// Parses the four numbers of each XYZV line.
std::vector<std::array<double, 4>> xyzv_rows(const std::string& text) {
    // Also checks the fixed line width. EXPECT is used because ASSERT returns without a value and
    // cannot stand in a function that returns one.
    std::vector<std::array<double, 4>> rows;
    for (const std::string& line : lines_of(text)) {
        EXPECT_EQ(line.size(), 67u) << line;
        std::istringstream in(line);
        std::array<double, 4> r{};
        in >> r[0] >> r[1] >> r[2] >> r[3];
        rows.push_back(r);
    }
    return rows;
}

// Every line must carry the true position of its point, and the lines must follow storage order
// with x fastest.
TEST_F(Rism3dVolumetric, XyzvCoordinatesAreTheGridPoints) {
    struct Case {
        const char* name;
        Rism3d_grid grid;
        Rism3d_solute solute;
        Vec3 corner;
    };
    const Rism3d_grid cell =
        cell_grid({Vec3{4, 0, 0}, Vec3{1, 3, 0}, Vec3{0.5, 0.5, 2}}, {4, 3, 2});
    // Corner is where the first point belongs. The box has edges 1.5, 1.5 and 1.0, of which half
    // is taken off the centre of mass; its translation (7, 7, 7) must have no effect, unlike in
    // the MRC and OpenDX origins.
    const Case cases[] = {
        // Box centred on the centre of mass: c - L/2.
        {"box",
         box_grid({3, 2, 4}, {0.5, 0.75, 0.25}),
         solute_at({1, 2, 3}, {7, 7, 7}),
         {1 - 0.75, 2 - 0.75, 3 - 0.5}},
        // Cell corner a1 holds the centre of mass at fractional (1.1, 0.5, 0.25).
        {"cell",
         cell_grid({Vec3{4, 0, 0}, Vec3{1, 3, 0}, Vec3{0.5, 0.5, 2}}, {4, 3, 2}),
         solute_at({1.1 * 4 + 0.5 * 1 + 0.25 * 0.5, 0.5 * 3 + 0.25 * 0.5, 0.25 * 2}, {0, 0, 0}),
         {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& l = c.grid.localDimsR;
        const std::size_t n = static_cast<std::size_t>(l[0] * l[1] * l[2]);
        const std::vector<double> data = ramp(n, 0.5, 1.0);
        rism3d_xyzv::rism3d_xyzv_write(path("x.xyzv"), data, c.grid, c.solute);
        const auto rows = xyzv_rows(slurp(path("x.xyzv")));
        ASSERT_EQ(rows.size(), n);
        std::size_t p = 0;
        for (int k = 0; k < l[2]; ++k)
            for (int j = 0; j < l[1]; ++j)
                for (int i = 0; i < l[0]; ++i, ++p) {
                    for (int d = 0; d < 3; ++d) {
                        // Steps along the rows of the voxel vectors, so in a skewed cell a step in
                        // j moves x as well as y.
                        const double x = c.corner[d] + i * at(c.grid.voxelVectors, 1, d + 1) +
                                         j * at(c.grid.voxelVectors, 2, d + 1) +
                                         k * at(c.grid.voxelVectors, 3, d + 1);
                        // The text holds a limited number of digits, so the allowance is relative;
                        // the 1 keeps it from shrinking to nothing for coordinates at zero.
                        EXPECT_NEAR(rows[p][d], x, 1e-7 * (1 + std::abs(x))) << p;
                    }
                    // A purely relative allowance is enough here because the data start at 1.
                    EXPECT_NEAR(rows[p][3], data[p], 1e-7 * data[p]);
                }
    }
}

// Puts the three writers through the same failures and rank changes. The order inside the loop
// matters: each part removes what it made, so the next part and the next writer start from a clean
// directory.
TEST_F(Rism3dVolumetric, WriterFailuresAndRanks) {
    const Rism3d_grid g = box_grid({2, 2, 2}, {0.5, 0.5, 0.5});
    const Rism3d_solute s = solute_at({0, 0, 0}, {0, 0, 0});
    const std::vector<double> data = ramp(8);
    struct Case {
        const char* name;
        // Called through a pointer the writers lose their default arguments, so the last three are
        // always spelled out, as {} where a test has nothing to say.
        rism3d_volumetric::Volumetric_writer write;
        const char* open_message;
    };
    const Case cases[] = {
        {"mrc", rism3d_mrc::rism3d_mrc_map_write, "opening "},
        {"dx", rism3d_opendx::rism3d_opendx_write, "opening "},
        {"xyzv", rism3d_xyzv::rism3d_xyzv_write, "could not open "},
    };
    const std::string missing_dir = path("no/such/dir/f");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fatal_report([&] { c.write(missing_dir, data, g, s, {}, {}, {}); });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.text.find(c.open_message + missing_dir), std::string::npos) << r.text;
        EXPECT_NE(r.text.find(missing_dir +
                              ": no temporary file can be made beside it: No such file or "
                              "directory"),
                  std::string::npos)
            << r.text;

        // Seven values for eight points must be refused before the file is created.
        r = fatal_report([&] {
            c.write(path("short"), std::span<const double>(data).first(7), g, s, {}, {}, {});
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.text.find("7 values do not fill a grid of 2 x 2 x 2 points"), std::string::npos)
            << r.text;
        EXPECT_FALSE(std::filesystem::exists(path("short")));

        // A failed write keeps the old file and leaves no temporary; here the full device
        // refuses every byte.
        if (std::filesystem::exists("/dev/full")) {
            // A directory of its own, so that leftovers of this part cannot be mistaken for those
            // of another.
            std::filesystem::create_directory(path("full"));
            spit(path("full/f"), "old map");
            {
                // Redirects the temporary file to the full device for this block only; the scope
                // must end before the later writes, which need ordinary files.
                const kestro::testing::Scoped_temporary_reach full("/dev/full");
                r = fatal_report([&] { c.write(path("full/f"), data, g, s, {}, {}, {}); });
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.text.find("could not write " + path("full/f")), std::string::npos)
                << r.text;
            // The old contents survive because the target is not touched until the new map is
            // complete.
            EXPECT_EQ(slurp(path("full/f")), "old map");
            EXPECT_EQ(kestro::testing::temporaries_of(path("full/f")), std::vector<std::string>{});
            std::filesystem::remove_all(path("full"));
        }

        // Whatever is at "<file>.tmp" (a link planted to another file, a file a killed run
        // left) is neither written nor removed; the map is written all the same.
        for (const bool link : {true, false}) {
            SCOPED_TRACE(link ? "planted link" : "stale file");
            spit(path("victim"), "victim\n");
            // The first pass leaves a link here. It must go before the second, or writing the
            // stale file would go through the link into the victim file.
            std::filesystem::remove(path("m.tmp"));
            if (link)
                std::filesystem::create_symlink(path("victim"), path("m.tmp"));
            else
                spit(path("m.tmp"), "left\n");
            c.write(path("m"), data, g, s, {}, {}, {});
            EXPECT_EQ(slurp(path("victim")), "victim\n");
            if (link)
                EXPECT_EQ(std::filesystem::read_symlink(path("m.tmp")), path("victim"));
            else
                EXPECT_EQ(slurp(path("m.tmp")), "left\n");
            EXPECT_FALSE(slurp(path("m")).empty());
            // m.tmp still exists at this point, so the helper does not count that name among the
            // writer's own temporaries.
            EXPECT_EQ(kestro::testing::temporaries_of(path("m")), std::vector<std::string>{});
            std::filesystem::remove(path("m"));
        }
        std::filesystem::remove(path("m.tmp"));

        // Rank 1 is remembered: nothing is written until rank 0 is given again.
        c.write(path("r1"), data, g, s, 1, 2, 0);
        // Given no rank, the writer uses the 1 from the call before and again writes nothing.
        c.write(path("r1"), data, g, s, {}, {}, {});
        EXPECT_FALSE(std::filesystem::exists(path("r1")));
        // Ends on rank 0 on purpose: the remembered rank outlives the call, and a later call
        // without a rank would otherwise write no file.
        c.write(path("r1"), data, g, s, 0, 2, 0);
        EXPECT_TRUE(std::filesystem::exists(path("r1")));
        EXPECT_EQ(kestro::testing::temporaries_of(path("r1")), std::vector<std::string>{});
        std::filesystem::remove(path("r1"));
    }
}

// Writes sample maps for the independent readers of the Python tests into
// KESTRO_VOLUMETRIC_SAMPLES; skipped when it is not set.
TEST(Rism3dVolumetricSamples, Write) {
    const char* dir = std::getenv("KESTRO_VOLUMETRIC_SAMPLES");
    if (dir == nullptr)
        GTEST_SKIP() << "KESTRO_VOLUMETRIC_SAMPLES not set";
    // Does nothing when the directory is already there, so the samples can be written repeatedly.
    std::filesystem::create_directories(dir);
    const std::string d(dir);
    // value(i, j, k) = i + 10 j + 100 k (0-based), x fastest.
    const Rism3d_grid box = box_grid({3, 4, 5}, {0.5, 0.25, 1.0});
    // The digits of a value spell its indices: 432 is k = 4, j = 3, i = 2, so a reader can tell
    // swapped axes from a single number.
    std::vector<double> v(60);
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i)
                v[static_cast<std::size_t>(i + 3 * j + 12 * k)] = i + 10 * j + 100 * k;
    const Rism3d_solute translated = solute_at({1, 1, 1}, {3, -2, 0.5});
    rism3d_mrc::rism3d_mrc_map_write(d + "/box.mrc", v, box, translated);
    rism3d_opendx::rism3d_opendx_write(d + "/box.dx", v, box, translated);
    // The same values in a periodic cell with spacings 1, 0.5 and 1, so the two pairs of files
    // differ in geometry and not in data.
    const Rism3d_grid cell = cell_grid({Vec3{3, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 5}}, {3, 4, 5});
    // Centre of mass at fractional (1.2, -0.3, 0.0): origin a1 - a2 = (3, -2, 0).
    const Rism3d_solute inside = solute_at({3.6, -0.6, 0.0}, {0, 0, 0});
    rism3d_mrc::rism3d_mrc_map_write(d + "/cell.mrc", v, cell, inside);
    rism3d_opendx::rism3d_opendx_write(d + "/cell.dx", v, cell, inside);
}

} // namespace
