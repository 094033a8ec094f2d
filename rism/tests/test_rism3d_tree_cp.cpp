/*
 * Checks a treecode that puts the potential of point charges on a regular grid, and the matching
 * forces, against plain sums over every charge and grid point. The helpers build a cubic grid and
 * seeded random charges, evaluate each kernel from its closed form and reduce two arrays to one
 * relative error. A fixture computes the costly exact potentials once and shares them between its
 * tests, indexed in the order of the kernel table. Further tests cover a charge lying on a grid
 * point, the smallest inputs, the Taylor coefficients by themselves and the forces.
 */
#include "rism/rism3d_tree_cp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tc = kestro::treecode_procedures;

namespace {

constexpr double sqrt_pi = 1.7724538509055159;

// The three kernels as the grid receives them, written out from their closed forms: minus the
// charge times the kernel (and the screening scale for the total correlation).
struct Kernel_case {
    // Shown in the failure trace, since the tests loop over the kernels.
    const char* name;
    tc::Kernel_params kp;
};

const Kernel_case kernels[] = {
    {"total correlation", {tc::tcf, 0.3, 1.0, 78.4}},
    {"direct correlation", {tc::dcf, 0.0, 1.0, 1.0}},
    {"coulomb", {tc::coulomb, 0.0, 1.0, 1.0}},
};

// Kernel at distance r, with the limit for r -> 0 where it is finite. The Coulomb branch has no
// such limit and gives infinity at r = 0. The default branch is the total correlation: its
// numerator is erfc(c) - erfc(c) = 0 at r = 0, so the quotient there becomes the derivative of the
// numerator.
double kernel_value(const tc::Kernel_params& kp, double r) {
    const double eta = kp.smear, kappa = kp.kappa, c = 0.5 * kappa * eta;
    switch (kp.kernel) {
    case tc::coulomb:
        return 1.0 / r;
    case tc::dcf:
        return r > 0.0 ? std::erf(r / eta) / r : 2.0 / (sqrt_pi * eta);
    default: {
        const double scale = std::exp(c * c) / (2.0 * kp.dielectric);
        if (r > 0.0)
            return scale *
                   (std::exp(-kappa * r) * std::erfc(c - r / eta) -
                    std::exp(kappa * r) * std::erfc(r / eta + c)) /
                   r;
        // d/dr of the numerator at 0.
        return scale * 2.0 * (2.0 / (sqrt_pi * eta) * std::exp(-c * c) - kappa * std::erfc(c));
    }
    }
}

// Coordinates are packed as x, y, z triples, so charge j has its position at r[3 * j] to r[3 * j +
// 2] and its strength at q[j].
struct Charges {
    std::vector<double> r, q;
};

// Draws three coordinates and then a charge in [-1, 1) from one generator, so a seed fixes the
// whole set. Each coordinate is scaled into its own pair of bounds, which keeps the charges inside
// the grid.
Charges random_charges(int n, const tc::Grid_block& g, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Charges c;
    for (int j = 0; j < n; ++j) {
        for (int a = 0; a < 3; ++a)
            c.r.push_back(g.bounds[2 * a] + unit(rng) * (g.bounds[2 * a + 1] - g.bounds[2 * a]));
        c.q.push_back(unit(rng) * 2.0 - 1.0);
    }
    return c;
}

// Reference potential: for each grid point, minus the sum of charge times kernel over all charges.
// The bounds are the positions of the first and last points, so the spacing divides by n - 1 and
// each dimension needs at least two points.
std::vector<double> brute_force(const Charges& c, const tc::Grid_block& g,
                                const tc::Kernel_params& kp) {
    const auto n = g.dims;
    std::vector<double> v(static_cast<std::size_t>(n[0]) * n[1] * n[2], 0.0);
    const double dx = (g.bounds[1] - g.bounds[0]) / (n[0] - 1),
                 dy = (g.bounds[3] - g.bounds[2]) / (n[1] - 1),
                 dz = (g.bounds[5] - g.bounds[4]) / (n[2] - 1);
    // p runs with x fastest, so point (i, j, k) lands at i + nx * (j + ny * k), the layout the
    // treecode output is compared in.
    std::size_t p = 0;
    for (int k = 0; k < n[2]; ++k)
        for (int j = 0; j < n[1]; ++j)
            for (int i = 0; i < n[0]; ++i, ++p)
                for (std::size_t a = 0; a < c.q.size(); ++a) {
                    const double x = g.bounds[0] + i * dx - c.r[3 * a],
                                 y = g.bounds[2] + j * dy - c.r[3 * a + 1],
                                 z = g.bounds[4] + k * dz - c.r[3 * a + 2];
                    v[p] -= c.q[a] * kernel_value(kp, std::sqrt(x * x + y * y + z * z));
                }
    return v;
}

// Largest difference over the largest reference value, not a point-by-point ratio: charges of both
// signs make the potential pass near zero, where a ratio would blow up. b is the reference and
// must hold a nonzero value.
double relative_error(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
        scale = std::max(scale, std::abs(b[i]));
    }
    return worst / scale;
}

