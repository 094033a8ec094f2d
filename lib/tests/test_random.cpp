/*
 * Checks that a seed determines a random stream exactly, draw for draw. A seed is split into two
 * table seeds that fill a generator state, and uniform and Gaussian draws both advance that same
 * state. Many tests therefore run two states side by side and compare what they yield next. A
 * state has to be seeded before its first draw, or the process ends with status 1. The last test
 * covers a separate generator whose whole state is the integer passed to it.
 */
#include "lib/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace rnd = kestro::random;

namespace {

// Advances the caller's state by n draws, so it also serves to skip ahead when the result is
// ignored.
std::vector<double> draws(rnd::Rand_gen_state& s, int n) {
    std::vector<double> v(n);
    for (double& u : v)
        rnd::vxrand_gen(s, u);
    return v;
}

// The seed's magnitude is divided by 30081; quotient and remainder, each plus one, are the two
// seeds, the first being at most 31328. For 54185253 the quotient is 1801 and the remainder 9372,
// giving 1802 and 9373. The largest seed has quotient 71390, which is cut to the limit, and
// remainder 1057, giving 1058.
TEST(RandomSeed, SplitsTheSeedIntoTheTwoTableSeeds) {
    struct Case {
        const char* name;
        std::int32_t seed;
        std::int32_t first, second;
    };
    const Case cases[] = {
        {"54185253", 54185253, 1802, 9373},
        {"zero", 0, 1, 1},
        {"30080", 30080, 1, 30081},
        {"30081", 30081, 2, 1},
        {"quotient 31327 is clamped", 31327 * 30081, 31328, 1},
        {"largest seed", std::numeric_limits<std::int32_t>::max(), 31328, 2147483647 % 30081 + 1},
        {"smallest seed has no 32-bit magnitude", std::numeric_limits<std::int32_t>::min(), 31328,
         static_cast<std::int32_t>(2147483648LL % 30081 + 1)},
        {"negative", -54185253, 1802, 9373},
    };
    for (const Case& c : cases) {
        const rnd::Seed_pair p = rnd::split_seed(c.seed);
        EXPECT_EQ(p.first, c.first) << c.name;
        EXPECT_EQ(p.second, c.second) << c.name;
    }
}

// The generator's published check values for table seeds 1802 and 9373.
TEST(RandomUniform, MatchesTheKnownSequenceAfter20000Draws) {
    rnd::Rand_gen_state s;
    rnd::vxrset_gen(s, 54185253);
    draws(s, 20000);
    const double expected[] = {6533892, 14220222, 7275067, 6172232, 8354498, 10633180};
    for (int n = 0; n < 6; ++n) {
        double u;
        rnd::vxrand_gen(s, u);
        // Scaling by 2^24 is exact in a double, so the draws can be compared as whole numbers
        // without a tolerance.
        EXPECT_EQ(u * 16777216.0, expected[n]) << "draw " << 20001 + n;
    }
}

TEST(RandomUniform, DrawsAre24BitFractionsInTheHalfOpenUnitInterval) {
    rnd::Rand_gen_state s;
    rnd::vxrset_gen(s, 71277);
    for (double u : draws(s, 100000)) {
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        ASSERT_EQ(u * 16777216.0, std::floor(u * 16777216.0)) << u;
    }
}

TEST(RandomUniform, SeedAndItsNegationGiveTheSameStream) {
    // The smallest 32-bit integer is left out because negating it would overflow.
    for (std::int32_t seed : {1, 71277, 54185253, 2147483647}) {
        rnd::Rand_gen_state a, b;
        rnd::vxrset_gen(a, seed);
        rnd::vxrset_gen(b, -seed);
        EXPECT_EQ(draws(a, 1000), draws(b, 1000)) << seed;
    }
}

// These two seeds split into (1, 30081) and (2, 1), so both table seeds change at this step.
TEST(RandomUniform, NeighbouringSeedsAcrossTheSplitDiffer) {
    rnd::Rand_gen_state a, b;
    rnd::vxrset_gen(a, 30080);
    rnd::vxrset_gen(b, 30081);
    EXPECT_NE(draws(a, 10), draws(b, 10));
}

TEST(RandomUniform, ACopiedStateContinuesTheSameStream) {
    rnd::Rand_gen_state a;
    rnd::vxrset_gen(a, 9183);
    // Moves off the freshly seeded position, so the copy has to carry the position in the stream
    // and not just the seed's tables.
    draws(a, 57);
    rnd::Rand_gen_state b = a;
    EXPECT_EQ(draws(a, 500), draws(b, 500));
}

TEST(RandomUniform, DefaultStreamIsSeparateFromOwnStates) {
    rnd::vxrset(4242);
    rnd::Rand_gen_state own;
    rnd::vxrset_gen(own, 4242);
    const rnd::Rand_gen_state start = own;
    double u, v;
    rnd::vxrand(u);
    rnd::vxrand_gen(own, v);
    EXPECT_EQ(u, v);
    rnd::vxrand(u); // the default stream advances alone
    rnd::Rand_gen_state again = start;
    // The own state has made one draw, so its next must be the second of the stream. Had the extra
    // default draw moved it too, it would give the third.
    EXPECT_EQ(draws(again, 2)[1], draws(own, 1)[0]);
}

TEST(RandomDeathTest, AnUnseededDrawEndsTheRun) {
    EXPECT_EXIT(
        {
            rnd::Rand_gen_state s;
            double u;
            rnd::vxrand_gen(s, u);
        },
        ::testing::ExitedWithCode(1), "^vxrand not initialized\n$");
    // The message here ends in an exclamation mark, unlike that of the uniform draw, so the two
    // refusals can be told apart.
    EXPECT_EXIT(
        {
            rnd::Rand_gen_state s;
            rnd::gauss_gen(s, 0.0, 1.0);
        },
        ::testing::ExitedWithCode(1), "^vxrand not initialized!\n$");
}

TEST(RandomGauss, MillionDeviatesHaveMeanZeroAndUnitVariance) {
    rnd::Rand_gen_state s;
    rnd::vxrset_gen(s, 71277);
    constexpr int n = 1000000;
    double sum = 0.0, sum2 = 0.0;
    for (int k = 0; k < n; ++k) {
        double g;
        rnd::gauss_gen(s, 0.0, 1.0, g);
        sum += g;
        sum2 += g * g;
    }
    const double mean = sum / n, var = sum2 / n - mean * mean;
    // Five standard errors: 1/sqrt(n) for the mean, sqrt(2/n) for the variance.
    EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n));
    // With a million deviates the tolerances are 0.005 for the mean and about 0.0071 for the
    // variance. The seed is fixed, so the outcome does not vary from run to run.
    EXPECT_NEAR(var, 1.0, 5.0 * std::sqrt(2.0 / n));
}

