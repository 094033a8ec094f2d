// The loop's own thermostat arithmetic: the Langevin update against its formula and its place in
// the random stream, the chain-scaled update, the step flags of weak coupling and resampling,
// and the scale factors.
#include "kestro/md/md_thermostat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/random.h"

namespace {

using namespace kestro;
namespace th = md_thermostat;

struct Arrays {
    std::vector<double> x, v, vprev, f, mass, winv;
    md_steps::Md_arrays a;
    explicit Arrays(int n) {
        for (int i = 0; i < n; ++i) {
            mass.push_back(1.0 + 11.0 * i);
            winv.push_back(1.0 / mass.back());
            for (int k = 0; k < 3; ++k) {
                x.push_back(i + 0.1 * k);
                v.push_back(0.01 * (k - 1) + 0.002 * i);
                f.push_back(1.5 - k + i);
            }
        }
        vprev = v;
        a = {x, v, vprev, f, mass, winv, n, 0, 1.0, {}};
    }
};

TEST(MdThermostat, LangevinUpdateFollowsItsFormulaAndDrawsInOrder) {
    Arrays s(3);
    th::Langevin c = th::langevin_constants(5.0, 0.001 * 20.455, 300.0);
    EXPECT_NEAR(c.sd_fac, std::sqrt(4 * c.gamma_int * md_steps::half_kb * 300.0 / c.dt), 1e-15);
    c.skip_before = 2;
    c.skip_after = 1;
    const std::vector<double> v0 = s.v;
    random::vxrset(99);
    th::langevin_update(s.a, c);
    const random::Rand_gen_state after = random::default_rand_gen;
    // The same stream by hand: two discarded deviates, one per component, one discarded.
    random::vxrset(99);
    random::gauss(0.0, 1.0);
    random::gauss(0.0, 1.0);
    const double h = 0.5 * c.dt;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            double r = 0;
            random::gauss(0.0, c.sd_fac * std::sqrt(s.mass[i]), r);
            const double want =
                ((s.f[3 * i + k] + r) * c.dt * s.winv[i] + (1 - c.gamma_int * h) * v0[3 * i + k]) /
                (1 + c.gamma_int * h);
            EXPECT_DOUBLE_EQ(s.v[3 * i + k], want) << i << " " << k;
        }
    random::gauss(0.0, 1.0);
    EXPECT_EQ(random::default_rand_gen.table, after.table);
    EXPECT_EQ(random::default_rand_gen.lag_first, after.lag_first);
}

// A split bath: the LES region's random forces take its own width (at rest and without forces
// the new velocities are the deviates times dt w / (1 + gamma h), so the copies' scale by the
// ratio of the widths), its atoms their own scale factor and, in a reassignment, their share of
// the new velocities; the other atoms are untouched by the split.
TEST(MdThermostat, SplitBathRegions) {
    Arrays one(4), two(4);
    const std::vector<std::uint8_t> les{1, 0, 0, 1};
    two.a.les = les;
    for (Arrays* s : {&one, &two}) {
        std::fill(s->v.begin(), s->v.end(), 0.0);
        std::fill(s->f.begin(), s->f.end(), 0.0);
    }
    th::Langevin c = th::langevin_constants(5.0, 0.001 * 20.455, 300.0);
    th::Langevin split = c;
    split.sd_les = 0.5 * c.sd_fac;
    split.les_width = true;
    random::vxrset(7);
    th::langevin_update(one.a, c);
    random::vxrset(7);
    th::langevin_update(two.a, split);
    for (std::size_t k = 0; k < one.v.size(); ++k) {
        const bool copy = les[k / 3] != 0;
        EXPECT_DOUBLE_EQ(two.v[k], copy ? 0.5 * one.v[k] : one.v[k]) << k;
    }
    const std::vector<double> v0 = two.v;
    th::scale_velocities(two.a, 2.0, 3.0);
    for (std::size_t k = 0; k < v0.size(); ++k)
        EXPECT_EQ(two.v[k], (les[k / 3] != 0 ? 3.0 : 2.0) * v0[k]) << k;

    random::vxrset(11);
    th::andersen_reassign(one.a, 300.0, true, 0.01, 1, false);
    random::vxrset(11);
    th::andersen_reassign(two.a, 300.0, true, 0.01, 1, false, 0.25);
    for (std::size_t k = 0; k < one.v.size(); ++k)
        EXPECT_EQ(two.v[k], les[k / 3] != 0 ? 0.25 * one.v[k] : one.v[k]) << k;
    // A region at rest keeps its velocities.
    EXPECT_EQ(th::berendsen_factor(0.01, 10.0, 0.0, 0.0, 0.0), 1.0);
}

