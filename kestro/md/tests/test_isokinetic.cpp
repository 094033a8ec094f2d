// The per-atom isokinetic thermostat's kernels: the constraint held through sub-steps and kicks,
// the kick alone when there are no sub-steps, the histogram bins at their edges and the restart
// text read back whole or refused.
#include "kestro/md/isokinetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kestro;
namespace ik = isokinetic;

// Solves m v^2 + 0.75 kT Q u^2 = 3 kB T for T, so an atom whose velocity and u satisfy the
// constraint gives back the temperature of the constants whatever its mass.
double constrained_temperature(double m, const double* v, double u, const ik::Constants& c) {
    const double k = m * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.75 * c.kt * c.q * u * u;
    return k / ik::three_kb;
}

struct Atoms {
    std::vector<double> mass, v, f;
};
Atoms atoms(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    Atoms a;
    for (int i = 0; i < n; ++i) {
        a.mass.push_back(1.008 + 15 * (i % 3));
        for (int k = 0; k < 3; ++k)
            a.f.push_back(20 * d(g));
    }
    a.v.assign(3 * static_cast<std::size_t>(n), 0.0);
    return a;
}

TEST(Isokinetic, HoldsEachAtomsConstraintThroughManySteps) {
    for (const int nkija : {0, 1, 3}) {
        const ik::Constants c = ik::constants(300.0, 5.0 / 20.455, 0.5 * 0.02 * 20.455, nkija);
        Atoms a = atoms(8, 3);
        ik::State s;
        s.resize(8);
        // The 150.0 passed here is not the temperature the constraint settles on: straight after
        // the call each atom must already read the 300 of the constants.
        ik::random_start(a.v, a.mass, c, 150.0, s);
        ik::reset_work(c, s);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(constrained_temperature(a.mass[i], &a.v[3 * i], s.u[i], c), 300.0, 1e-9);
        for (int step = 0; step < 500; ++step) {
            // check runs after each step, and its 500 calls must show up as tested_steps;
            // max_deviation is read once, after the last of them.
            ik::step(a.v, a.f, a.mass, 0.02 * 20.455, c, s);
            ik::check(a.v, a.mass, c, s);
        }
        EXPECT_LT(s.max_deviation, 1e-9) << nkija;
        EXPECT_EQ(s.tested_steps, 500);
    }
}

TEST(Isokinetic, WithoutSubStepsOnlyTheClosedFormKickActs) {
    const ik::Constants c = ik::constants(300.0, 0.25, 0.1, 0);
    std::vector<double> v = {0.01, -0.02, 0.005}, f = {3.0, 1.0, -2.0};
    const std::vector<double> mass = {12.0};
    ik::State s;
    s.resize(1);
    s.u[0] = 0.3;
    s.p[0] = 0.7;
    s.zeta[0] = -0.2;
    // step changes v and s.u in place, so the reference kick works on copies taken beforehand.
    // With nkija 0 the two must agree bit for bit, while p and zeta keep their start values.
    std::vector<double> v2 = v;
    double u2 = s.u[0];
    ik::kick(12.0, v2.data(), f.data(), u2, 0.2, c);
    ik::step(v, f, mass, 0.2, c, s);
    EXPECT_EQ(v, v2);
    EXPECT_EQ(s.u[0], u2);
    EXPECT_EQ(s.p[0], 0.7);
    EXPECT_EQ(s.zeta[0], -0.2);
    // A vanishing force leaves the velocity as it is.
    std::vector<double> still = {0.01, -0.02, 0.005};
    double u = 0.3;
    const double zero[3] = {0, 0, 0};
    ik::kick(12.0, still.data(), zero, u, 0.2, c);
    EXPECT_EQ(still, (std::vector<double>{0.01, -0.02, 0.005}));
}

// Signed values go to bin 250 + n or 250 - n, where n is the magnitude in widths, cut to a whole
// number, plus one. So p tau = 0.01 is half a width and lands in +1, zeta = -0.015 is 0.75 widths
// and lands in -1, and a zero counts as positive. u_hist has no such offset and starts at index 0.
TEST(Isokinetic, HistogramBinsCountWithin250WidthsOnly) {
    const ik::Constants c = ik::constants(300.0, 1.0, 0.1, 1);
    ik::State s;
    s.resize(2);
    // Equal masses 1: the width is 0.02 sqrt(sum v^2 / 6).
    std::vector<double> v = {1.0, -1.0, 0.0, 0.0, 0.0, 0.0};
    const std::vector<double> mass = {1.0, 1.0};
    const double w = 0.02 * std::sqrt(2.0 / 6.0);
    s.u = {0.31, 0.0};
    s.p = {0.01, -6.0}; // p tau = -6: beyond 250 bins of 0.02
    s.zeta = {0.0, -0.015};
    ik::sample_histograms(v, mass, c, s);
    ASSERT_EQ(static_cast<int>(1.0 / w), 86);
    // 1 / w = 86.6 widths: bins +87 and -87; the four zero components in bin +1.
    EXPECT_EQ(s.velocity[250 + 87], 1);
    EXPECT_EQ(s.velocity[250 - 87], 1);
    EXPECT_EQ(s.velocity[250 + 1], 4);
    EXPECT_EQ(s.u_hist[15], 1); // 0.31 / 0.02
    EXPECT_EQ(s.u_hist[0], 1);
    EXPECT_EQ(s.p_hist[250 + 1], 1);
    long total = 0;
    for (const auto n : s.p_hist)
        total += n;
    EXPECT_EQ(total, 1); // -6 is not counted
    EXPECT_EQ(s.zeta_hist[250 + 1], 1);
    EXPECT_EQ(s.zeta_hist[250 - 1], 1);
    // One call is one sample, however many atoms it bins.
    EXPECT_EQ(s.samples, 1);
}

TEST(Isokinetic, RestartTextIsReadWholeOrRefused) {
    std::vector<double> out;
    EXPECT_TRUE(ik::read_triples(" 1.0 2.0 3.0\n 4 5 6\n", 2, out));
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    struct Case {
        std::string name, text;
    };
    // Two atoms need six finite numbers, and one missing, non-numeric or nan entry refuses the
    // whole text. What out holds after a refusal is not checked.
    const std::vector<Case> bad = {{"short", " 1.0 2.0 3.0\n 4 5\n"},
                                   {"empty", ""},
                                   {"not a number", " 1 2 x\n 4 5 6\n"},
                                   {"not finite", " 1 2 nan\n 4 5 6\n"}};
    for (const Case& c : bad)
        EXPECT_FALSE(ik::read_triples(c.text, 2, out)) << c.name;
}

} // namespace
