// The dispersion and hydrogen-bond corrections of the -D and -DH+ methods: pair energies against
// hand values of the damped C6 formula, the hydrogen-bond switches and angular limits on built
// geometries, invariance under rotation and mirror image, the stops, and the numerical gradients
// against central differences of another step, alone and inside the converged SCF.
#include "xjq/dh_correction_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_get_qm_forces.h"
#include "xjq/tests/nddo_scf_run.h"

namespace kestro {
namespace {

namespace dh = dh_correction_module;
using Zs = std::vector<std::int32_t>;
using Xs = std::vector<double>;

// A text the parser rejects is recorded as a non-fatal failure that quotes it, and the test goes
// on with the zero-initialised m.
dh::Method method(const char* text) {
    dh::Method m{};
    EXPECT_TRUE(qmmm_qmtheorymodule::qmtheory_from_text(m, text)) << text;
    return m;
}

// Bond orders of n atoms with the listed 1-based pairs bonded (order 1).
Xs bonds(int n, const std::vector<std::pair<int, int>>& pairs) {
    // Column-major n by n matrix: the order of pair (i, j) sits at (j - 1) * n + i - 1. Both
    // triangles are filled so that a lookup in either order finds the bond; with n = 6 the pair
    // {4, 5} sets elements 27 and 22.
    Xs b(static_cast<std::size_t>(n * n), 0.0);
    for (auto [i, j] : pairs) {
        b[static_cast<std::size_t>((j - 1) * n + i - 1)] = 1.0;
        b[static_cast<std::size_t>((i - 1) * n + j - 1)] = 1.0;
    }
    return b;
}

// Dispersion energy in kcal/mol of coordinates in Å. e starts at 1, so an expected 0.0 comes out
// only if the call assigns e instead of leaving it or adding to it.
double dispersion(const Zs& z, const Xs& x, const char* m, const Xs& b) {
    double e = 1;
    dh::calc_d_correction(static_cast<int>(z.size()), x, z, method(m), b, e);
    return e;
}

// Hydrogen-bond counterpart of dispersion(), with the same non-zero start of e so that the exact
// zeros expected below prove an assignment.
double hbond(const Zs& z, const Xs& x, const char* m, const Xs& b) {
    double e = 1;
    dh::calc_h_correction(static_cast<int>(z.size()), x, z, method(m), b, e);
    return e;
}

// -C6 f / r^6 scaled, for one pair (r, R0 in nm).
double hand_pair(double c6, double r, double r0, double alpha, double sr, double s6) {
    // The damping is 0.5 at r = sr * r0 and tends to 1 beyond it, so the r^-6 term is switched off
    // at short range. The divisions by 4.184 and 1000 turn J/mol into kcal/mol.
    const double f = 1 / (1 + std::exp(-alpha * (r / (sr * r0) - 1)));
    return -c6 * f / std::pow(r, 6) * s6 / 4.184 / 1000;
}

TEST(DhCorrection, DispersionPairsAgainstHandValues) {
    struct Case {
        int z;
        double distance;
        const char* method;
        double energy;
    };
    // Like atoms keep their own C6, so the first value can be traced with hand_pair: C6 1.65, r
    // 0.35, R0 0.34, alpha 56, sr 0.91 and s6 1.18 give f = 0.99936 and -0.25298. PM6-D has alpha
    // 20, sr 1.04 and s6 0.89, hence f = 0.449 and -0.08578. The DH+ methods must repeat the
    // dispersion of their plain partner, and the underscore spelling must parse as well.
    const Case cases[] = {
        {6, 3.5, "AM1-D*", -0.252980},   {6, 3.5, "PM6-D", -0.0857791},
        {1, 2.5, "AM1-D*", -0.184773},   {1, 2.5, "PM6-D", -0.00140012},
        {6, 3.5, "PM6-DH+", -0.0857791}, {1, 2.5, "AM1_DH+", -0.184773},
    };
    for (const Case& c : cases) {
        // The pair lies off the origin and is separated along y, so only the distance may matter.
        const Xs x = {0.1, -0.2, 0.3, 0.1, -0.2 + c.distance, 0.3};
        const double e = dispersion({c.z, c.z}, x, c.method, bonds(2, {}));
        // The tolerance is relative because the energies span two orders of magnitude and are
        // written to six significant digits.
        EXPECT_NEAR(e, c.energy, 5e-6 * std::abs(c.energy)) << c.method << " " << c.z;
    }
    // For two equal atoms the mixing rules must give back the element's own C6 and radius.
    double c6 = 0, r0 = 0;
    dh::get_c6_req(method("AM1-D*"), 8, 8, c6, r0);
    EXPECT_NEAR(c6, 0.70, 1e-14);
    EXPECT_NEAR(r0, 152.0, 1e-12);
    dh::get_c6_req(method("PM6-D"), 1, 6, c6, r0);
    // Mixed pair by the Slater-Kirkwood form 2 (Ca^2 Cb^2 Na Nb)^(1/3) / ((Ca Nb^2)^(1/3) + (Cb
    // Na^2)^(1/3)), here with H (0.16, 0.80) and C (1.65, 2.50): about 0.514. The radius is the
    // ratio of summed cubes to summed squares, about 163.6.
    const double ch = 2 * std::cbrt(0.16 * 0.16 * 1.65 * 1.65 * 0.8 * 2.5) /
                      (std::cbrt(2.5 * 2.5 * 0.16) + std::cbrt(0.8 * 0.8 * 1.65));
    EXPECT_NEAR(c6, ch, 1e-14);
    EXPECT_NEAR(r0, (156.0 * 156 * 156 + 170.0 * 170 * 170) / (156.0 * 156 + 170.0 * 170), 1e-12);
    // One atom forms no pair, even one without parameters.
    EXPECT_EQ(dispersion({34}, {0, 0, 0}, "PM6-D", bonds(1, {})), 0.0);
}

// The whole energy is summed again over all 15 pairs from constants written here, so a wrong table
// row or mixing rule in the module shows up. Only PM6-D gives a four-partner carbon a smaller C6.
TEST(DhCorrection, FourPartnerCarbonUnderPm6) {
    // Methane-like carbon (atom 1) bonded to four hydrogens, and a far carbon (atom 6).
    const Zs z = {6, 1, 1, 1, 1, 6};
    const Xs x = {0,     0,    0,     0.63, 0.63,  0.63,  -0.63, -0.63, 0.63,
                  -0.63, 0.63, -0.63, 0.63, -0.63, -0.63, 0,     0,     3.8};
    const Xs b = bonds(6, {{1, 2}, {1, 3}, {1, 4}, {1, 5}});
    struct Constants {
        const char* name;
        double alpha, sr, s6, radius_h;
        bool marked;
    };
    // marked says whether the method swaps the C6 of the four-partner carbon, 0.95 for 1.65.
    // AM1-D* is the control that must ignore the bonding.
    for (const Constants& k : {Constants{"PM6-D", 20.0, 1.04, 0.89, 156.0, true},
                               Constants{"AM1-D*", 56.0, 0.91, 1.18, 120.0, false}}) {
        double expected = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = i + 1; j < 6; ++j) {
                const auto row = [&](int a) {
                    struct R {
                        double c6, n, r;
                    };
                    if (z[a] == 1)
                        return R{0.16, 0.80, k.radius_h};
                    // Only atom 0 has four partners; the far carbon has no bonds and keeps 1.65
                    // under both methods.
                    return R{a == 0 && k.marked ? 0.95 : 1.65, 2.50, 170.0};
                };
                const auto a = row(i), c = row(j);
                const double c6 = 2 * std::cbrt(a.c6 * a.c6 * c.c6 * c.c6 * a.n * c.n) /
                                  (std::cbrt(c.n * c.n * a.c6) + std::cbrt(a.n * a.n * c.c6));
                const double r0 = (a.r * a.r * a.r + c.r * c.r * c.r) / (a.r * a.r + c.r * c.r);
                double d2 = 0;
                for (int q = 0; q < 3; ++q)
                    d2 += (x[3 * i + q] - x[3 * j + q]) * (x[3 * i + q] - x[3 * j + q]);
                // hand_pair wants nm: 0.1 converts the distance from Å, and 2 * r0 / 1000 turns
                // the mean radius in pm into the pair's R0, so 170 becomes 0.34.
                expected += hand_pair(c6, 0.1 * std::sqrt(d2), 2 * r0 / 1000, k.alpha, k.sr, k.s6);
            }
        EXPECT_NEAR(dispersion(z, x, k.name, b), expected, 1e-12 * std::abs(expected)) << k.name;
    }
    // With three partners the carbon keeps its own row.
    const Xs three = bonds(6, {{1, 2}, {1, 3}, {1, 4}});
    EXPECT_NE(dispersion(z, x, "PM6-D", three), dispersion(z, x, "PM6-D", b));
}

TEST(DhCorrection, StopsWithTheirLines) {
    struct Case {
        Zs z;
        const char* method;
        std::string lines;
    };
    // Two ways to stop: an element without parameters in the chosen method's table, and a method
    // that has no dispersion correction at all. The first case pins the complete text, the others
    // a part of it.
    const Case cases[] = {
        {{6, 34},
         "PM6-D",
         " KESTRO BOMB in subroutine get_c6_req (dh_correction_module)\n"
         " Parameters for dispersion correction are not available for this atom.\n"
         " Bye bye.\n"},
        {{6, 26}, "AM1-D*", "get_c6_req (dh_correction_module)"},
        {{6, 6},
         "PM3",
         "calc_d_correction (dh_correction_module)\n"
         " Dispersion correction for selected QM method is not supported.\n"},
    };
    for (const Case& c : cases) {
        // The capture has to exist before the call that stops, since the message is looked up in
        // its text afterwards.
        testing::Unit_capture log(6);
        EXPECT_EQ(testing::exit_status_of([&] {
                      double e = 0;
                      dh::calc_d_correction(2, Xs{0, 0, 0, 0, 0, 3}, c.z, method(c.method),
                                            bonds(2, {}), e);
                  }),
                  1)
            << c.method;
        EXPECT_NE(log.text().find(c.lines), std::string::npos) << log.text();
    }
}

// O(A)-H ... O(B)=C on the x axis: A also bonded to X at 109.48 degrees from the hydrogen, so
// every angular factor is 1 and the term is c f_H f_damp / r_AB^2.
struct Linear {
    Zs z = {8, 1, 8, 6, 6};
    Xs x;
    Xs b = bonds(5, {{1, 2}, {1, 5}, {3, 4}});
    // Atom order is A, H, B, C, X, and the bond list relies on it. Linear(0.97, 2.9) puts H at
    // 0.97, B at 2.9 and C at 4.12, so H to B is 1.93 Å. X lies in the xy plane, 1.43 Å from A.
    Linear(double r_ah, double r_ab) {
        const double t = 1.910786465083392;
        x = {0,
             0,
             0,
             r_ah,
             0,
             0,
             r_ab,
             0,
             0,
             r_ab + 1.22,
             0,
             0,
             1.43 * std::cos(t),
             1.43 * std::sin(t),
             0};
    }
};

// Equals 0.5 at r = r0 and rises with r, so 1 - logistic() is the matching switch-off. At 0.97 Å
// with steepness 60 and r0 1.2 the exponent is 11.5, which leaves f_H only about 1e-5 below 1.
double logistic(double a, double r, double r0) {
    return 1 / (1 + std::exp(-a * (r / r0 - 1)));
}

TEST(DhCorrection, HydrogenBondSwitches) {
    for (const char* m : {"PM6-DH+", "AM1-DH+"}) {
        const double c = m[0] == 'P' ? -21.08647211964663 : -50.95897428914602;
        // Damping on at 2.4 A (first factor 0.5) and off at 7 A (second factor 0.5).
        const Linear on(0.97, 2.4), off(0.97, 7.0), near(1.2, 3.0);
        const double fh = 1 - logistic(60, 0.97, 1.2);
        EXPECT_NEAR(hbond(on.z, on.x, m, on.b),
                    c * fh * 0.5 * (1 - logistic(10, 2.4, 7)) / (2.4 * 2.4), 1e-12)
            << m;
        EXPECT_NEAR(hbond(off.z, off.x, m, off.b), c * fh * logistic(100, 7, 2.4) * 0.5 / 49, 1e-14)
            << m;
        // The hydrogen 1.2 A from the nearer heavy atom: f_H = 0.5.
        EXPECT_NEAR(hbond(near.z, near.x, m, near.b),
                    c * 0.5 * logistic(100, 3, 2.4) * (1 - logistic(10, 3, 7)) / 9, 1e-12)
            << m;
    }
    // A-H-B at 90 degrees and below contributes nothing; just above it does. The acceptor's
    // partner stays on the H-B line so that only the A-H-B angle changes.
    for (double angle : {90.0, 75.0, 100.0}) {
        // Turns the acceptor and its carbon about the hydrogen. The direction (cos a, sin a) with
        // a = 180 - angle makes the A-H-B angle equal to angle: 100 degrees gives a = 80.
        Linear g(0.97, 2.9);
        const double a = (180.0 - angle) * std::numbers::pi / 180;
        // The right angle uses exact components because cos of the rounded pi/2 is about 6e-17,
        // not 0, which would put the angle a hair above the limit while the test expects exactly
        // 0.
        const double ux = angle == 90.0 ? 0.0 : std::cos(a), uy = angle == 90.0 ? 1.0 : std::sin(a);
        for (int k : {2, 3}) {
            const double d = k == 2 ? 1.93 : 1.93 + 1.22;
            g.x[3 * k] = 0.97 + d * ux;
            g.x[3 * k + 1] = d * uy;
        }
        const double e = hbond(g.z, g.x, "PM6-DH+", g.b);
        if (angle <= 90) {
            EXPECT_EQ(e, 0.0) << angle;
        } else {
            // Law of cosines for A to B, with the sign turned because a is the supplement of the
            // angle: at 100 degrees r2 is about 5.316 and r about 2.306 Å. Off the line the term
            // also carries the squared cosine of the angle, about 0.030.
            const double r2 = 0.97 * 0.97 + 1.93 * 1.93 + 2 * 0.97 * 1.93 * std::cos(a);
            const double r = std::sqrt(r2), ct = std::cos(angle * std::numbers::pi / 180);
            EXPECT_NEAR(e,
                        -21.08647211964663 * ct * ct * (1 - logistic(60, 0.97, 1.2)) *
                            logistic(100, r, 2.4) * (1 - logistic(10, r, 7)) / r2,
                        1e-12)
                << angle;
        }
    }
    // A carbonyl oxygen acceptor whose partner is nearer to the hydrogen than itself: 0.
    Linear flipped(0.97, 2.9);
    // Element 9 is the x of atom 4. Its new place, 1.68, is 0.71 Å from the hydrogen, against 1.93
    // Å for the oxygen.
    flipped.x[9] = 2.9 - 1.22;
    EXPECT_EQ(hbond(flipped.z, flipped.x, "PM6-DH+", flipped.b), 0.0);
    // Collinear atoms have no dihedral.
    EXPECT_EQ(dh::hdihedral(5, flipped.x, 1, 2, 3, 4), 0.0);
}

// Two waters with the oxygens about 2.9 Å apart; atom 3 of the first points at the second oxygen.
// The geometry has no symmetry, so no gradient component vanishes by accident of placement.
const Zs dimer_z = {8, 1, 1, 8, 1, 1};
const Xs dimer_x = {-1.55, 0.02,  0.01, -1.93, -0.76, -0.40, -0.60, 0.03, -0.04,
                    1.35,  -0.01, 0.02, 1.71,  0.66,  -0.57, 1.69,  0.22, 0.88};
const Xs dimer_b = bonds(6, {{1, 2}, {1, 3}, {4, 5}, {4, 6}});

TEST(DhCorrection, WaterDimerUnderRotationAndMirror) {
    for (const char* m : {"PM6-DH+", "AM1-DH+"}) {
        const double e = hbond(dimer_z, dimer_x, m, dimer_b);
        // Makes sure the bond really contributes; the invariance checks below would also hold for
        // an energy of zero.
        EXPECT_LT(e, -0.1) << m;
        // A turn of 0.7 rad about z, then -1.1 rad about x, then a shift by (3.0, -1.0, 0.5). The
        // mirror image negates z, which changes the sign of dihedrals but must not change the
        // energy.
        const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(-1.1), s2 = std::sin(-1.1);
        Xs rotated = dimer_x, mirrored = dimer_x;
        for (std::size_t i = 0; i < rotated.size(); i += 3) {
            const double x = dimer_x[i], y = dimer_x[i + 1], z = dimer_x[i + 2];
            const double x1 = c * x - s * y, y1 = s * x + c * y;
            rotated[i] = x1 + 3.0;
            rotated[i + 1] = c2 * y1 - s2 * z - 1.0;
            rotated[i + 2] = s2 * y1 + c2 * z + 0.5;
            mirrored[i + 2] = -z;
        }
        EXPECT_NEAR(hbond(dimer_z, rotated, m, dimer_b), e, 1e-12) << m;
        EXPECT_NEAR(hbond(dimer_z, mirrored, m, dimer_b), e, 1e-12) << m;
        EXPECT_NEAR(dispersion(dimer_z, rotated, m, dimer_b),
                    dispersion(dimer_z, dimer_x, m, dimer_b), 1e-12);
    }
}

TEST(DhCorrection, UnusualBondingStops) {
    // A nitrogen with five partners, near a water whose hydrogen qualifies the triple.
    const Zs z = {7, 1, 1, 1, 1, 1, 8, 1, 1};
    // Five hydrogens at 1 Å leave the -z side of the nitrogen open, where the water oxygen sits
    // 2.9 Å away with one hydrogen turned towards the nitrogen.
    const Xs x = {0, 0, 0, 1.0, 0, 0, -1.0, 0,   0, 0,    1.0,  0, 0,   -1.0,
                  0, 0, 0, 1.0, 0, 0, -2.9, 0.3, 0, -2.0, -0.9, 0, -3.2};
    const Xs b = bonds(9, {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {7, 8}, {7, 9}});
    testing::Unit_capture log(6);
    EXPECT_EQ(testing::exit_status_of([&] { hbond(z, x, "PM6-DH+", b); }), 1);
    EXPECT_NE(log.text().find(" KESTRO BOMB in subroutine calc_h_corr2 (dh_correction_module)\n"
                              " Unusual bond definitions for H-bond correction.\n Bye bye.\n"),
              std::string::npos)
        << log.text();
}

// Central differences of step h of f(x).
template <class F> Xs differences(const Xs& x0, double h, F f) {
    // Each coordinate starts from a fresh copy of x0, so rounding from the steps cannot build up.
    // f runs twice per coordinate, and if it stores its argument the last stored geometry is a
    // displaced one.
    Xs g(x0.size());
    for (std::size_t k = 0; k < x0.size(); ++k) {
        Xs x = x0;
        x[k] += h;
        const double plus = f(x);
        x[k] -= 2 * h;
        g[k] = (plus - f(x)) / (2 * h);
    }
    return g;
}

// The tolerance is relative to the largest difference, and a scale of 0 ends the check, since it
// would compare nothing. The components must also sum to zero along each axis, because moving all
// atoms together leaves the energy unchanged.
void expect_gradient(const Xs& g, const Xs& fd, const char* what) {
    double scale = 0, sum[3] = {0, 0, 0};
    for (std::size_t k = 0; k < g.size(); ++k) {
        scale = std::max(scale, std::abs(fd[k]));
        sum[k % 3] += g[k];
    }
    ASSERT_GT(scale, 0) << what;
    for (std::size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(g[k], fd[k], 1e-5 * scale) << what << " " << k;
    for (double s : sum)
        EXPECT_NEAR(s, 0.0, 1e-5 * scale) << what;
}

TEST(DhCorrection, GradientsEqualDifferencesOfAnotherStep) {
    for (const char* m : {"PM6-DH+", "AM1-DH+", "PM6-D", "AM1-D*"}) {
        Xs g(dimer_x.size(), 0.0);
        dh::calc_d_grad(6, dimer_x, dimer_z, method(m), dimer_b, g);
        expect_gradient(
            g,
            differences(dimer_x, 1e-4,
                        [&](const Xs& x) { return dispersion(dimer_z, x, m, dimer_b); }),
            m);
    }
    for (const char* m : {"PM6-DH+", "AM1-DH+"}) {
        Xs g(dimer_x.size(), 0.0);
        dh::calc_h_grad(6, dimer_x, dimer_z, method(m), dimer_b, g);
        expect_gradient(
            g,
            differences(dimer_x, 1e-4, [&](const Xs& x) { return hbond(dimer_z, x, m, dimer_b); }),
            m);
    }
    // Two atoms alone: equal and opposite.
    Xs g(6, 0.0);
    dh::calc_d_grad(2, Xs{0, 0, 0, 1.1, 2.0, 2.5}, Zs{6, 8}, method("PM6-D"), bonds(2, {}), g);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(g[c], -g[3 + c], 1e-9);
}

class DhScf : public ::testing::Test {
protected:
    // Runs even when a fatal assertion leaves the test early, so the region records do not reach
    // the next test.
    void TearDown() override { qmmm_test::release_region(); }
};

// Overwrites the positions in the region record and runs one energy step. The region must already
// be set up for as many atoms as x holds, since the copy checks no size.
double heat_at(const Xs& x) {
    std::copy(x.begin(), x.end(), qmmm_module::qmmm_struct.qm_positions.begin());
    return qmmm_test::heat();
}

TEST_F(DhScf, ConvergedHeatAndForcesOfTheWaterDimer) {
    for (const char* m : {"PM6-DH+", "AM1-DH+", "PM6-D"}) {
        std::string log;
        ASSERT_TRUE(qmmm_test::scf_region(dimer_z, dimer_x, m, 0, {}, &log)) << m << log;
        // The differences divide by 2e-4, so an error of 1e-8 in one heat would shift a force by
        // 5e-5, half of the tolerance below. Hence the tighter convergence.
        qmmm_test::tight_scf();
        heat_at(dimer_x);
        const auto& rs = qmmm_module::qmmm_struct;
        double d = 0, h = 0;
        // Same coordinates and method as the energy step, so the values stored in the record must
        // match bit for bit.
        dh::dh_correction(6, dimer_x, dimer_z, method(m), d, h);
        EXPECT_EQ(rs.dispersion_correction, d) << m;
        EXPECT_EQ(rs.hbond_energy, h) << m;
        // dh_correction takes no bond matrix, so agreement with dimer_b shows that the bonds it
        // works with are those of two intact waters.
        EXPECT_NEAR(d, dispersion(dimer_z, dimer_x, m, dimer_b), 1e-12) << m;
        if (std::string(m).ends_with("H+"))
            EXPECT_NEAR(h, hbond(dimer_z, dimer_x, m, dimer_b), 1e-12) << m;
        else
            EXPECT_EQ(h, 0.0) << m;
        Xs g(dimer_x.size(), 0.0);
        // Must come before the differences: it has no geometry argument and relies on the state
        // left by heat_at(dimer_x), while the differences overwrite the positions and end on a
        // displaced geometry.
        qm2_get_qm_forces(g);
        const Xs fd = differences(dimer_x, 1e-4, heat_at);
        for (std::size_t k = 0; k < g.size(); ++k)
            EXPECT_NEAR(g[k], fd[k], 1e-4) << m << " " << k;
    }
}

} // namespace
} // namespace kestro
