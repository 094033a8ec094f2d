// RATTLE velocity constraints: constrained bond lengths stop changing (d|r|^2/dt = 2 r.u = 0),
// momentum is kept, and the bond selections, belly, reuse of a shorter list and the failure
// report behave as the constraint options say.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/md/rattle.h"
#include "lib/tests/unit_capture.h"

namespace {

namespace ro = kestro::run_options;
using Vec = std::vector<double>;
using Ivec = std::vector<std::int32_t>;

struct Bonded {
    Vec x, v, winv;
    Ivec igrp, ib, jb, skip_a, skip_b;
    Vec conp;
    std::int32_t nbonh = 0;
    int natom() const { return static_cast<int>(winv.size()); }
    void atom(double px, double py, double pz, double mass) {
        x.insert(x.end(), {px, py, pz});
        winv.push_back(1.0 / mass);
        igrp.push_back(1);
    }
    // Bonds are listed in the order added; the first nbonh count as bonds with hydrogen.
    void bond(int i, int j) {
        ib.push_back(3 * (i - 1));
        jb.push_back(3 * (j - 1));
        double d2 = 0;
        for (int c = 0; c < 3; ++c)
            d2 += std::pow(x[3 * (i - 1) + c] - x[3 * (j - 1) + c], 2);
        conp.push_back(d2);
        skip_a.push_back(0);
        skip_b.push_back(0);
    }
    void random_velocities(unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> g;
        v.resize(x.size());
        for (double& vk : v)
            vk = g(rng);
    }
    int run(bool belly = false, bool reuse = false) {
        Ivec moved(2 * natom());
        std::int32_t niter = -1;
        const auto nb = static_cast<std::int32_t>(ib.size());
        kestro::rattlev(natom(), nbonh ? nbonh : nb, nbonh ? nb - nbonh : 0, 0, ib, jb, igrp, winv,
                        conp, moved, x, v, niter, belly, skip_a, skip_b, reuse);
        return niter;
    }
    // |g| of bond b: the correction it would still need.
    double residual(std::size_t b) const {
        double d = 0;
        for (int c = 0; c < 3; ++c)
            d += (x[ib[b] + c] - x[jb[b] + c]) * (v[ib[b] + c] - v[jb[b] + c]);
        return std::abs(d / ((winv[ib[b] / 3] + winv[jb[b] / 3]) * conp[b]));
    }
    std::array<double, 3> momentum() const {
        std::array<double, 3> p{};
        for (int a = 0; a < natom(); ++a)
            for (int c = 0; c < 3; ++c)
                p[c] += v[3 * a + c] / winv[a];
        return p;
    }
};

Bonded water() {
    Bonded w;
    w.atom(0, 0, 0, 16.0);
    w.atom(0.9572, 0, 0, 1.008);
    w.atom(-0.24, 0.9266, 0, 1.008);
    w.bond(1, 2);
    w.bond(1, 3);
    w.bond(2, 3);
    return w;
}

Bonded chain(int nbond) {
    Bonded s;
    for (int a = 0; a <= nbond; ++a)
        s.atom(1.5 * a, 0.3 * (a % 2), 0.1 * a * a / nbond, 12.0 + (a % 3));
    for (int a = 1; a <= nbond; ++a)
        s.bond(a, a + 1);
    return s;
}

class Rattle : public ::testing::Test {
protected:
    void SetUp() override {
        ro::mdi.ntc = 3;
        ro::mdi.imin = 0;
        ro::mdr.tol = 9.999999747378752e-6;
        ro::mdr.dt = 0.002;
    }
    double limit() const { return ro::mdr.tol / ro::mdr.dt; }
};

TEST_F(Rattle, OneFreeBondIsCorrectedInOnePass) {
    Bonded s;
    s.atom(0, 0, 0, 12.0);
    s.atom(1.1, 0.2, -0.3, 1.008);
    s.bond(1, 2);
    s.random_velocities(3);
    const auto p0 = s.momentum();
    EXPECT_EQ(s.run(), 2);
    EXPECT_LT(s.residual(0), 1e-12);
    const auto p1 = s.momentum();
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p1[c], p0[c], 1e-12);
    // Nothing left to do: one pass.
    EXPECT_EQ(s.run(), 1);
}

TEST_F(Rattle, WaterAndChainEndWithRigidBonds) {
    struct Case {
        const char* name;
        Bonded system;
    };
    Case cases[] = {{"water triangle", water()}, {"10-bond chain", chain(10)}};
    for (Case& c : cases) {
        c.system.random_velocities(11);
        const auto p0 = c.system.momentum();
        const Vec v0 = c.system.v;
        EXPECT_GT(c.system.run(), 2) << c.name;
        for (std::size_t b = 0; b < c.system.ib.size(); ++b)
            EXPECT_LT(c.system.residual(b), limit()) << c.name << ", bond " << b + 1;
        const auto p1 = c.system.momentum();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p1[k], p0[k], 1e-9) << c.name;
        EXPECT_NE(c.system.v, v0) << c.name;
    }
}