tc::Grid_block cube(int n, double h) {
    tc::Grid_block g;
    g.dims = {n, n, n};
    // n points span n - 1 steps: 48 points at 0.5 reach from 0 to 23.5.
    g.bounds = {0.0, (n - 1) * h, 0.0, (n - 1) * h, 0.0, (n - 1) * h};
    return g;
}

std::vector<double> run(const Charges& c, const tc::Grid_block& g, const tc::Tree_settings& s,
                        const tc::Kernel_params& kp) {
    // The array starts at 7 and not at 0, so a test can tell a result that was written from one
    // left alone.
    std::vector<double> v(static_cast<std::size_t>(g.dims[0]) * g.dims[1] * g.dims[2], 7.0);
    tc::treecode(c.r, c.q, g, v, s, kp);
    return v;
}

// 48^3 points at 0.5 A, 30 random charges inside, against the sum over every pair.
class TreecodeAgainstDirectSum : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        grid_ = cube(48, 0.5);
        charges_ = random_charges(30, grid_, 11);
        // The results are appended in table order, so exact_[k] belongs to kernels[k]; the tests
        // rely on that shared index.
        for (const Kernel_case& k : kernels)
            exact_.push_back(brute_force(charges_, grid_, k.kp));
    }
    static tc::Grid_block grid_;
    static Charges charges_;
    static std::vector<std::vector<double>> exact_;
};
tc::Grid_block TreecodeAgainstDirectSum::grid_;
Charges TreecodeAgainstDirectSum::charges_;
std::vector<std::vector<double>> TreecodeAgainstDirectSum::exact_;

TEST_F(TreecodeAgainstDirectSum, ThetaZeroIsTheDirectSum) {
    for (std::size_t k = 0; k < std::size(kernels); ++k) {
        SCOPED_TRACE(kernels[k].name);
        // With theta 0 no node may be replaced by its expansion, so only rounding from a different
        // order of summation is left. The settings are order, theta and leaf size.
        EXPECT_LT(relative_error(run(charges_, grid_, {4, 0.0, 64}, kernels[k].kp), exact_[k]),
                  1e-13);
    }
}

TEST_F(TreecodeAgainstDirectSum, ErrorsFallWithTheOrderAndMeetTheDefaults) {
    for (std::size_t k = 0; k < std::size(kernels); ++k) {
        SCOPED_TRACE(kernels[k].name);
        // Each order must beat the one before it; the first only has to do better than an error as
        // large as the potential itself.
        double previous = 1.0;
        for (int p = 0; p <= 6; ++p) {
            const double e =
                relative_error(run(charges_, grid_, {p, 0.5, 64}, kernels[k].kp), exact_[k]);
            SCOPED_TRACE("order " + std::to_string(p));
            EXPECT_GT(e, 0.0); // some nodes were expanded
            EXPECT_LT(e, previous);
            previous = e;
        }
        // The expansion misses by about theta^(p + 1) of a node's far field: some 1e-5 of the
        // largest value at the defaults (theta 0.1, p 2), below 1e-6 from p = 4.
        EXPECT_LT(
            relative_error(run(charges_, grid_, tc::Tree_settings{}, kernels[k].kp), exact_[k]),
            1e-4);
        EXPECT_LT(relative_error(run(charges_, grid_, {4, 0.1, 500}, kernels[k].kp), exact_[k]),
                  1e-6);
    }
}

