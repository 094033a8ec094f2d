/*
 * Checks the sizes, wave vectors and table of distinct wave lengths that a Rism3d_grid holds once
 * its point counts and spacings are set. Many tests get their grid from box, which prepares a grid
 * and then sizes it through the FFT module; the triclinic test gives the cell's edges and angles
 * between those two steps. Wave vectors are turned back into integer indices, so the storage order
 * can be compared with exact numbers. Points, lengths and vector components are counted from 1.
 */
#include "rism/rism3d_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_fft.h"
#include "rism/tests/error_capture.h"

namespace gr = kestro::rism3d_grid_c;
using gr::Rism3d_grid;
using kestro::testing::fatal_report;

namespace {

constexpr double two_pi = 6.283185307179586;

// No cell is given here, so the box follows from counts times spacing with right angles: {4, 4, 4}
// at 0.5 has edges of 2 and a volume of 8.
Rism3d_grid box(std::array<std::int32_t, 3> n, std::array<double, 3> spacing) {
    Rism3d_grid g;
    gr::rism3d_grid_new(g);
    kestro::rism3d_fft_c::rism3d_fft_setgrid(g, n, spacing);
    return g;
}

// Integer wave indices of point p, recovered from its wave vector in an orthorhombic box.
std::array<long, 3> indices(const Rism3d_grid& g, std::int64_t p) {
    // An edge L gives the component 2 pi m / L, so multiplying by L / (2 pi) returns m up to
    // rounding, which lround removes. In a slanted cell the components mix the indices and this
    // would not work.
    std::array<long, 3> m{};
    for (int j = 0; j < 3; ++j)
        m[j] = std::lround(g.gv(j + 1, p) * g.boxLength[j] / two_pi);
    return m;
}

// Only mx from 0 to nx / 2 is stored, hence (4 / 2 + 1) * 4 * 4 = 48 wave vectors;
// totalLocalPointsK is twice that, 96.
TEST(Rism3dGrid, FourCubedBoxLaysOutItsFortyEightWaveVectors) {
    const Rism3d_grid g = box({4, 4, 4}, {0.5, 0.5, 0.5});
    ASSERT_EQ(gr::nk(g), 48);
    EXPECT_EQ(g.totalLocalPointsK, 6 * 4 * 4);
    EXPECT_EQ(g.totalGlobalPointsR, 64);
    EXPECT_DOUBLE_EQ(g.boxVolume, 8.0);
    EXPECT_DOUBLE_EQ(g.voxelVolume, 0.125);
    EXPECT_DOUBLE_EQ(g.inscribedSphereRadius, 1.0);
    EXPECT_EQ(g.gv(1, 1), 0.0);
    EXPECT_EQ(g.indga(1), 1);
    EXPECT_EQ(g.ga(1), 0.0);
    // Every (mx >= 0, my, mz) appears once: mx = 0, 1 in the first 32 points, mx = 2 after.
    std::set<std::array<long, 3>> seen;
    for (std::int64_t p = 1; p <= 48; ++p) {
        const auto m = indices(g, p);
        EXPECT_EQ(m[0] == 2, p >= 33) << "point " << p;
        EXPECT_TRUE(seen.insert(m).second) << "point " << p;
        // The edge is 2, so 2 pi / L is pi, written two_pi / 2. Indices (1, -1, 2) give 6 pi
        // squared.
        EXPECT_NEAR(g.g2(p),
                    (m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) * (two_pi / 2) * (two_pi / 2), 1e-12);
    }
    // Point p = 1 + x + 2 (y + 4 z) for x < 2 and 33 + y + 4 z on the plane.
    EXPECT_EQ(indices(g, 1 + 1 + 2 * (3 + 4 * 2)), (std::array<long, 3>{1, -1, 2}));
    // This is point 47: y = 2 is the half-way index and stays positive, while z = 3 wraps to 3 - 4
    // = -1.
    EXPECT_EQ(indices(g, 33 + 2 + 4 * 3), (std::array<long, 3>{2, 2, -1}));
}

TEST(Rism3dGrid, WaveIndicesRunUpToHalfThenNegative) {
    const std::array<std::int32_t, 6> expected{0, 1, 2, 3, -2, -1};
    for (std::int32_t m = 0; m < 6; ++m)
        EXPECT_EQ(gr::wave_index(m, 6), expected[m]) << "position " << m;
    // With nx = 2 the block before the plane is one point wide in x, so the points of z = 0 are
    // simply 1 + y.
    const Rism3d_grid g = box({2, 6, 2}, {1.0, 1.0, 1.0});
    for (std::int32_t y = 0; y < 6; ++y)
        EXPECT_EQ(indices(g, 1 + y)[1], expected[y]) << "y " << y;
}

// One entry per distinct squared length (compared exactly), ascending, and indga points each
// point to its own length.
void expect_consistent_lengths(const Rism3d_grid& g) {
    // The indexing below relies on this size. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_EQ(g.ga.size(), g.waveNumberCount);
    std::vector<double> distinct(g.g2.flat().begin(), g.g2.flat().end());
    std::ranges::sort(distinct);
    // unique drops only equal neighbours, hence the sort before it.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(g.waveNumberCount, static_cast<std::int64_t>(distinct.size()));
    // Not strictly less: two squared lengths that are neighbouring doubles can have the same
    // rounded square root.
    for (std::int64_t i = 2; i <= g.waveNumberCount; ++i)
        EXPECT_LE(g.ga(i - 1), g.ga(i));
    for (std::int64_t p = 1; p <= gr::nk(g); ++p) {
        ASSERT_EQ(g.ga(g.indga(p)), std::sqrt(g.g2(p))) << "point " << p;
        // lower_bound counts from 0 and indga from 1, hence the + 1.
        ASSERT_EQ(std::ranges::lower_bound(distinct, g.g2(p)) - distinct.begin() + 1, g.indga(p))
            << "point " << p;
    }
}

TEST(Rism3dGrid, EqualLengthsShareOneEntryOnlyInACube) {
    // (1, 2, 0) and (2, 1, 0) in units of 2 pi / L.
    const auto pair_shares = [](const Rism3d_grid& g) {
        std::map<std::array<long, 3>, std::int64_t> at;
        for (std::int64_t p = 1; p <= gr::nk(g); ++p)
            at[indices(g, p)] = g.indga(p);
        // at throws for a missing triple, where [] would add zeros that compare equal.
        return at.at({1, 2, 0}) == at.at({2, 1, 0});
    };
    const Rism3d_grid cube = box({8, 8, 8}, {0.5, 0.5, 0.5});
    // The edges are 4, 4.8 and 4, so the squares are 1/16 + 4/23.04 = 0.236 and 4/16 + 1/23.04 =
    // 0.293; in the cube both are 5/16.
    const Rism3d_grid oblong = box({8, 8, 8}, {0.5, 0.6, 0.5});
    EXPECT_TRUE(pair_shares(cube));
    EXPECT_FALSE(pair_shares(oblong));
    expect_consistent_lengths(cube);
    expect_consistent_lengths(oblong);
    EXPECT_LT(cube.waveNumberCount, oblong.waveNumberCount);
}

TEST(Rism3dGrid, LengthTableGrowsByAThirdAndEndsAtItsCount) {
    std::int64_t size = 1;
    std::vector<std::int64_t> sizes{size};
    for (std::int64_t count = 1; count <= 10; ++count) {
        const std::int64_t grown = gr::grown_size(size, count);
        if (grown != size)
            sizes.push_back(grown);
        size = grown;
    }
    // Growth leaves spare slots, 13 for a count of 10, so the finished table of the grid below has
    // to be cut back to its count.
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{1, 2, 4, 6, 9, 13}));
    const Rism3d_grid g = box({6, 4, 10}, {0.4, 0.5, 0.3});
    EXPECT_EQ(g.ga.size(), g.waveNumberCount);
    expect_consistent_lengths(g);
}

