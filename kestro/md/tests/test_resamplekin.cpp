// Kinetic-energy draw of the velocity-rescaling thermostat: repeated draws sample the canonical
// law of the kinetic energy (a gamma distribution of shape ndeg/2, mean sigma, variance
// 2 sigma^2/ndeg); the order in which it takes its deviates; the full redraw at taut 0.1.
#include <gtest/gtest.h>

#include <boost/random/gamma_distribution.hpp>
#include <cmath>

#include "kestro/md/resamplekin.h"
#include "kestro/md/tests/random_position.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace rk = kestro::resamplekin_mod;
namespace rnd = kestro::random;

TEST(Resamplekin, RepeatedDrawsFollowTheCanonicalLaw) {
    rnd::vxrset(99);
    const double sigma = 7.5;
    for (const int ndeg : {1, 2, 3, 60}) {
        // Successive draws at taut 10 are correlated by exp(-1/10): longer runs for the same
        // precision.
        for (const auto& [taut, calls] : {std::pair{0.1, 1000000}, std::pair{10.0, 4000000}}) {
            double k = sigma, sum = 0, sum2 = 0;
            for (int c = 0; c < calls; ++c) {
                k = rk::resamplekin(k, sigma, ndeg, taut);
                sum += k;
                sum2 += k * k;
            }
            const double mean = sum / calls;
            const double var = sum2 / calls - mean * mean;
            EXPECT_NEAR(mean / sigma, 1.0, 0.01) << "ndeg " << ndeg << ", taut " << taut;
            EXPECT_NEAR(var / (2 * sigma * sigma / ndeg), 1.0, 0.03)
                << "ndeg " << ndeg << ", taut " << taut;
        }
    }
}

TEST(Resamplekin, TautOfPointOneRedrawsFromScratch) {
    for (const int ndeg : {1, 4, 9}) {
        rnd::vxrset(5);
        const double a = rk::resamplekin(3.0, 2.0, ndeg, 0.1);
        rnd::vxrset(5);
        const double b = rk::resamplekin(300.0, 2.0, ndeg, 0.1);
        EXPECT_NEAR(a, b, 1e-12) << ndeg; // kk + (x - kk) rounds
    }
    // Just above the single-precision 0.1 the old energy counts.
    rnd::vxrset(5);
    const double a = rk::resamplekin(3.0, 2.0, 4, 0.10000001);
    rnd::vxrset(5);
    EXPECT_NE(a, rk::resamplekin(300.0, 2.0, 4, 0.10000001));
    // A very long relaxation time keeps the energy.
    EXPECT_NEAR(rk::resamplekin(3.0, 2.0, 4, 1e12), 3.0, 1e-5);
}

// The engine stream of a replayed state as a Boost engine.
struct Replay_engine {
    using result_type = double;
    rnd::Rand_gen_state* state;
    static constexpr double min() { return 0.0; }
    static constexpr double max() { return 1.0; }
    double operator()() {
        double u = 0;
        rnd::vxrand_gen(*state, u);
        return u;
    }
};

TEST(Resamplekin, DrawOrder) {
    // The first Gaussian is rr; an odd remaining count takes one more Gaussian; the rest is one
    // gamma deviate of half the remaining count (doubled).
    const double kk = 4.0, sigma = 5.0, taut = 3.0;
    const double factor = std::exp(-1.0 / taut);
    for (const int ndeg : {1, 2, 3, 4, 7}) {
        rnd::vxrset(123 + ndeg);
        rnd::Rand_gen_state replay = rnd::default_rand_gen;
        const double got = rk::resamplekin(kk, sigma, ndeg, taut);
        double rr = 0;
        rnd::gauss_gen(replay, 0.0, 1.0, rr);
        double s = 0;
        const int nn = ndeg - 1;
        if (nn % 2 == 1) {
            double g = 0;
            rnd::gauss_gen(replay, 0.0, 1.0, g);
            s += g * g;
        }
        if (nn >= 2) {
            Replay_engine engine{&replay};
            boost::random::gamma_distribution<double> gamma(nn / 2, 1.0);
            s += 2.0 * gamma(engine);
        }
        const double expected = kk + (1 - factor) * (sigma * (s + rr * rr) / ndeg - kk) +
                                2 * rr * std::sqrt((1 - factor) * (sigma * kk / ndeg) * factor);
        EXPECT_DOUBLE_EQ(got, expected) << ndeg;
        EXPECT_TRUE(kestro::testing::same_position(replay, rnd::default_rand_gen)) << ndeg;
    }
}

TEST(Resamplekin, ZeroKineticEnergy) {
    rnd::vxrset(8);
    rnd::Rand_gen_state replay = rnd::default_rand_gen;
    const double got = rk::resamplekin(0.0, 5.0, 2, 3.0);
    double rr = 0, g = 0;
    rnd::gauss_gen(replay, 0.0, 1.0, rr);
    rnd::gauss_gen(replay, 0.0, 1.0, g);
    EXPECT_DOUBLE_EQ(got, (1 - std::exp(-1.0 / 3.0)) * 5.0 * (g * g + rr * rr) / 2);
}

TEST(Resamplekin, NoDegreesOfFreedomIsAnAssertionFailure) {
    rnd::vxrset(1);
    for (const int ndeg : {0, -3}) {
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { rk::resamplekin(1.0, 1.0, ndeg, 1.0); }),
                  1);
        EXPECT_NE(log.text().find("ndeg >= 1"), std::string::npos) << log.text();
    }
}

TEST(Resamplekin, UniformAndGammaBridges) {
    rnd::vxrset(77);
    rnd::Rand_gen_state replay = rnd::default_rand_gen;
    double a = 0, b = 0;
    vxrand_c_alias(&a);
    rnd::vxrand_gen(replay, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(rk::ran1(), (rnd::vxrand_gen(replay, b), b));
    // Shape-1 gamma deviates are exponential: mean 1, variance 1.
    double sum = 0, sum2 = 0;
    const int n = 200000;
    for (int k = 0; k < n; ++k) {
        const double g = gamdev(1);
        sum += g;
        sum2 += g * g;
    }
    EXPECT_NEAR(sum / n, 1.0, 0.01);
    EXPECT_NEAR(sum2 / n - (sum / n) * (sum / n), 1.0, 0.03);
}

} // namespace
