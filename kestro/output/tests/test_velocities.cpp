/*
 * Tests the matrix inversion, the drawing of starting velocities, and the analysis and removal of
 * centre-of-mass motion. Expected values come from separate calculations: cofactor determinants, a
 * replay of the random stream, a body whose motion is known in advance, and sums worked by hand.
 * Matrices are stored column by column, and coordinates and velocities as x, y, z per atom. The
 * fixture sets the global flags before each velocity test and puts them back afterwards.
 */
#include "kestro/output/velocities.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/amoeba_mdin.h"
#include "kestro/core/extra_logical.h"
#include "lib/random.h"
#include "lib/tests/unit_capture.h"

namespace {

using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

using Matrix = std::vector<double>; // column by column

// Determinant by cofactor expansion along the first column.
double cofactor_det(const Matrix& a, int n) {
    // Each term leaves out column 0 and row r and alternates in sign. For {1, 2, 3, 4}, stored by
    // columns, this gives 1 * 4 - 2 * 3 = -2. The cost grows as a factorial, which is fine for the
    // sizes up to 6 used here.
    if (n == 1)
        return a[0];
    double d = 0;
    for (int r = 0; r < n; ++r) {
        Matrix minor;
        for (int j = 1; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (i != r)
                    minor.push_back(a[i + j * n]);
        d += (r % 2 == 0 ? 1 : -1) * a[r] * cofactor_det(minor, n - 1);
    }
    return d;
}

// Replaces a by its inverse and returns the determinant. det starts at -1 so that a matinv that
// never wrote it could not pass the tests expecting 0.
double invert(Matrix& a, int n) {
    std::vector<std::int32_t> w1(n), w2(n);
    double det = -1;
    kestro::matinv(a.data(), n, det, w1.data(), w2.data());
    return det;
}

// Powers of two have exact reciprocals and products, here 2 * 4 * 8 = 64, so plain equality is
// right.
TEST(Matinv, DiagonalMatrix) {
    Matrix a = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    EXPECT_EQ(invert(a, 3), 64.0);
    EXPECT_EQ(a, (Matrix{0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}));
}

// The fixed seed makes the matrices repeatable. The zero is not put into the 1 by 1 matrix, which
// would become singular. Multiplying the saved original by the inverse must give the identity.
TEST(Matinv, InverseAndDeterminantOfGeneralMatrices) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int n : {1, 2, 3, 4, 6}) {
        Matrix a(n * n);
        for (double& v : a)
            v = u(rng);
        if (n > 1)
            a[0] = 0.0; // a zero first pivot forces interchanges
        Matrix inv = a;
        const double det = invert(inv, n);
        EXPECT_NEAR(det, cofactor_det(a, n), 1e-12 * std::max(1.0, std::abs(det))) << "n " << n;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0;
                for (int k = 0; k < n; ++k)
                    s += a[i + k * n] * inv[k + j * n];
                EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << "n " << n << " at " << i << j;
            }
    }
}

// A singular matrix is reported through a zero determinant, and the 1 by 1 zero stays 0 instead of
// becoming infinite. In the last matrix the columns are 1, 2 and 3 times (1, 2, 3); only its
// determinant is checked.
TEST(Matinv, SingularMatrices) {
    Matrix zero1 = {0.0};
    EXPECT_EQ(invert(zero1, 1), 0.0);
    EXPECT_EQ(zero1[0], 0.0);
    Matrix one = {4.0};
    EXPECT_EQ(invert(one, 1), 4.0);
    EXPECT_EQ(one[0], 0.25);
    Matrix rank1 = {1, 2, 3, 2, 4, 6, 3, 6, 9};
    EXPECT_EQ(invert(rank1, 3), 0.0);
}

// The flags are globals shared by the whole test program. Resetting them in TearDown matters
// because one test switches on both iamoeba and beeman_integrator.
class Velocities : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::extra_logical.master = 1;
        kestro::amoeba_mdin::iamoeba = 0;
        kestro::amoeba_mdin::beeman_integrator = 0;
    }
    void TearDown() override {
        kestro::extra_logical.master = 0;
        kestro::amoeba_mdin::iamoeba = 0;
        kestro::amoeba_mdin::beeman_integrator = 0;
    }
};