TEST(Rism3dGrid, RightAnglesGiveTheIdentityExactly) {
    Rism3d_grid g;
    // The comparison is exact, so a cosine of 90 degrees taken in radians, about 6e-17 instead of
    // 0, would fail it.
    gr::rism3d_grid_setunitcelldimensions(g, {10, 12, 14, 90, 90, 90}, true);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(gr::at(g.unitCellUnitVectors, i, j), i == j ? 1.0 : 0.0) << i << j;
}

TEST(Rism3dGrid, TriclinicCellHasDualReciprocalVectorsAndItsVolume) {
    const double a = 20.0, b = 22.0, c = 25.0;
    const double al = 70.0, be = 80.0, ga = 110.0;
    Rism3d_grid g;
    gr::rism3d_grid_new(g);
    gr::rism3d_grid_setunitcelldimensions(g, {a, b, c, al, be, ga}, true);
    // Counts times spacing match the cell's edges: 40 * 0.5 = 20, 44 * 0.5 = 22 and 50 * 0.5 = 25.
    kestro::rism3d_fft_c::rism3d_fft_setgrid(g, {40, 44, 50}, {0.5, 0.5, 0.5});
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(std::hypot(gr::at(g.unitCellVectors, i, 1), gr::at(g.unitCellVectors, i, 2),
                               gr::at(g.unitCellVectors, i, 3)),
                    (std::array{a, b, c}[i - 1]), 1e-12);
        for (int j = 1; j <= 3; ++j) {
            double d = 0.0;
            for (int k = 1; k <= 3; ++k)
                d += gr::at(g.reciprocalVectors, i, k) * gr::at(g.unitCellVectors, j, k);
            // The reciprocal vectors carry no factor 2 pi; it appears only in the wave vectors, as
            // the phase check below shows.
            EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14) << i << j;
        }
    }
    const double deg = M_PI / 180.0;
    const double ca = std::cos(al * deg), cb = std::cos(be * deg), cg = std::cos(ga * deg);
    const double volume = a * b * c * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    EXPECT_NEAR(g.boxVolume, volume, 1e-10 * volume);
    EXPECT_NEAR(g.voxelVolume * g.totalGlobalPointsR, volume, 1e-9 * volume);
    // A wave vector of indices m has the phase 2 pi m_i on cell vector i.
    const std::int64_t p = 1 + 3 + 20 * (2 + 44 * 1); // mx 3, my 2, mz 1
    for (int i = 1; i <= 3; ++i) {
        double phase = 0.0;
        for (int k = 1; k <= 3; ++k)
            phase += g.gv(k, p) * gr::at(g.unitCellVectors, i, k);
        const std::array<int, 3> m{3, 2, 1};
        EXPECT_NEAR(phase, two_pi * m[i - 1], 1e-11) << "cell vector " << i;
    }
    expect_consistent_lengths(g);
}

