// Middle-scheme thermostat step (Langevin velocity step and Maxwell reassignment) against their
// stationary statistics and random-stream use; the velocity quench as a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/build_info.h"
#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/md/md_scheme.h"
#include "kestro/md/tests/random_position.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

bool les_build() {
    return kestro_build_is_les() != 0;
}

namespace ms = kestro::md_scheme;
namespace ro = kestro::run_options;
namespace rnd = kestro::random;

constexpr double kb = 0.0019871916826003826;
constexpr double temp0 = 300;
// The factor 20.455 turns picoseconds into the time unit thermostat_step takes; therm_par stays in
// 1/ps, so the expected decay factors use 0.002 directly.
constexpr double dt = 20.455 * 0.002;

// The constructor draws Maxwell velocities at temp0 from the shared random stream, so the stream
// must be seeded first, and its position afterwards depends on natom.
struct Particles {
    std::vector<double> v, winv;
    explicit Particles(int natom) : v(3 * natom), winv(natom) {
        for (int i = 0; i < natom; ++i)
            winv[i] = 1.0 / (1.0 + 15.0 * (i % 7)); // masses 1 to 91
        for (int c = 0; c < 3 * natom; ++c)
            rnd::gauss(0.0, std::sqrt(kb * temp0 * winv[c / 3]), v[c]);
    }
    int natom() const { return static_cast<int>(winv.size()); }
    // Atoms are numbered from 1 with both ends included. before and after are the deviates skipped
    // ahead of and behind those of the atoms.
    void step(long before = 0, long after = 0) {
        ms::thermostat_step(v, winv, dt, 1, natom(), before, after);
    }
};

class ThermostatStep : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive a test, and ithermostat and therm_par are not reset here, so a
        // test that depends on them has to set them. The fixed seed makes the statistical bounds
        // repeatable.
        ro::mdr.temp0 = temp0;
        kestro::les::lesr.temp0les = -1.0; // one bath, as the option reader leaves it
        rnd::vxrset(2024);
    }
};

TEST_F(ThermostatStep, LangevinKeepsTheTemperatureWithTheDampingCorrelation) {
    ms::ithermostat = 1;
    ms::therm_par = 50.0; // 1/ps
    // therm_par * 0.002 = 0.1, so a step keeps c = 0.905 of the old velocity and adds noise that
    // restores the variance.
    const double c = std::exp(-ms::therm_par * 0.002);
    Particles p(10000);
    double sum_v2 = 0, sum_lag = 0, sum_prev2 = 0;
    const int steps = 100;
    for (int s = 0; s < steps; ++s) {
        const std::vector<double> prev = p.v;
        p.step();
        for (std::size_t k = 0; k < p.v.size(); ++k) {
            // Dividing by kT / m gives every component unit variance, so atoms of mass 1 and 91
            // can share one sum.
            const double kt_w = kb * temp0 * p.winv[k / 3];
            sum_v2 += p.v[k] * p.v[k] / kt_w;
            sum_lag += p.v[k] * prev[k] / kt_w;
            sum_prev2 += prev[k] * prev[k] / kt_w;
        }
    }
    // There are 3 million samples, but v^2 keeps a correlation of c^2 = 0.82 from step to step,
    // which leaves about 300000 independent ones and a spread near 0.0026, inside the bound of
    // 0.01. Dividing the lag sum by sum_prev2 cancels the sample's own deviation from temp0.
    const double samples = 3.0 * p.natom() * steps;
    EXPECT_NEAR(sum_v2 / samples, 1.0, 0.01);
    EXPECT_NEAR(sum_lag / sum_prev2, c, 0.005);
}

TEST_F(ThermostatStep, ReassignmentHappensOnItsFractionOfStepsWithMaxwellVelocities) {
    ms::ithermostat = 2;
    ms::therm_par = 50.0;
    const double p_collide = 1.0 - std::exp(-ms::therm_par * 0.002);
    Particles p(20);
    const int steps = 20000;
    int collisions = 0;
    double sum_v2 = 0;
    for (int s = 0; s < steps; ++s) {
        const std::vector<double> prev = p.v;
        p.step();
        // One draw decides for all atoms together, so an unchanged vector means no reassignment.
        // If each of the 20 atoms decided alone, about 86 % of the steps would change something
        // instead of 9.5 %.
        if (p.v == prev)
            continue;
        ++collisions;
        for (std::size_t k = 0; k < p.v.size(); ++k)
            sum_v2 += p.v[k] * p.v[k] / (kb * temp0 * p.winv[k / 3]);
    }
    const double mean = steps * p_collide;
    // The count is binomial, with mean 1903 and sigma 41.5.
    const double sigma = std::sqrt(steps * p_collide * (1 - p_collide));
    EXPECT_NEAR(collisions, mean, 3 * sigma);
    EXPECT_NEAR(sum_v2 / (collisions * 3.0 * p.natom()), 1.0, 0.03);
}