// Seeding again with 4321 replays the same stream, so the comparison fixes the order of the draws:
// x, y, z of each atom, then the two extra values. Drawing in another order would keep the
// statistics but change every seeded run.
TEST_F(Velocities, SetvelDrawsAtomByAtomThenExtras) {
    const std::vector<double> winv = {1.0 / 12.0, 1.0, 1.0 / 16.0};
    const double temp = 300.0, extra_mass = 5.0;
    std::vector<double> v(11);
    kestro::random::vxrset(4321);
    kestro::setvel(3, v.data(), winv.data(), temp, 2, extra_mass);

    // At 300 this is about 0.596, so the first atom, with inverse mass 1/12, gets a spread of
    // about 0.223.
    const double kt = temp * 0.00831441 / 4.184;
    kestro::random::vxrset(4321);
    std::vector<double> expected(11);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            kestro::random::gauss(0.0, std::sqrt(kt * winv[i]), expected[3 * i + k]);
    for (int e = 0; e < 2; ++e)
        kestro::random::gauss(0.0, std::sqrt(kt / extra_mass), expected[9 + e]);
    EXPECT_EQ(v, expected);

    // With both flags on, the nine atom velocities are scaled by 20.455 while the two extra values
    // stay as drawn.
    kestro::amoeba_mdin::iamoeba = 1;
    kestro::amoeba_mdin::beeman_integrator = 1;
    std::vector<double> beeman(11);
    kestro::random::vxrset(4321);
    kestro::setvel(3, beeman.data(), winv.data(), temp, 2, extra_mass);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(beeman[i], 20.455 * v[i]) << i;
    EXPECT_EQ(beeman[9], v[9]);
    EXPECT_EQ(beeman[10], v[10]);
}

// Dividing by winv multiplies by the mass, which runs from 1 to 16, so every atom weighs equally
// in the average. With 60000 components the relative scatter is about sqrt(2 / 60000) = 0.6 %,
// well inside the 3 % allowed.
TEST_F(Velocities, SetvelGivesTheRequestedTemperature) {
    const int n = 20000;
    std::vector<double> winv(n), v(3 * n);
    for (int i = 0; i < n; ++i)
        winv[i] = 1.0 / (1.0 + i % 16);
    kestro::random::vxrset(99);
    kestro::setvel(n, v.data(), winv.data(), 250.0, 0, 1.0);
    double ekin2 = 0;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            ekin2 += v[3 * i + k] * v[3 * i + k] / winv[i];
    const double t = ekin2 / (3.0 * n * 0.00831441 / 4.184);
    EXPECT_NEAR(t, 250.0, 250.0 * 0.03);
}

// The entries start at 3.0 so that any left unwritten would show; the eight are two atoms of three
// components plus two extras.
TEST_F(Velocities, SetvelBelowTheLowestTemperatureZeroesEverything) {
    const std::vector<double> winv = {1.0, 1.0};
    std::vector<double> v(8, 3.0);
    kestro::setvel(2, v.data(), winv.data(), 5e-7, 2, 1.0);
    EXPECT_EQ(v, std::vector<double>(8, 0.0));
}

// Four atoms off any line, moving as a rigid body: v = V + w x (r - c).
struct Rigid {
    std::vector<double> x = {0.3, -0.2, 0.1, 1.4, 0.2, -0.3, -0.5, 1.1, 0.4, 0.2, 0.1, 1.3};
    std::vector<double> m = {12.0, 1.0, 16.0, 14.0};
    std::array<double, 3> vel{0.2, -0.1, 0.05}, w{0.3, -0.4, 0.7}, c{};
    std::vector<double> v;
    // The centre c must be complete before the second loop, as the velocities depend on the
    // distance from it. The masses add up to 43, so c[0] = (3.6 + 1.4 - 8.0 + 2.8) / 43, about
    // -0.0047. Turning about this centre adds no net momentum, which makes vel the centre-of-mass
    // velocity.
    Rigid() {
        double tm = 0;
        for (int i = 0; i < 4; ++i) {
            tm += m[i];
            for (int k = 0; k < 3; ++k)
                c[k] += m[i] * x[3 * i + k];
        }
        for (double& ck : c)
            ck /= tm;
        for (int i = 0; i < 4; ++i) {
            const double d[3] = {x[3 * i] - c[0], x[3 * i + 1] - c[1], x[3 * i + 2] - c[2]};
            v.push_back(vel[0] + w[1] * d[2] - w[2] * d[1]);
            v.push_back(vel[1] + w[2] * d[0] - w[0] * d[2]);
            v.push_back(vel[2] + w[0] * d[1] - w[1] * d[0]);
        }
    }
};

// Every output starts at a marker value, which shows afterwards whether cenmas wrote it. vcm, acm
// and ocm copy xcm, so xcm has to be declared first.
struct Cm_out {
    static constexpr double unset = -777.0;
    double ekcm = unset, ekrot = unset;
    std::array<double, 3> xcm{unset, unset, unset}, vcm = xcm, acm = xcm, ocm = xcm;
};

