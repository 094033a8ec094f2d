// Vector geometry, angles and periodic distances against closed forms and a brute-force search.
#include "lorimax/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using lorimax::Matrix_3x3;
using lorimax::Vec3;

TEST(Vec3, NormalizeAngleAndSignedAngle) {
    Vec3 v(3, 0, 4);
    EXPECT_EQ(v.Normalize(), 5.0);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    Vec3 zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.Normalize(), 0.0);
    EXPECT_TRUE(zero.IsZero());
    EXPECT_TRUE(Vec3(0.0, -0.0, 0.0).IsZero());
    EXPECT_FALSE(Vec3(NAN, 0, 0).IsZero());

    const Vec3 x(1, 0, 0), y(0, 2, 0), z(0, 0, 1);
    EXPECT_DOUBLE_EQ(x.Angle(y), M_PI / 2);
    EXPECT_DOUBLE_EQ(x.Angle(x * -1.0), M_PI);
    EXPECT_EQ(x.Angle(x), 0.0);
    EXPECT_EQ(x.Angle(zero), 0.0);
    EXPECT_DOUBLE_EQ(x.SignedAngle(y, z), M_PI / 2);
    EXPECT_DOUBLE_EQ(x.SignedAngle(y, z * -1.0), -M_PI / 2);
    EXPECT_DOUBLE_EQ(x.SignedAngle(Vec3(1, -1, 0), z), -M_PI / 4);

    Vec3 self(1, 2, 3);
    const Vec3& same = self;
    self = same;
    EXPECT_EQ(self[2], 3.0);
    EXPECT_EQ(Vec3(1, 2, 3) * Vec3(4, 5, 6), 32.0);
    const Vec3 c = x.Cross(Vec3(0, 1, 0));
    EXPECT_EQ(c[2], 1.0);
}

TEST(Geometry, TorsionAndAngleTable) {
    // Points 1 and 4 at dihedral phi about the z axis through points 2 and 3.
    struct Case {
        const char* name;
        double phi;
    };
    const std::vector<Case> cases = {
        {"trans", M_PI},           {"cis", 0.0},
        {"gauche plus", M_PI / 3}, {"gauche minus", -M_PI / 3},
        {"right angle", M_PI / 2}, {"near minus pi", -M_PI + 1e-9},
    };
    for (const auto& c : cases) {
        const double a1[3] = {1.5, 0, -0.2}, a2[3] = {0, 0, 0}, a3[3] = {0, 0, 1.3};
        const double a4[3] = {0.8 * std::cos(c.phi), 0.8 * std::sin(c.phi), 2.0};
        const double t = lorimax::Torsion(a1, a2, a3, a4);
        EXPECT_NEAR(t, c.phi, 1e-12) << c.name;
        EXPECT_GT(t, -M_PI) << c.name;
        EXPECT_LE(t, M_PI) << c.name;
        // Reversing the chain keeps the dihedral.
        EXPECT_NEAR(lorimax::Torsion(a4, a3, a2, a1), t, 1e-12) << c.name;
    }
    const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
    EXPECT_EQ(lorimax::Torsion(p[0], p[1], p[2], p[3]), 0.0) << "collinear";

    struct AngleCase {
        const char* name;
        double theta;
    };
    const std::vector<AngleCase> angles = {
        {"right angle", M_PI / 2}, {"collinear", M_PI},
        {"folded", 0.0},           {"tetrahedral", std::acos(-1.0 / 3.0)},
        {"small", 1e-8},
    };
    for (const auto& c : angles) {
        const double a1[3] = {2.0, 1, 1}, a2[3] = {0, 1, 1};
        const double a3[3] = {3 * std::cos(c.theta), 1 + 3 * std::sin(c.theta), 1};
        EXPECT_NEAR(lorimax::CalcAngle(a1, a2, a3), c.theta, 1e-14) << c.name;
    }
    const double same[3] = {1, 1, 1};
    EXPECT_EQ(lorimax::CalcAngle(same, same, p[1]), 0.0);
}

namespace {
// Cell rows from lengths and angles (degrees), a along x, b in the xy plane.
Matrix_3x3 cell(double a, double b, double c, double alpha, double beta, double gamma) {
    const double d = M_PI / 180.0;
    const double ca = std::cos(alpha * d), cb = std::cos(beta * d), cg = std::cos(gamma * d);
    const double sg = std::sin(gamma * d);
    const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
    const double e[9] = {a, 0, 0, b * cg, b * sg, 0, cx, cy, std::sqrt(c * c - cx * cx - cy * cy)};
    return Matrix_3x3(e);
}

// Rows of the reciprocal: b x c / V and its cycles.
Matrix_3x3 reciprocal(const Matrix_3x3& u) {
    const Vec3 a = u.Row1(), b = u.Row2(), c = u.Row3();
    const double v = a * b.Cross(c);
    const Vec3 r[3] = {b.Cross(c) * (1 / v), c.Cross(a) * (1 / v), a.Cross(b) * (1 / v)};
    const double e[9] = {r[0][0], r[0][1], r[0][2], r[1][0], r[1][1],
                         r[1][2], r[2][0], r[2][1], r[2][2]};
    return Matrix_3x3(e);
}
} // namespace