TEST_F(ThermostatStep, StreamUseAndZeroFriction) {
    // therm_par 0: the Langevin step leaves v alone but still draws 3N deviates (plus the skips);
    // the reassignment step draws one uniform and never reassigns.
    ms::therm_par = 0;
    Particles p(7);
    const std::vector<double> v0 = p.v;
    ms::ithermostat = 1;
    // Seven atoms take 21 deviates and the skipped 4 and 9 come on top, 34 in all, though none of
    // them reaches v.
    EXPECT_TRUE(kestro::testing::consumed_gauss([&] { p.step(4, 9); }, 21 + 4 + 9));
    EXPECT_EQ(p.v, v0);
    ms::ithermostat = 2;
    for (int s = 0; s < 5; ++s) {
        // The copy must be taken before the step. Advanced by one uniform, it has to meet the live
        // stream, which shows that the 4 and 9 are not skipped without a reassignment.
        rnd::Rand_gen_state replay = rnd::default_rand_gen;
        p.step(4, 9);
        double u = 0;
        rnd::vxrand_gen(replay, u);
        EXPECT_TRUE(kestro::testing::same_position(replay, rnd::default_rand_gen));
    }
    EXPECT_EQ(p.v, v0);
    // A collision draws the skips around the atoms' deviates.
    ms::therm_par = 1e9;
    rnd::Rand_gen_state replay = rnd::default_rand_gen;
    p.step(4, 9);
    double u = 0;
    rnd::vxrand_gen(replay, u);
    for (int k = 0; k < 21 + 4 + 9; ++k)
        rnd::gauss_gen(replay, 0.0, 1.0);
    EXPECT_TRUE(kestro::testing::same_position(replay, rnd::default_rand_gen));
}

// A separate LES bath draws the copies (copy number above 0) at temp0les and every other atom at
// temp0, with the deviates of one bath: at temp0les = temp0 the standard velocities bit for bit,
// at a quarter of temp0 the copies' drawn parts halved. A step without a reassignment still
// takes one uniform deviate only. The standard build never splits.
TEST_F(ThermostatStep, LesBathDrawsTheCopiesAtItsTemperature) {
    auto& cnum = kestro::les::lesi.les_cnum;
    auto& temp0les = kestro::les::lesr.temp0les;
    const auto keep_cnum = cnum;
    const double keep_t = temp0les;
    cnum = {0, 1, 2, 0, 3, 0, 1};
    const Particles start(7);
    // Reseeding before each run gives all three the same deviates, so they can differ only through
    // the bath temperature.
    const auto step = [&](double t, std::int32_t seed, Particles& p) {
        temp0les = t;
        rnd::vxrset(seed);
        p.step(4, 9);
    };
    for (const int code : {1, 2}) {
        SCOPED_TRACE(code);
        ms::ithermostat = code;
        ms::therm_par = code == 1 ? 5.0 : 1e9;
        Particles one = start, same = start, quarter = start;
        step(-1.0, 77, one);
        step(temp0, 77, same);
        step(temp0 / 4, 77, quarter);
        EXPECT_EQ(same.v, one.v);
        // The part a step keeps of the old velocity (none for a reassignment).
        const double keep = code == 1 ? std::exp(-5.0 * (dt / 20.455)) : 0.0;
        for (int c = 0; c < 21; ++c) {
            const bool copy = les_build() && cnum[c / 3] > 0;
            // Velocity widths go with the root of the temperature, so a quarter of temp0 gives
            // sqrt(1/4) = 0.5 of the drawn part. The kept part, 0.990 of the old velocity for code
            // 1, has to be taken off first.
            const double drawn = one.v[c] - keep * start.v[c];
            if (copy)
                EXPECT_NEAR(quarter.v[c] - keep * start.v[c], 0.5 * drawn, 1e-13 * std::abs(drawn))
                    << c;
            else
                EXPECT_EQ(quarter.v[c], one.v[c]) << c;
        }
    }
    ms::therm_par = 0;
    // ithermostat is still 2 from the loop's last pass, so this is the reassignment step with a
    // probability of 0.
    temp0les = 0.0;
    Particles p = start;
    rnd::Rand_gen_state replay = rnd::default_rand_gen;
    p.step(4, 9);
    double u = 0;
    rnd::vxrand_gen(replay, u);
    EXPECT_TRUE(kestro::testing::same_position(replay, rnd::default_rand_gen));
    EXPECT_EQ(p.v, start.v);
    if (les_build()) {
        // Copy numbers for fewer atoms than the range are refused.
        cnum.resize(3);
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { p.step(); }), 1);
    }
    cnum = keep_cnum;
    temp0les = keep_t;
}