Cm_out run_cenmas(const Rigid& s, int icm) {
    Cm_out o;
    kestro::cenmas(4, s.x.data(), s.v.data(), s.m.data(), o.ekcm, o.xcm.data(), o.vcm.data(),
                   o.acm.data(), o.ekrot, o.ocm.data(), icm);
    return o;
}

// A higher magnitude of icm fills in more outputs: 1 gives xcm, 2 adds vcm and ekcm, 3 adds acm, 4
// adds ocm and ekrot. The report is printed for 4 and 6 but not for 5 or -4, and 0 leaves
// everything untouched.
TEST_F(Velocities, CenmasLevels) {
    struct Case {
        int icm;
        bool xcm, vcm, acm, ocm, report;
    };
    const Case cases[] = {
        {0, false, false, false, false, false}, {1, true, false, false, false, false},
        {-1, true, false, false, false, false}, {2, true, true, false, false, false},
        {3, true, true, true, false, false},    {4, true, true, true, true, true},
        {5, true, true, true, true, false},     {-4, true, true, true, true, false},
        {6, true, true, true, true, true}};
    const Rigid s;
    for (const Case& c : cases) {
        Unit_capture log(6);
        const Cm_out o = run_cenmas(s, c.icm);
        const std::string name = "icm " + std::to_string(c.icm);
        EXPECT_EQ(o.xcm[0] != Cm_out::unset, c.xcm) << name;
        EXPECT_EQ(o.vcm[0] != Cm_out::unset, c.vcm) << name;
        EXPECT_EQ(o.ekcm != Cm_out::unset, c.vcm) << name;
        EXPECT_EQ(o.acm[0] != Cm_out::unset, c.acm) << name;
        EXPECT_EQ(o.ocm[0] != Cm_out::unset, c.ocm) << name;
        EXPECT_EQ(o.ekrot != Cm_out::unset, c.ocm) << name;
        EXPECT_EQ(!log.text().empty(), c.report) << name;
    }
}

// The body was built from known vel and w, so cenmas has to recover them. The speed squared is
// 0.04 + 0.01 + 0.0025 = 0.0525, which makes the translational energy 0.5 * 43 * 0.0525 = 1.12875.
TEST_F(Velocities, CenmasOfARigidBody) {
    const Rigid s;
    Unit_capture log(6);
    const Cm_out o = run_cenmas(s, 4);
    double tm = 0, ek = 0;
    for (int i = 0; i < 4; ++i) {
        tm += s.m[i];
        for (int k = 0; k < 3; ++k)
            ek += 0.5 * s.m[i] * s.v[3 * i + k] * s.v[3 * i + k];
    }
    const double speed2 = s.vel[0] * s.vel[0] + s.vel[1] * s.vel[1] + s.vel[2] * s.vel[2];
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o.xcm[k], s.c[k], 1e-14);
        EXPECT_NEAR(o.vcm[k], s.vel[k], 1e-14);
        EXPECT_NEAR(o.ocm[k], s.w[k], 1e-12);
    }
    EXPECT_NEAR(o.ekcm, 0.5 * tm * speed2, 1e-13);
    // Rigid motion: kinetic energy splits exactly into translation and rotation.
    EXPECT_NEAR(o.ekcm + o.ekrot, ek, 1e-12);
    char line[100];
    std::snprintf(line, sizeof line,
                  "\n   KE Trans =%11.4f   KE Rot =%11.4f   C.O.M. Vel =%12.6f\n", o.ekcm, o.ekrot,
                  std::sqrt(speed2));
    EXPECT_EQ(log.text(), line);
}

// All three atoms lie on the line x = y = z. Point masses have no inertia about their own line, so
// the tensor cannot be inverted and the run has to end with status 1.
TEST_F(Velocities, CenmasStopsOnALinearMolecule) {
    const std::vector<double> x = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    const std::vector<double> v = {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3};
    const std::vector<double> m = {1, 2, 3};
    double ekcm, ekrot, xcm[3], vcm[3], acm[3], ocm[3];
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  kestro::cenmas(3, x.data(), v.data(), m.data(), ekcm, xcm, vcm, acm, ekrot, ocm,
                                 4);
              }),
              1);
    EXPECT_EQ(log.text(), "\n     %CENMAS-F-INERTIA_TENSOR,  determinant is zero ... stop\n");
}

