// The geometry of the collective variables: central differences of every value routine against
// its gradient on random geometries, gradients that sum to zero, and the values and gradients at
// the special arrangements (collinear, cis, trans, mirror images, coincident points).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kestro/sampling/nfe_colvar_math.h"
#include "kestro/sampling/tests/gradient_check.h"

namespace {

using namespace kestro;
namespace m = nfe_colvar_math;
using kestro::testing::expect_gradient;
using kestro::testing::expect_translation_invariant;
using m::Vec3;
constexpr double pi = std::numbers::pi;

Vec3 point(const std::vector<double>& x, std::size_t k) {
    return {x[3 * k], x[3 * k + 1], x[3 * k + 2]};
}

std::vector<double> flat(std::initializer_list<Vec3> vs) {
    std::vector<double> x;
    for (const Vec3& v : vs)
        x.insert(x.end(), v.begin(), v.end());
    return x;
}

// Random points, redrawn until no angle among them is within about 8 degrees of 0 or pi and
// the torsion is well off planar.
std::vector<double> random_points(std::mt19937& gen, std::size_t n) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    while (true) {
        std::vector<double> x(3 * n);
        for (double& v : x)
            v = u(gen);
        bool ok = true;
        for (std::size_t k = 0; k + 2 < n; ++k) {
            const double a = m::angle(point(x, k), point(x, k + 1), point(x, k + 2));
            ok = ok && a > 0.15 && a < pi - 0.15 && m::distance(point(x, k), point(x, k + 1)) > 0.3;
        }
        // The torsion gradient's 1e-8 term shifts it by about 0.5e-8 / sin^2 of the torsion.
        if (n >= 4) {
            const double s =
                std::sin(m::torsion(point(x, 0), point(x, 1), point(x, 2), point(x, 3)));
            ok = ok && s * s > 0.1;
        }
        if (ok)
            return x;
    }
}

TEST(NfeColvarMath, GradientsMatchCentralDifferencesAndSumToZero) {
    std::mt19937 gen(20261227);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const std::vector<double> x = random_points(gen, 4);
        {
            Vec3 d1{}, d2{}, d3{};
            m::angle_d(point(x, 0), point(x, 1), point(x, 2), d1, d2, d3);
            const std::vector<double> g = flat({d1, d2, d3});
            expect_gradient(
                [](const std::vector<double>& y) {
                    return m::angle(point(y, 0), point(y, 1), point(y, 2));
                },
                {x.begin(), x.begin() + 9}, g);
            expect_translation_invariant(g);
        }
        {
            Vec3 d1{}, d2{}, d3{}, d4{};
            m::torsion_d(point(x, 0), point(x, 1), point(x, 2), point(x, 3), d1, d2, d3, d4);
            const std::vector<double> g = flat({d1, d2, d3, d4});
            expect_gradient(
                [](const std::vector<double>& y) {
                    return m::torsion(point(y, 0), point(y, 1), point(y, 2), point(y, 3));
                },
                x, g);
            expect_translation_invariant(g);
        }
        {
            Vec3 d1{}, d2{};
            m::distance_d(point(x, 0), point(x, 3), d1, d2);
            const std::vector<double> g = flat({d1, d2});
            std::vector<double> y = flat({point(x, 0), point(x, 3)});
            expect_gradient(
                [](const std::vector<double>& z) { return m::distance(point(z, 0), point(z, 1)); },
                y, g);
            expect_translation_invariant(g);
        }
        {
            // The cosine of two free vectors.
            Vec3 du{}, dv{};
            m::cosine_d(point(x, 0), point(x, 1), du, dv);
            expect_gradient(
                [](const std::vector<double>& z) { return m::cosine(point(z, 0), point(z, 1)); },
                {x.begin(), x.begin() + 6}, flat({du, dv}));
        }
    }
}

TEST(NfeColvarMath, SpecialArrangements) {
    const Vec3 o{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    const Vec3 mx{-1, 0, 0}, two_x{2, 0, 0};
    struct Case {
        const char* name;
        double value, expected;
    };
    const Case cases[] = {
        {"straight angle", m::angle(mx, o, ex), pi},
        {"folded angle (r1 = r3)", m::angle(ex, o, ex), 0},
        {"right angle", m::angle(ex, o, ey), pi / 2},
        {"cis torsion", m::torsion(ey, o, ex, Vec3{1, 1, 0}), 0},
        {"trans torsion", m::torsion(ey, o, ex, Vec3{1, -1, 0}), pi},
        {"+90 torsion", m::torsion(ey, o, ex, Vec3{1, 0, 1}), pi / 2},
        {"mirror -90 torsion", m::torsion(ey, o, ex, Vec3{1, 0, -1}), -pi / 2},
        {"distance", m::distance(o, Vec3{3, 4, 0}), 5},
        {"cross", m::dot3(m::cross3(ex, ey), ez), 1},
        {"norm", m::norm3(Vec3{2, 3, 6}), 7},
        {"clamped cosine", m::cosine(two_x, ex), 1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value, c.expected, 1.0e-14) << c.name;

    // Collinear angle and coincident points: zero gradients, never non-finite ones.
    Vec3 d1{}, d2{}, d3{}, d4{};
    m::angle_d(mx, o, ex, d1, d2, d3);
    for (const Vec3& d : {d1, d2, d3})
        EXPECT_EQ(d, (Vec3{0, 0, 0}));
    m::distance_d(ex, ex, d1, d2);
    EXPECT_EQ(d1, (Vec3{0, 0, 0}));
    EXPECT_EQ(d2, (Vec3{0, 0, 0}));
    // Planar trans torsion: the regularised factor keeps the gradient finite.
    m::torsion_d(ey, o, ex, Vec3{1, -1, 0}, d1, d2, d3, d4);
    for (const Vec3& d : {d1, d2, d3, d4})
        for (const double v : d)
            EXPECT_TRUE(std::isfinite(v));
}

} // namespace