TEST_F(ThermostatStep, InfiniteMassAtom) {
    ms::therm_par = 20.0;
    const double c = std::exp(-ms::therm_par * 0.002);
    Particles p(3);
    // Set after the velocities are drawn, so this atom starts out moving. Its noise width sqrt(kT
    // * 0) is zero: the Langevin step leaves c = 0.961 of the old value and a reassignment gives
    // exactly 0.
    p.winv[1] = 0;
    const std::vector<double> v0 = p.v;
    ms::ithermostat = 1;
    p.step();
    for (int j = 3; j < 6; ++j)
        EXPECT_DOUBLE_EQ(p.v[j], c * v0[j]);
    ms::ithermostat = 2;
    ms::therm_par = 1e9; // always collides
    p.step();
    for (int j = 3; j < 6; ++j)
        EXPECT_EQ(p.v[j], 0.0);
}

TEST_F(ThermostatStep, UnknownVariantEndsTheRun) {
    Particles p(2);
    for (const int bad : {0, 3, -1}) {
        ms::ithermostat = bad;
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { p.step(); }), 1) << bad;
        EXPECT_EQ(log.text(), " Error in thermostat_step: unknown ithermostat\n") << bad;
    }
}

TEST_F(ThermostatStep, AtomRangeOutsideTheArraysIsRefused) {
    ms::ithermostat = 1;
    Particles p(2);
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(
        kestro::testing::exit_status_of([&] { ms::thermostat_step(p.v, p.winv, dt, 1, 3, 0, 0); }),
        1);
    EXPECT_EQ(log.text(), " thermostat_step: atoms 1 to 3 lie outside the arrays of 2 atoms\n");
}

TEST(Quench, KeepsOnlyTheComponentAlongTheForce) {
    struct Case {
        const char* name;
        std::vector<double> f, v;
        double vfac;
        std::vector<double> expected;
    };
    // Two atoms; the force points along (1, 2, 2, 0, 0, 4) / 5.
    const std::vector<double> f = {1, 2, 2, 0, 0, 4};
    // The result is (v.f / 5) f / 5, times vfac if v.f is negative. In the sideways case v.f = 50,
    // so 10 * f / 5 = (2, 4, 4, 0, 0, 8). Against the force with vfac 0.5, v.f = -25 gives -2.5 *
    // f / 5 = (-0.5, -1, -1, 0, 0, -2). A zero force has no direction to divide out and must give
    // zero velocities.
    const Case cases[] = {
        {"with the force", f, {2, 4, 4, 0, 0, 8}, 0.0, {2, 4, 4, 0, 0, 8}},
        {"with the force, sideways part dropped", f, {2, 4, 4, 1, -1, 8}, 0.0, {2, 4, 4, 0, 0, 8}},
        {"against the force, vfac 0", f, {-1, -2, -2, 0, 0, -4}, 0.0, {0, 0, 0, 0, 0, 0}},
        {"against the force, vfac 1", f, {-1, -2, -2, 0, 0, -4}, 1.0, {-1, -2, -2, 0, 0, -4}},
        {"against the force, vfac 0.5", f, {-1, -2, -2, 0, 0, -4}, 0.5, {-0.5, -1, -1, 0, 0, -2}},
        {"perpendicular, vfac 1", f, {2, -1, 0, 3, 3, 0}, 1.0, {0, 0, 0, 0, 0, 0}},
        {"no force", {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}, 1.0, {0, 0, 0, 0, 0, 0}},
    };
    // quench takes the atom count and vfac from globals, not from arguments; the count goes back
    // to 0 after the loop.
    kestro::memory_module::memory.natom = 2;
    for (const Case& c : cases) {
        ro::mdr.vfac = c.vfac;
        std::vector<double> v = c.v;
        kestro::quench(c.f, v);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(v[k], c.expected[k], 1e-14) << c.name << ", coordinate " << k;
    }
    kestro::memory_module::memory.natom = 0;
}

} // namespace