// Puts a charge exactly on a grid point, where the distance is zero. The smeared kernels have to
// give their finite limit there and the Coulomb kernel an infinity, with no NaN anywhere on the
// grid.
TEST(Treecode, ChargeOnAGridPointTakesTheLimits) {
    const tc::Grid_block g = cube(20, 0.5);
    Charges c;
    c.r = {4.5, 4.0, 3.0, 1.3, 7.7, 2.2}; // the first on point (9, 8, 6)
    c.q = {0.8, -0.4};
    // Position (4.5, 4.0, 3.0) over the spacing 0.5 is point (9, 8, 6), stored at 9 + 20 * (8 +
    // 120) = 2569.
    const std::size_t on = 9 + 20 * (8 + 20 * 6);
    for (const Kernel_case& k : kernels) {
        SCOPED_TRACE(k.name);
        const std::vector<double> exact = brute_force(c, g, k.kp);
        const std::vector<double> v = run(c, g, {2, 0.5, 8}, k.kp);
        for (double x : v)
            ASSERT_FALSE(std::isnan(x));
        if (k.kp.kernel == tc::coulomb) {
            // The charge 0.8 is positive and enters with a minus sign, hence minus infinity; the
            // finite part of the other charge cannot change it. A difference of two infinities
            // would be NaN, so the near comparison is skipped.
            EXPECT_EQ(v[on], -INFINITY);
            continue;
        }
        EXPECT_NEAR(v[on], exact[on], 1e-12 * std::abs(exact[on]));
        // The limit is where the kernel goes at small r.
        const double r = 1e-6;
        // Both finite kernels are even in r, so moving to 1e-6 changes them by about r^2 = 1e-12.
        // Subtracting the nearly equal erfc terms costs more, some 1e-16 / 1e-6 = 1e-10, which
        // sets the allowance.
        EXPECT_NEAR(kernel_value(k.kp, 0.0), kernel_value(k.kp, r), 1e-9 * kernel_value(k.kp, r));
    }
}

TEST(Treecode, SmallGridsNoChargesAndUnknownKernels) {
    const tc::Grid_block g = cube(6, 0.7);
    const Charges c = random_charges(5, g, 3);
    for (const Kernel_case& k : kernels) {
        SCOPED_TRACE(k.name);
        // 216 points in one leaf: every charge is summed exactly even with a loose theta.
        EXPECT_LT(relative_error(run(c, g, {0, 0.9, 216}, k.kp), brute_force(c, g, k.kp)), 1e-14);
        // With no charges the result must still be written: zeros in place of the 7 that run() put
        // there.
        for (double x : run(Charges{}, g, {2, 0.5, 4}, k.kp))
            ASSERT_EQ(x, 0.0);
    }
    // A kernel number the treecode does not know leaves the output as it was, so the fill value
    // 7.0 survives. The 7 here is only the kernel number.
    tc::Kernel_params other{7};
    for (double x : run(c, g, {2, 0.5, 4}, other))
        ASSERT_EQ(x, 7.0);
}