TEST(Geometry, NonOrthogonalImageDistanceEqualsBruteForceSearch) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> len(8.0, 20.0), ang(70.0, 110.0), frac(-2.0, 3.0);
    for (int trial = 0; trial < 200; ++trial) {
        const Matrix_3x3 u = cell(len(rng), len(rng), len(rng), ang(rng), ang(rng), ang(rng));
        const Matrix_3x3 r = reciprocal(u);
        // Points anywhere, also several cells away from the origin.
        const Vec3 p1 = u.Row1() * frac(rng) + u.Row2() * frac(rng) + u.Row3() * frac(rng);
        const Vec3 p2 = u.Row1() * frac(rng) + u.Row2() * frac(rng) + u.Row3() * frac(rng);
        double best = std::numeric_limits<double>::infinity();
        for (int i = -8; i <= 8; ++i)
            for (int j = -8; j <= 8; ++j)
                for (int k = -8; k <= 8; ++k)
                    best = std::min(best, lorimax::DIST2_NoImage(
                                              p1, p2 + u.Row1() * i + u.Row2() * j + u.Row3() * k));
        EXPECT_NEAR(lorimax::DIST2_ImageNonOrtho(p1, p2, u, r), best, 1e-9 * best + 1e-12)
            << "trial " << trial;
    }
    // The truncated-octahedron cell.
    const Matrix_3x3 to = cell(10, 10, 10, 109.4712206, 109.4712206, 109.4712206);
    const Vec3 o(0, 0, 0), far = to.Row1() * 0.5 + to.Row2() * 0.5;
    const double d = lorimax::DIST2_ImageNonOrtho(o, far, to, reciprocal(to));
    EXPECT_LE(d, lorimax::DIST2_NoImage(o, far) + 1e-9);
    EXPECT_NEAR(lorimax::DIST2_ImageNonOrtho(o, to.Row3() * 3.0, to, reciprocal(to)), 0.0, 1e-18);
}

// Cells far from reduced form (sharp angles, as a triclinic cell of a long molecule can have):
// the shortest image can lie beyond the 26 neighbours of the nearest cell. Each separation is
// checked against a search over 15 cells each way whose best lies well inside that range.
TEST(Geometry, ShortestImagesInSharpCellsEqualBruteForceSearch) {
    struct Case {
        const char* name;
        double abg[6];
    };
    const std::vector<Case> cells = {
        {"30/34/38, 75/80/15", {30, 34, 38, 75, 80, 15}},
        {"20/60/25, 20/80/85", {20, 60, 25, 20, 80, 85}},
        {"three sharp angles", {25, 25, 25, 18, 20, 22}},
        {"long thin", {12, 70, 15, 88, 16, 95}},
        {"rhombohedral 40", {20, 20, 20, 40, 40, 40}},
        {"cube", {20, 20, 20, 90, 90, 90}},
    };
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> frac(-1.5, 1.5);
    int beyond_neighbours = 0;
    for (const Case& c : cells) {
        const Matrix_3x3 u = cell(c.abg[0], c.abg[1], c.abg[2], c.abg[3], c.abg[4], c.abg[5]);
        const lorimax::Reduced_cell reduced(u);
        ASSERT_TRUE(reduced.HasCell()) << c.name;
        for (int trial = 0; trial < 300; ++trial) {
            const Vec3 d = u.Row1() * frac(rng) + u.Row2() * frac(rng) + u.Row3() * frac(rng);
            double best = std::numeric_limits<double>::infinity();
            int reach = 0;
            for (int i = -15; i <= 15; ++i)
                for (int j = -15; j <= 15; ++j)
                    for (int k = -15; k <= 15; ++k) {
                        const double r2 =
                            (d + u.Row1() * i + u.Row2() * j + u.Row3() * k).Magnitude2();
                        if (r2 < best) {
                            best = r2;
                            reach = std::max({std::abs(i), std::abs(j), std::abs(k)});
                        }
                    }
            ASSERT_LT(reach, 12) << c.name; // the search range held the best
            const Vec3 s = reduced.Shortest(d);
            EXPECT_NEAR(s.Magnitude2(), best, 1e-9 * best) << c.name << ", trial " << trial;
            // The image is d moved by whole cell vectors.
            const Vec3 n = reciprocal(u) * (s - d);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(n[k], std::round(n[k]), 1e-9) << c.name;
            EXPECT_NEAR(lorimax::DIST2_ImageNonOrtho(Vec3(), d, u, reciprocal(u)), best,
                        1e-9 * best)
                << c.name;
            // What the 26 neighbours of the nearest cell give.
            Vec3 f = reciprocal(u) * d;
            for (int k = 0; k < 3; ++k)
                f[k] -= std::round(f[k]);
            const Vec3 r = u.Row1() * f[0] + u.Row2() * f[1] + u.Row3() * f[2];
            double near = std::numeric_limits<double>::infinity();
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    for (int k = -1; k <= 1; ++k)
                        near = std::min(
                            near, (r + u.Row1() * i + u.Row2() * j + u.Row3() * k).Magnitude2());
            beyond_neighbours += near > best * (1 + 1e-9);
        }
    }
    EXPECT_GT(beyond_neighbours, 100); // the table holds the cells where they are not enough
    // No cell: kept as given; a flat cell counts as none.
    EXPECT_EQ(lorimax::Reduced_cell().Shortest(Vec3(40, 0, 0))[0], 40.0);
    EXPECT_FALSE(lorimax::Reduced_cell(Matrix_3x3()).HasCell());
}
