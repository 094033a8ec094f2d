// The surface's point tests on every vector target the processor has, against the scalar
// reference: the same exposed points for random neighbours (points on a sphere's edge included),
// and the same areas bit for bit; against the closed form of two overlapping spheres.
#include "sasa.h"

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace lorimax;

namespace {
struct Sasa_targets : ::testing::Test {
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

struct Cloud {
    std::vector<double> x, y, z, r2;
    sasa::Neighbours view() const { return {x.data(), y.data(), z.data(), r2.data(), x.size()}; }
};
} // namespace

TEST_F(Sasa_targets, EveryTargetCountsTheScalarPoints) {
    const std::vector<double> p = sasa::sphere_points(300);
    std::vector<double> ux, uy, uz;
    for (std::size_t k = 0; k < p.size(); k += 3) {
        ux.push_back(p[k]);
        uy.push_back(p[k + 1]);
        uz.push_back(p[k + 2]);
    }
    const double r = 3.1;
    std::mt19937_64 rng(266);
    std::uniform_real_distribution<double> at(-5.0, 5.0), radius(0.5, 3.5);
    std::vector<Cloud> clouds;
    for (std::size_t m : {0u, 1u, 3u, 8u, 13u, 40u}) {
        Cloud c;
        for (std::size_t k = 0; k < m; ++k) {
            c.x.push_back(at(rng));
            c.y.push_back(at(rng));
            c.z.push_back(at(rng));
            c.r2.push_back(std::pow(radius(rng), 2));
        }
        // A neighbour whose sphere passes exactly through a point: that point stays exposed.
        if (m == 3) {
            c.x[0] = 0.0;
            c.y[0] = 0.0;
            c.z[0] = 0.0;
            const double dx = r * ux[7], dy = r * uy[7], dz = r * uz[7];
            c.r2[0] = dx * dx + dy * dy + dz * dz;
        }
        while (c.x.size() % sasa::pad_lanes != 0) {
            c.x.push_back(0.0);
            c.y.push_back(0.0);
            c.z.push_back(0.0);
            c.r2.push_back(-1.0);
        }
        clouds.push_back(c);
    }
    std::vector<std::size_t> want;
    for (const Cloud& c : clouds)
        want.push_back(
            sasa::exposed_points_scalar(ux.data(), uy.data(), uz.data(), ux.size(), r, c.view()));
    EXPECT_EQ(want[0], ux.size());
    EXPECT_LT(want[5], want[1]);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(sasa::vector_target());
        for (std::size_t c = 0; c < clouds.size(); ++c)
            EXPECT_EQ(sasa::exposed_points(ux.data(), uy.data(), uz.data(), ux.size(), r,
                                           clouds[c].view()),
                      want[c])
                << "cloud " << c;
    }
}

// Two spheres of radii a and b, centres d apart: each loses the cap inside the other, of height
// h = a - (d^2 + a^2 - b^2) / (2 d), area 2 pi a h. Every target gives the same areas, within the
// points' sampling of the closed form.
TEST_F(Sasa_targets, OverlappingSpheresLoseTheirCapsOnEveryTarget) {
    const double a = 2.9, b = 3.3, d = 4.0;
    const std::vector<double> xyz = {0.0, 0.0, 0.0, d * 0.6, d * 0.8, 0.0, 40.0, 0.0, 0.0};
    const std::vector<double> radii = {a, b, 1.5};
    const std::vector<double> points = sasa::sphere_points(4000);
    const auto cap = [&](double r, double s) {
        return 2.0 * std::numbers::pi * r * (r - (d * d + r * r - s * s) / (2.0 * d));
    };
    const double want[3] = {4.0 * std::numbers::pi * a * a - cap(a, b),
                            4.0 * std::numbers::pi * b * b - cap(b, a),
                            4.0 * std::numbers::pi * 1.5 * 1.5};
    std::vector<double> first;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(sasa::vector_target());
        sasa::Work work;
        std::vector<double> area(3, -1.0);
        sasa::areas(xyz, radii, points, Box(), work, area);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(area[static_cast<std::size_t>(k)], want[k], 2e-3 * want[k]) << k;
        if (first.empty())
            first = area;
        EXPECT_EQ(area, first);
    }
}