TEST(Rism3dGrid, VectorPropertiesPrintMagnitudesAndAngles) {
    Rism3d_grid g;
    gr::rism3d_grid_setunitcelldimensions(g, {3.0, 4.0, 5.0, 90.0, 90.0, 60.0}, true);
    kestro::testing::Unit_capture out(6);
    gr::printunitcellvectorproperties(g.unitCellVectors, "cell");
    std::istringstream lines(out.text());
    std::vector<std::string> text;
    for (std::string line; std::getline(lines, line);)
        text.push_back(line);
    ASSERT_EQ(text.size(), 11u) << out.text();
    EXPECT_NE(text[0].find("cell vectors: "), std::string::npos);
    EXPECT_NE(text[3].find("cell vector magnitudes: "), std::string::npos);
    EXPECT_NE(text[7].find("cell vector angles: "), std::string::npos);
    const double magnitudes[] = {3.0, 4.0, 5.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(std::stod(text[4 + i]), magnitudes[i], 1e-14) << text[4 + i];
    // The 60 degrees given last lie between vectors 1 and 2, so they are printed first.
    const double angles[] = {60.0, 90.0, 90.0}; // (1, 2), (1, 3), (2, 3)
    for (int k = 0; k < 3; ++k) {
        std::istringstream row(text[8 + k]);
        int i = 0, j = 0;
        double angle = 0.0;
        row >> i >> j >> angle;
        EXPECT_NEAR(angle, angles[k], 1e-12) << text[8 + k];
    }
}

TEST(Rism3dGrid, InscribedSphereIsHalfTheShortestEdge) {
    // The edges are 5, 3 and 4, and half of 3 is 1.5.
    const Rism3d_grid g = box({10, 6, 8}, {0.5, 0.5, 0.5});
    EXPECT_DOUBLE_EQ(g.inscribedSphereRadius, 1.5);
}

TEST(Rism3dGrid, EmptyGridHasNoLengths) {
    // Zero counts are accepted and give no wave vectors, so not even length 0 gets an entry.
    const Rism3d_grid g = box({0, 0, 0}, {0.5, 0.5, 0.5});
    EXPECT_EQ(g.waveNumberCount, 0);
    EXPECT_EQ(g.ga.size(), 0);
}

TEST(Rism3dGrid, ResizeAfterDestroyRebuildsTheTables) {
    Rism3d_grid g = box({4, 4, 4}, {0.5, 0.5, 0.5});
    gr::rism3d_grid_destroy(g);
    EXPECT_FALSE(g.gv.associated());
    EXPECT_FALSE(g.ga.associated());
    // A destroyed grid can be sized again without another rism3d_grid_new.
    kestro::rism3d_fft_c::rism3d_fft_setgrid(g, {6, 4, 2}, {0.5, 0.5, 0.5});
    EXPECT_EQ(gr::nk(g), 4 * 4 * 2);
    expect_consistent_lengths(g);
}

TEST(Rism3dGrid, OddOrNegativeCountsAreRefused) {
    // The second case has an even x count, so it gets past the parity rule and fails on its y
    // count, which the message numbers 2.
    const struct {
        std::array<std::int32_t, 3> n;
        const char* says;
    } cases[] = {
        {{7, 4, 4}, "the x point count must be even, not 7"},
        {{4, -2, 4}, "real-space point count 2 is negative: -2"},
    };
    for (const auto& c : cases) {
        Rism3d_grid g;
        const auto r = fatal_report([&] {
            kestro::rism3d_fft_c::rism3d_fft_setgrid(g, c.n, {0.5, 0.5, 0.5});
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        // The refusal comes before the wave vector table is made.
        EXPECT_FALSE(g.gv.associated());
    }
}

} // namespace
