// Pressure of a small box from a given virial and molecular kinetic energy, and the box factors
// of weak coupling for every ntp and csurften.
#include "kestro/md/md_pressure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace kestro;
namespace mp = md_pressure;

const std::array<double, 3> box = {20.0, 25.0, 30.0};
constexpr double volume = 20.0 * 25.0 * 30.0;

// A record with molecular kinetic energy sums (M v^2) and a virial per axis.
state::State_rec record(const std::array<double, 3>& mv2, const std::array<double, 3>& vir) {
    // The slot constants count from zero while e(...) counts from one, hence the + 1. The kinetic
    // sums go in without the factor one half, which measure applies.
    state::State_rec e;
    for (int k = 0; k < 3; ++k) {
        e(mp::slot_ekcm + k + 1) = mv2[k];
        e(mp::slot_virial + k + 1) = vir[k];
    }
    return e;
}

TEST(MdPressure, MeasuresPressureDensityAndTensionFromKineticEnergyAndVirial) {
    state::State_rec e = record({10.0, 12.0, 14.0}, {1.0, 2.0, -3.0});
    // measure rewrites the record in place. The last two arguments are the normal axis, 3 for z,
    // and the number of interfaces.
    mp::measure(e, volume, 9000.0, box, 3, 2);
    const auto slot = [&](int s) { return e(s + 1); };
    EXPECT_DOUBLE_EQ(slot(mp::slot_volume), volume);
    EXPECT_DOUBLE_EQ(slot(mp::slot_density), 9000.0 / (0.602204 * volume));
    EXPECT_DOUBLE_EQ(slot(mp::slot_ekcm), 5.0);
    // The entry after the three axes is their sum, 5 + 6 + 7 = 18 here and 1 + 2 - 3 = 0 for the
    // virial; for the pressure it is the mean.
    EXPECT_DOUBLE_EQ(slot(mp::slot_ekcm + 3), 18.0);
    EXPECT_DOUBLE_EQ(slot(mp::slot_virial + 3), 0.0);
    // P = 2 (E - W) / V in bar: 69472.57948 bar per kcal/(mol A^3).
    const double px = 2 * (5.0 - 1.0) / volume * 69472.57948;
    const double py = 2 * (6.0 - 2.0) / volume * 69472.57948;
    const double pz = 2 * (7.0 + 3.0) / volume * 69472.57948;
    EXPECT_NEAR(slot(mp::slot_pressure), px, 1e-9);
    EXPECT_NEAR(slot(mp::slot_pressure + 1), py, 1e-9);
    EXPECT_NEAR(slot(mp::slot_pressure + 2), pz, 1e-9);
    EXPECT_NEAR(slot(mp::slot_pressure + 3), (px + py + pz) / 3, 1e-9);
    // Interface normal z of two interfaces: (Pz - (Px + Py)/2) Lz / 200.
    EXPECT_NEAR(slot(mp::slot_tension), (pz - 0.5 * (px + py)) * 30.0 / 200.0, 1e-9);
}

// A positive normal puts the pressure on its own axis; zero and negative values put it on z.
TEST(MdPressure, StartTargetsFollowTheInterfaceNormal) {
    using T = std::array<double, 3>;
    EXPECT_EQ(mp::start_targets(1, 5.0), (T{5, 0, 0}));
    EXPECT_EQ(mp::start_targets(2, 5.0), (T{0, 5, 0}));
    EXPECT_EQ(mp::start_targets(3, 5.0), (T{0, 0, 5}));
    EXPECT_EQ(mp::start_targets(0, 5.0), (T{0, 0, 5}));
    EXPECT_EQ(mp::start_targets(-1, 5.0), (T{0, 0, 5}));
}