// The coefficients are the Taylor series of -K(|t - s|): the truncated series misses the kernel
// by O(|s|^(order + 1)), so halving s divides the miss by about 2^(order + 1). Close to the
// charge (|t| ~ 1.5 smearing lengths) the Gaussian and screening parts matter.
TEST(Treecode, CoefficientsAreTheTaylorSeries) {
    const std::array<double, 3> t{1.1, -0.7, 0.6};
    // A unit vector (0.2304 + 0.36 + 0.4096 = 1), so the step h below is the length of s.
    const std::array<double, 3> dir{0.48, 0.6, -0.64};
    constexpr int order = 5;
    const tc::Kernel_params cases[] = {{tc::coulomb, 0.0, 1.0, 1.0},
                                       {tc::dcf, 0.0, 1.0, 1.0},
                                       {tc::dcf, 0.0, 0.7, 1.0},
                                       {tc::tcf, 0.9, 1.0, 1.0}};
    for (const tc::Kernel_params& kp : cases) {
        SCOPED_TRACE("kernel " + std::to_string(kp.kernel) + " smear " + std::to_string(kp.smear));
        // A full cube of 6^3 = 216 slots, though the series reads only those with k1 + k2 + k3 <=
        // order.
        std::vector<double> a((order + 1) * (order + 1) * (order + 1));
        tc::taylor_coefficients(kp, t, order, a);
        const auto miss = [&](double h) {
            const std::array<double, 3> s{h * dir[0], h * dir[1], h * dir[2]};
            double series = 0.0;
            for (int k3 = 0; k3 <= order; ++k3)
                for (int k2 = 0; k2 <= order - k3; ++k2)
                    for (int k1 = 0; k1 <= order - k3 - k2; ++k1)
                        series += a[k1 + (order + 1) * (k2 + (order + 1) * k3)] *
                                  std::pow(s[0], k1) * std::pow(s[1], k2) * std::pow(s[2], k3);
            const double r = std::hypot(t[0] - s[0], t[1] - s[1], t[2] - s[2]);
            // For the total correlation the coefficients are held to 2 exp(-kappa r) / r. That is
            // the bracket of kernel_value once its first erfc has reached 2 and its second 0,
            // without the scale in front.
            const double k = kp.kernel == tc::coulomb ? 1.0 / r
                             : kp.kernel == tc::dcf   ? std::erf(r / kp.smear) / r
                                                      : 2.0 * std::exp(-kp.kappa * r) / r;
            // Added and not subtracted, because the coefficients belong to minus the kernel.
            return std::abs(series + k);
        };
        const double ratio = miss(0.1) / miss(0.05);
        // Order 5 leaves a miss of sixth power, so halving the step should divide it by 2^6 = 64.
        // The window of 44.8 to 83.2 leaves room for the next powers but excludes a fifth or
        // seventh power, 32 or 128.
        EXPECT_GT(ratio, 0.7 * 64.0);
        EXPECT_LT(ratio, 1.3 * 64.0);
    }
}

// The reverse direction: given values on the grid, sum the force on each charge. Random values and
// not a real potential are enough, since the sum is linear in them.
TEST(Treecode, ForcesFromGridValues) {
    const tc::Grid_block g = cube(24, 0.5);
    const Charges c = random_charges(6, g, 5);
    std::vector<double> v(24 * 24 * 24);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (double& x : v)
        x = unit(rng);
    // Charges off the grid points: -q scale sum_x v(x) (x - R) / |x - R|^3.
    std::vector<double> exact(3 * c.q.size(), 0.0);
    std::size_t p = 0;
    for (int k = 0; k < 24; ++k)
        for (int j = 0; j < 24; ++j)
            for (int i = 0; i < 24; ++i, ++p)
                for (std::size_t a = 0; a < c.q.size(); ++a) {
                    const double d[3] = {i * 0.5 - c.r[3 * a], j * 0.5 - c.r[3 * a + 1],
                                         k * 0.5 - c.r[3 * a + 2]};
                    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    for (int x = 0; x < 3; ++x)
                        exact[3 * a + x] -= 2.0 * c.q[a] * v[p] * d[x] / std::pow(r2, 1.5);
                }
    // Runs the forces with the same scale 2.0 as the exact sum and returns the largest miss over
    // the largest component.
    const auto worst = [&](const tc::Tree_settings& s) {
        std::vector<double> f(exact.size());
        tc::treecode_forces(c.r, c.q, v, g, s, 2.0, f);
        double e = 0.0, scale = 0.0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            e = std::max(e, std::abs(f[i] - exact[i]));
            scale = std::max(scale, std::abs(exact[i]));
        }
        return e / scale;
    };
    // Theta 0 gives the direct sum again. At theta 0.5 the low order must show some error, which
    // proves that expansions were used, and order 6 must cut it at least tenfold.
    EXPECT_LT(worst({3, 0.0, 20}), 1e-12);
    const double low = worst({1, 0.5, 20}), high = worst({6, 0.5, 20});
    EXPECT_GT(low, 0.0);
    EXPECT_LT(high, 0.1 * low);
}

} // namespace