TEST_F(Rattle, BondSelections) {
    // Bonds 1-2 count as bonds with hydrogen; ntc 2 treats only those, ntc 1 none.
    struct Case {
        const char* name;
        int ntc;
        std::vector<bool> rigid; // per bond after the call
        int niter;               // 0: more than one pass
    };
    const Case cases[] = {
        {"ntc 1", 1, {false, false, false, false}, 1},
        {"ntc 2", 2, {true, true, false, false}, 0},
        {"ntc 3", 3, {true, true, true, true}, 0},
    };
    for (const Case& c : cases) {
        ro::mdi.ntc = c.ntc;
        Bonded s = chain(4);
        s.nbonh = 2;
        s.random_velocities(5);
        const Vec v0 = s.v;
        const int niter = s.run();
        if (c.niter) {
            EXPECT_EQ(niter, c.niter) << c.name;
        } else {
            EXPECT_GT(niter, 1) << c.name;
        }
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_EQ(s.residual(b) < limit(), c.rigid[b]) << c.name << ", bond " << b + 1;
        if (c.ntc == 1) {
            EXPECT_EQ(s.v, v0);
        }
    }
}

TEST_F(Rattle, SkippedBonds) {
    Bonded s = chain(4);
    s.random_velocities(8);
    const Vec v0 = s.v;
    // Every bond excluded: no bound, one pass, no change.
    s.skip_a.assign(4, 1);
    EXPECT_EQ(s.run(), 1);
    EXPECT_EQ(s.v, v0);
    // The last bond excluded through skip_a, the first through skip_b.
    s.skip_a = {0, 0, 0, 1};
    s.skip_b = {1, 0, 0, 0};
    s.run();
    EXPECT_GT(s.residual(0), limit());
    EXPECT_LT(s.residual(1), limit());
    EXPECT_LT(s.residual(2), limit());
    EXPECT_GT(s.residual(3), limit());
}

TEST_F(Rattle, BellyMovesOnlyTheFreeAtomBySameCorrection) {
    Bonded s;
    s.atom(0, 0, 0, 12.0);
    s.atom(1.0, 0.5, 0, 1.008);
    s.bond(1, 2);
    s.v = {0.1, -0.2, 0.3, 0.5, 0.1, -0.4};
    s.igrp = {0, 1};
    ro::mdr.tol = 1e-12; // converge far enough to compare with the closed form
    const Vec v0 = s.v;
    // The correction keeps both inverse masses in its denominator, so the free atom takes only
    // part of what it needs in each pass and more than one correcting pass is made.
    EXPECT_GT(s.run(true), 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(s.v[c], v0[c]);
    // In the end the free atom has taken the whole relative velocity along the bond.
    const double r[3] = {-1.0, -0.5, 0.0};
    const double d = (r[0] * (0.1 - 0.5) + r[1] * (-0.2 - 0.1)) + r[2] * (0.3 + 0.4);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(s.v[3 + c] - v0[3 + c], d / 1.25 * r[c], 1e-9);
    EXPECT_LT(s.residual(0), limit());
}

TEST_F(Rattle, ShorterListAfterLongerOne) {
    Bonded longer = chain(6);
    longer.random_velocities(1);
    longer.run();
    Bonded shorter = chain(2);
    shorter.random_velocities(2);
    shorter.run(); // spans of two bonds: never read past them
    for (std::size_t b = 0; b < 2; ++b)
        EXPECT_LT(shorter.residual(b), limit());
    // reuse takes the bound of the last call.
    shorter.random_velocities(3);
    shorter.run(false, true);
    EXPECT_LT(shorter.residual(1), limit());
}

TEST_F(Rattle, BadBondAtomIsRefused) {
    Bonded s = chain(2);
    s.random_velocities(1);
    s.jb[1] = 9; // atom 4 of 3
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { s.run(); }), 1);
    EXPECT_EQ(log.text(), " rattlev: bond atom offset = 9 is outside 0 to 6\n");
}

// Callers without a belly pass no belly group; a belly run must have one entry per atom.
TEST_F(Rattle, TheBellyGroupIsNeededOnlyInABellyRun) {
    Bonded with = chain(2), without = chain(2);
    with.random_velocities(4);
    without.random_velocities(4);
    without.igrp.clear();
    with.run();
    without.run();
    EXPECT_EQ(without.v, with.v);
    EXPECT_LT(without.residual(1), limit());
    Bonded belly = chain(2);
    belly.random_velocities(4);
    belly.igrp.pop_back();
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { belly.run(true); }), 1);
    EXPECT_EQ(log.text(), " rattlev: the belly group has 2 entries for 3 atoms\n");
}

TEST_F(Rattle, NoConvergenceWritesTheReportAndEndsTheRun) {
    // Both atoms of the bond frozen: the correction is never applied.
    Bonded s;
    s.atom(0, 0, 0, 12.0);
    s.atom(1.0, 0, 0, 12.0);
    s.bond(1, 2);
    s.v = {0.5, 0, 0, 0, 0, 0};
    s.igrp = {0, 0};
    const std::string report = "\n"
                               "     Velocity resetting (RATTLEV) was not accomplished\n"
                               "     within 3000 iterations\n"
                               "\n"
                               "     Note: This is usually a symptom of some deeper\n"
                               "     problem with the energetics of the system.\n";
    for (const int imin : {0, 1}) {
        ro::mdi.imin = imin;
        kestro::testing::Unit_capture log(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { s.run(true); }), 1);
        EXPECT_EQ(log.text(),
                  report +
                      (imin ? "  *** Especially for minimization, try ntc=1 (no shake)\n" : ""));
    }
    EXPECT_EXIT(
        {
            kestro::testing::Unit_capture log(6);
            s.run(true);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