TEST(MdThermostat, ChainScaledUpdateAppliesTheFrictionAroundTheKick) {
    Arrays s(2);
    std::vector<nose_hoover_module::Thermostat_type> thermo(6);
    for (int k = 0; k < 6; ++k)
        thermo[k].v(1) = 0.1 * (k - 2);
    const std::vector<double> v0 = s.v;
    const double dt = 0.04;
    th::chain_scaled_update(s.a, thermo, dt);
    for (int k = 0; k < 6; ++k) {
        const double e = std::exp(-0.5 * dt * thermo[k].v(1));
        EXPECT_NEAR(s.v[k], e * (e * v0[k] + dt * s.winv[k / 3] * s.f[k]), 1e-17) << k;
        EXPECT_EQ(s.vprev[k], v0[k]);
    }
}

TEST(MdThermostat, StepFlagsOfEachSetting) {
    struct Case {
        std::string name;
        int ntt;
        double tautp, dt;
        int completed, phase;
        bool ke, resample;
    };
    const std::vector<Case> cases = {
        {"weak coupling measures every step", 1, 0.1, 0.001, 7, 1, true, false},
        {"resampling on the first step", 11, 0.1, 0.001, 0, 0, true, true},
        {"resampling every tautp / dt steps", 11, 0.1, 0.001, 200, 1, true, true},
        {"between resamplings", 11, 0.1, 0.001, 150, 0, true, false},
        {"between resamplings, other phase", 11, 0.1, 0.001, 151, 1, false, false},
        {"tautp below dt never resamples", 11, 0.0005, 0.001, 0, 0, true, false},
        {"Langevin measures on phase 0", 3, 0.0, 0.001, 3, 0, true, false},
        {"Langevin skips other phases", 3, 0.0, 0.001, 3, 1, false, false},
    };
    for (const Case& c : cases) {
        const th::Step_flags f = th::step_flags(c.ntt, c.tautp, c.dt, c.completed, c.phase);
        EXPECT_EQ(f.compute_ke, c.ke) << c.name;
        EXPECT_EQ(f.resample, c.resample) << c.name;
    }
}

TEST(MdThermostat, ScaleFactors) {
    // At the target the weak-coupling factor is 1; below it the velocities grow.
    EXPECT_DOUBLE_EQ(th::berendsen_factor(0.01, 10.0, 10.0, 9.0, 11.0), 1.0);
    EXPECT_DOUBLE_EQ(th::berendsen_factor(0.01, 10.0, 5.0, 4.0, 6.0), std::sqrt(1.01));
    // No resampling draw without kinetic energy or degrees of freedom.
    random::vxrset(5);
    const random::Rand_gen_state before = random::default_rand_gen;
    EXPECT_EQ(th::resample_factor(0.0, 10.0, 30.0, 0.01), 1.0);
    EXPECT_EQ(th::resample_factor(4.0, 10.0, 0.5, 0.01), 1.0);
    EXPECT_EQ(random::default_rand_gen.table, before.table);
    const double lambda = th::resample_factor(4.0, 10.0, 30.0, 0.01);
    EXPECT_TRUE(std::isfinite(lambda) && lambda > 0.0);
    Arrays s(2);
    const std::vector<double> v0 = s.v;
    th::scale_velocities(s.a, 2.0);
    for (std::size_t k = 0; k < v0.size(); ++k)
        EXPECT_EQ(s.v[k], 2.0 * v0[k]);
}

} // namespace
