// The curvature the gradient adds along straight Cartesian lines, checked on an energy that is
// a function of water's internal coordinates alone: with it taken out, the Cartesian Hessian
// (by differences of the closed-form energy) is B^T H_q B, and it has no curvature along the
// rigid motions at a geometry far from the minimum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_internal_curvature.h"

namespace zarku {
namespace {

using Vec = std::vector<double>;

// Stretches O-H1, O-H2 and the bend H1-O-H2 (radians) of O H H at x (bohr).
std::array<double, 3> internals(const Vec& x) {
    std::array<double, 3> d1{}, d2{};
    for (int k = 0; k < 3; ++k) {
        d1[static_cast<std::size_t>(k)] =
            x[static_cast<std::size_t>(3 + k)] - x[static_cast<std::size_t>(k)];
        d2[static_cast<std::size_t>(k)] =
            x[static_cast<std::size_t>(6 + k)] - x[static_cast<std::size_t>(k)];
    }
    const double r1 = std::hypot(d1[0], d1[1], d1[2]), r2 = std::hypot(d2[0], d2[1], d2[2]);
    const double c = (d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]) / (r1 * r2);
    return {r1, r2, std::acos(c)};
}

constexpr std::array<double, 3> force_constant = {0.5, 0.45, 0.16};
constexpr std::array<double, 3> rest = {1.81, 1.81, 1.82};

double energy(const Vec& x) {
    const auto q = internals(x);
    double e = 0.0;
    for (std::size_t k = 0; k < 3; ++k)
        e += 0.5 * force_constant[k] * (q[k] - rest[k]) * (q[k] - rest[k]);
    return e;
}

TEST(InternalCurvature, TakenOutItLeavesTheHessianOfTheInternalCoordinates) {
    testing::reset_optimiser();
    // Stretched, compressed and opened well away from the rest values: a large gradient.
    const Vec x = {0.0, 0.0, 0.12, 1.62, 0.0, -1.31, -1.47, 0.05, -1.02};
    const std::vector<std::int32_t> znum = {8, 1, 1};
    const std::size_t n = 9;
    const double h = 1e-4;
    Vec g(n), hx(n * n), b(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        Vec p = x, m = x;
        p[i] += h;
        m[i] -= h;
        g[i] = (energy(p) - energy(m)) / (2.0 * h);
        const auto qp = internals(p), qm = internals(m);
        for (std::size_t k = 0; k < 3; ++k)
            b[k + 3 * i] = (qp[k] - qm[k]) / (2.0 * h);
        for (std::size_t j = 0; j < n; ++j) {
            Vec pp = p, pm = p, mp = m, mm = m;
            pp[j] += h;
            pm[j] -= h;
            mp[j] += h;
            mm[j] -= h;
            hx[i + j * n] = (energy(pp) - energy(pm) - energy(mp) + energy(mm)) / (4.0 * h * h);
        }
    }
    const Vec k = vnt_internal_gradient_curvature(x, znum, g);
    ASSERT_EQ(k.size(), n * n);
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double want = 0.0;
            for (std::size_t q = 0; q < 3; ++q)
                want += b[q + 3 * i] * force_constant[q] * b[q + 3 * j];
            EXPECT_NEAR(hx[i + j * n] - k[i + j * n], want, 2e-5) << i << "," << j;
            largest = std::max(largest, std::abs(k[i + j * n]));
        }
    EXPECT_GT(largest, 0.01); // the geometry is far enough out for the test to see K
    // No curvature or coupling along the rigid motions once K is out.
    for (const Vec& r : rigid_motions(x, Vec(3, 1.0))) {
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                s += (hx[i + j * n] - k[i + j * n]) * r[j];
            EXPECT_NEAR(s, 0.0, 2e-5) << i;
        }
    }
}

TEST(InternalCurvature, NoneForAStraightMolecule) {
    testing::reset_optimiser();
    const Vec x = {0.0, 0.0, 0.0, 0.0, 0.0, 2.2, 0.0, 0.0, -2.2}; // CO2 on z
    const Vec g = {0.0, 0.0, 0.0, 0.0, 0.0, 0.01, 0.0, 0.0, -0.01};
    EXPECT_TRUE(vnt_internal_gradient_curvature(x, std::vector<std::int32_t>{6, 8, 8}, g).empty());
}

} // namespace
} // namespace zarku