TEST(RandomGauss, IsThePolarMethodOverTheUniformStream) {
    rnd::Rand_gen_state s, u;
    rnd::vxrset_gen(s, 123);
    rnd::vxrset_gen(u, 123);
    for (int k = 0; k < 1000; ++k) {
        double x, y, r;
        // Points outside the unit circle are drawn again, as is the origin, where the logarithm
        // and the division below would fail. Each rejection uses two draws; one rejection more or
        // fewer in gauss_gen would put the two states out of step for all later deviates.
        do {
            x = 2.0 * draws(u, 1)[0] - 1.0;
            y = 2.0 * draws(u, 1)[0] - 1.0;
            r = x * x + y * y;
        } while (r >= 1.0 || r == 0.0);
        double g;
        rnd::gauss_gen(s, 3.0, 0.5, g);
        // Only x is used: y is dropped, not saved as a second deviate. The comparison is exact, so
        // even the order of the multiplications matters.
        ASSERT_EQ(g, 3.0 + x * 0.5 * std::sqrt(-2.0 * std::log(r) / r)) << "deviate " << k;
    }
}

TEST(RandomGauss, ZeroWidthGivesTheMeanAndStillConsumesDraws) {
    rnd::Rand_gen_state s, ref;
    rnd::vxrset_gen(s, 555);
    rnd::vxrset_gen(ref, 555);
    double g;
    rnd::gauss_gen(s, 1.25, 0.0, g);
    EXPECT_EQ(g, 1.25);
    rnd::Rand_gen_state omitted = ref;
    rnd::gauss_gen(omitted, 1.25, 0.0);
    EXPECT_EQ(draws(omitted, 1), draws(s, 1)); // the omitted result consumed the same draws
    EXPECT_NE(draws(ref, 1), draws(s, 1));
}

} // namespace

// Each step multiplies the seed by 16807 modulo 2^31 - 1, and the result is the new seed divided
// by that modulus. From 13876532 the product is 233222873324, which needs more than 32 bits;
// taking away 108 times the modulus leaves 1294639448.
TEST(MinimalStandard, ParkMillerSequence) {
    std::int32_t seed = 1;
    double x = 0.0;
    rnd::minimal_standard(seed, x);
    EXPECT_EQ(seed, 16807);
    EXPECT_DOUBLE_EQ(x, 16807 * 4.6566128752458e-10);
    rnd::minimal_standard(seed, x);
    EXPECT_EQ(seed, 282475249);
    seed = 13876532;
    rnd::minimal_standard(seed, x);
    EXPECT_EQ(seed, 1294639448);
    // Stays inside (0, 1) from the largest legal seed.
    seed = 2147483646;
    // This seed is the modulus less one, so the step gives 2147483647 - 16807 = 2147466840, a
    // fraction just below 1.
    rnd::minimal_standard(seed, x);
    EXPECT_GT(x, 0.0);
    EXPECT_LT(x, 1.0);
}