TEST_F(Velocities, StopcmRemovesTranslationAndRotation) {
    Rigid s;
    // Level 5 computes every output without printing. It has to run first, because stopcm changes
    // s.v in place.
    const Cm_out o = run_cenmas(s, 5);
    {
        Unit_capture log(6);
        kestro::stopcm(4, s.x.data(), s.v.data(), o.xcm.data(), o.vcm.data(), o.ocm.data(), 1);
        EXPECT_EQ(log.text(), "\n   Translational and rotational motion removed\n");
    }
    for (double vi : s.v)
        EXPECT_NEAR(vi, 0.0, 1e-12); // the motion was rigid, so nothing is left

    // With zero rotation passed in, only the velocity is subtracted from each atom. The last
    // argument of 0 keeps stopcm silent.
    Rigid t;
    const std::array<double, 3> none{0, 0, 0};
    std::vector<double> before = t.v;
    Unit_capture log(6);
    kestro::stopcm(4, t.x.data(), t.v.data(), o.xcm.data(), t.vel.data(), none.data(), 0);
    EXPECT_EQ(log.text(), "");
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(t.v[3 * i + k], before[3 * i + k] - t.vel[k]);
}

// Random velocities are not rigid, so internal motion remains. Running cenmas again on the changed
// velocities shows that the overall motion is gone.
TEST_F(Velocities, StopcmLeavesNoMomentumOnRandomVelocities) {
    Rigid s;
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (double& vi : s.v)
        vi = g(rng);
    Cm_out o = run_cenmas(s, 5);
    kestro::stopcm(4, s.x.data(), s.v.data(), o.xcm.data(), o.vcm.data(), o.ocm.data(), 0);
    o = run_cenmas(s, 5);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o.vcm[k], 0.0, 1e-13);
        EXPECT_NEAR(o.acm[k], 0.0, 1e-12);
    }
}

// ek holds, per axis, the squared momentum of each molecule over its mass, summed without a factor
// of one half: 1/5 + 4/4 = 1.2 for x. The empty molecule has mass 0 and must add nothing, since
// 0/0 would spoil the sums.
TEST_F(Velocities, EkcmrSumsMolecularMomenta) {
    // Molecules of 2, 0 and 1 atoms.
    const std::vector<std::int32_t> nsp = {2, 0, 1};
    const std::vector<double> m = {2.0, 3.0, 4.0};
    const std::vector<double> tma = {5.0, 0.0, 4.0};
    const std::vector<double> v = {1, 0, 2, -1, 1, 0, 0.5, 0.5, -1};
    const std::vector<double> x = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    std::vector<double> xr = x;
    double ek[3];
    kestro::ekcmr(3, nsp.data(), tma.data(), ek, xr.data(), v.data(), m.data(), 1, 3);
    // p1 = 2 (1,0,2) + 3 (-1,1,0) = (-1, 3, 4); p2 = 4 (0.5, 0.5, -1) = (2, 2, -4)
    EXPECT_DOUBLE_EQ(ek[0], 1.0 / 5 + 4.0 / 4);
    EXPECT_DOUBLE_EQ(ek[1], 9.0 / 5 + 4.0 / 4);
    EXPECT_DOUBLE_EQ(ek[2], 16.0 / 5 + 16.0 / 4);
    // Positions become relative to the centre of their molecule. The first centre is 3 (1, 2, 3) /
    // 5 = (0.6, 1.2, 1.8), and a lone atom ends at the origin.
    const std::vector<double> rel = {-0.6, -1.2, -1.8, 0.4, 0.8, 1.2, 0, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(xr[i], rel[i], 1e-15) << i;

    // Only atom 2 counts.
    xr = x;
    // The last two arguments are the first and last atom, counted from 1. The momentum is then
    // (-3, 3, 0), still divided by the whole molecule's mass: 9/5.
    kestro::ekcmr(3, nsp.data(), tma.data(), ek, xr.data(), v.data(), m.data(), 2, 2);
    EXPECT_DOUBLE_EQ(ek[0], 9.0 / 5);
    EXPECT_DOUBLE_EQ(ek[1], 9.0 / 5);
    EXPECT_DOUBLE_EQ(ek[2], 0.0);

    // The call changes xr in place, so it is restored first. A range that ends before it starts
    // gives zero energies, yet the positions are still shifted for every atom.
    xr = x;
    kestro::ekcmr(3, nsp.data(), tma.data(), ek, xr.data(), v.data(), m.data(), 3, 1);
    EXPECT_EQ(ek[0], 0.0);
    EXPECT_EQ(ek[1], 0.0);
    EXPECT_EQ(ek[2], 0.0);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(xr[i], rel[i], 1e-15) << i;
}

} // namespace