TEST(MdPressure, WeakCouplingFactorsForEveryMode) {
    const double rate = mp::baro_rate(44.6, 0.002, 1.0);
    ASSERT_DOUBLE_EQ(rate, 1e-6 * 44.6 * 0.002);
    // A pressure below its target shrinks the axis: for target 1 and p = -100, rate * 101 =
    // 9.01e-6, and the cube root gives 1 - 3.0e-6.
    const auto mu = [&](double target, double p) { return std::cbrt(1 - rate * (target - p)); };
    struct Case {
        std::string name;
        int ntp, csurften;
        double pbar;
        std::array<double, 3> p;
        double tension;
        std::array<double, 3> expected;
        std::array<double, 3> targets_after;
    };
    const double t3 = 1.0 - 100.0 * 50.0 / 30.0; // lateral target with tension 50, Lz = 30
    const double t1 = 1.0 - 100.0 * 50.0 / 20.0; // normal x
    const double t2 = 1.0 - 100.0 * 50.0 / 25.0; // normal y
    // ntp 1 reads pbar alone, ntp 2 each axis by itself, and ntp 3 with a positive normal gives
    // the two lateral axes one factor from their mean pressure: (-100 + 50) / 2 = -25 for normal
    // z, 225 for x, 150 for y. A negative csurften scales one axis alone, against the target
    // start_targets left there: 0 bar on x and y, 1 on z.
    const std::vector<Case> cases = {
        {"ntp 1 at pres0 keeps the box", 1, 0, 1.0, {-300, 200, 103}, 0, {1, 1, 1}, {0, 0, 1}},
        {"ntp 1 scales all axes alike",
         1,
         0,
         250.0,
         {0, 0, 0},
         0,
         {mu(1, 250), mu(1, 250), mu(1, 250)},
         {0, 0, 1}},
        {"ntp 2 per axis",
         2,
         0,
         0,
         {-100, 50, 400},
         0,
         {mu(1, -100), mu(1, 50), mu(1, 400)},
         {0, 0, 1}},
        {"ntp 2 with a z interface",
         2,
         3,
         0,
         {-100, 50, 400},
         50,
         {mu(t3, -100), mu(t3, 50), mu(1, 400)},
         {t3, t3, 1}},
        {"ntp 3, csurften 3",
         3,
         3,
         0,
         {-100, 50, 400},
         50,
         {mu(t3, -25), mu(t3, -25), mu(1, 400)},
         {t3, t3, 1}},
        {"ntp 3, csurften 1",
         3,
         1,
         0,
         {-100, 50, 400},
         50,
         {mu(1, -100), mu(t1, 225), mu(t1, 225)},
         {1, t1, t1}},
        {"ntp 3, csurften 2",
         3,
         2,
         0,
         {-100, 50, 400},
         50,
         {mu(t2, 150), mu(1, 50), mu(t2, 150)},
         {t2, 1, t2}},
        {"ntp 3, csurften -1 drives x to 0 bar",
         3,
         -1,
         0,
         {-100, 50, 400},
         0,
         {mu(0, -100), 1, 1},
         {0, 0, 1}},
        {"ntp 3, csurften -2", 3, -2, 0, {-100, 50, 400}, 0, {1, mu(0, 50), 1}, {0, 0, 1}},
        {"ntp 3, csurften -3 scales z only",
         3,
         -3,
         0,
         {-100, 50, 400},
         0,
         {1, 1, mu(1, 400)},
         {0, 0, 1}},
    };
    for (const Case& c : cases) {
        mp::Coupling k{c.ntp, c.csurften, 1.0, rate, c.tension};
        // The targets start afresh for each case, since scale_factors can overwrite the lateral
        // ones: normal x begins with {1, 0, 0} and ends with {1, -249, -249}.
        std::array<double, 3> targets = mp::start_targets(c.csurften, 1.0);
        const std::array<double, 3> f = mp::scale_factors(k, c.pbar, c.p, box, targets);
        for (int a = 0; a < 3; ++a) {
            // The factors lie within about 1.5e-5 of 1, and a target wrong by 1 bar moves one by
            // only 3e-8, so the bound has to be close to rounding.
            EXPECT_NEAR(f[a], c.expected[a], 1e-15) << c.name << " axis " << a;
            EXPECT_DOUBLE_EQ(targets[a], c.targets_after[a]) << c.name << " axis " << a;
        }
    }
}

TEST(MdPressure, TensionTermOnlyWithAPositiveNormal) {
    EXPECT_DOUBLE_EQ(mp::tension_term(3, 2, 12.5), 25.0);
    EXPECT_DOUBLE_EQ(mp::tension_term(-3, 2, 12.5), 0.0);
    EXPECT_DOUBLE_EQ(mp::tension_term(0, 2, 12.5), 0.0);
}

} // namespace
