// The CHARMM Urey-Bradley and improper terms, the torsion geometry they share with CMAP, and the
// CMAP grid code: closed forms, minima, the improper's seam, finite differences, the grid's
// exact values at its points and its accuracy between them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kestro/core/am_val_geom_torsion.h"
#include "kestro/core/charmm_mod.h"
#include "kestro/core/cmap_grid.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using charmm_mod::Chm_ang_ub_struct;
using charmm_mod::Chm_imp_struct;
using ff11_mod::Cmapparameter;
constexpr double pi = std::numbers::pi;

// The IUPAC dihedral from its definition.
double dihedral(const double* c) {
    // The bond vectors run A to B, B to C and C to D. This order sets the sign of the angle, so
    // the reference holds to the IUPAC convention only while it stays as it is.
    double b1[3], b2[3], b3[3];
    for (int d = 0; d < 3; ++d) {
        b1[d] = c[3 + d] - c[d];
        b2[d] = c[6 + d] - c[3 + d];
        b3[d] = c[9 + d] - c[6 + d];
    }
    auto cross = [](const double* a, const double* b, double* r) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    double n12[3], n23[3];
    cross(b1, b2, n12);
    cross(b2, b3, n23);
    const double len2 = std::sqrt(b2[0] * b2[0] + b2[1] * b2[1] + b2[2] * b2[2]);
    // Both y and x carry the same factor |b1| |b2|^2 |b3| times the sines of the two bond angles.
    // It cancels in atan2, so no normal has to be scaled to unit length. Without len2 the two
    // arguments would differ by a length and the angle would be wrong.
    const double y = len2 * (b1[0] * n23[0] + b1[1] * n23[1] + b1[2] * n23[2]);
    const double x = n12[0] * n23[0] + n12[1] * n23[1] + n12[2] * n23[2];
    return std::atan2(y, x);
}

TEST(Torsion_geometry, SignAngleAndGradientAgainstTheDefinition) {
    // Atoms (0,1,0), (0,0,0), (1,0,0), (1,0,1) give n12 = (0,0,1) and n23 = (0,-1,0), hence y = 1,
    // x = 0 and an angle of +pi/2. A flipped sign convention would give -pi/2.
    const double plus90[12] = {0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    double g[12], c, s;
    ASSERT_TRUE(am_val_geom_torsion(plus90, g, c, s));
    EXPECT_NEAR(std::atan2(s, c), pi / 2, 1e-15);
    // The CHARMM module has its own routine of the same name; the same point ties it to the same
    // sign.
    ASSERT_TRUE(charmm_mod::am_val_geom_torsion(plus90, g, c, s));
    EXPECT_NEAR(std::atan2(s, c), pi / 2, 1e-15);

    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        auto crd = testing::random_coords(4, rng, 2.0);
        ASSERT_TRUE(am_val_geom_torsion(crd.data(), g, c, s));
        EXPECT_NEAR(std::atan2(s, c), dihedral(crd.data()), 1e-12);
        EXPECT_NEAR(c * c + s * s, 1.0, 1e-12);
        double sum[3] = {0, 0, 0};
        for (int k = 0; k < 12; ++k) {
            // Moving all four atoms together leaves the angle alone, so the gradients of the four
            // atoms must cancel along each axis; k % 3 picks the axis.
            sum[k % 3] += g[k];
            auto p = crd, m = crd;
            p[k] += 1e-6;
            m[k] -= 1e-6;
            double dphi = dihedral(p.data()) - dihedral(m.data());
            // If the two displaced angles fall on opposite sides of -pi/+pi, their raw difference
            // is near 2 pi. Rounding to whole turns removes that jump and leaves the small change.
            dphi -= 2 * pi * std::round(dphi / (2 * pi));
            // The tolerance is relative once a component exceeds 1, because the gradient grows
            // without bound as an outer atom nears the line of the central bond.
            EXPECT_NEAR(g[k], dphi / 2e-6, 1e-6 * std::max(1.0, std::abs(g[k])));
        }
        for (double v : sum)
            EXPECT_NEAR(v, 0.0, 1e-12);
    }
}

TEST(Torsion_geometry, UndefinedAnglesAreReported) {
    // The value 7 is no cosine or sine, so it shows whether a refused call has written to its
    // outputs.
    double g[12] = {}, c = 7, s = 7;
    // The second and third atoms coincide here, so the central bond has no direction. In the next
    // set the first atom lies on the line through the second and third, which leaves one plane
    // undefined.
    const double zero_bond[12] = {0, 1, 0, 1, 0, 0, 1, 0, 0, 2, 1, 1};
    const double on_the_line[12] = {2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(am_val_geom_torsion(zero_bond, g, c, s));
    EXPECT_FALSE(am_val_geom_torsion(on_the_line, g, c, s));
    EXPECT_EQ(c, 7);
}

// Four atoms with improper angle psi about the bond B-C (x axis).
std::vector<double> torsion_at(double psi) {
    // The first atom sits on +y, so psi = 0 puts the fourth on the same side (cis) and psi = pi/2
    // puts it on +z, which is +90 degrees in the convention checked above.
    return {0, 1, 0, 0, 0, 0, 1.5, 0, 0, 1.5, std::cos(psi), std::sin(psi)};
}

TEST(Charmm_terms, MinimaGiveZeroEnergyAndForce) {
    std::vector<double> x = {0.3, -0.2, 0.1, 1.9, 0.4, -0.6};
    // The coordinate differences are 1.6, 0.6 and -0.7. Taking r as the rest length puts the pair
    // at its minimum up to rounding.
    const double r = std::sqrt(1.6 * 1.6 + 0.6 * 0.6 + 0.7 * 0.7);
    const Chm_ang_ub_struct ub{1, 2, r, 35.0};
    std::vector<double> f(6, 0.0);
    // The energy is quadratic in the rounding error of r and the force is linear in it, which is
    // why this tolerance is so much tighter than the one on the forces.
    EXPECT_NEAR(charmm_mod::urey_bradley_energy({&ub, 1}, x.data(), f.data()), 0.0, 1e-28);
    for (double v : f)
        EXPECT_NEAR(v, 0.0, 1e-13);

    // The phase pi lies on the seam of atan2: an angle that came out near -pi and was not wrapped
    // would cost about 120 (2 pi)^2, not zero.
    for (double psi0 : {0.0, 0.7, pi, -2.0}) {
        const auto t = torsion_at(psi0);
        const Chm_imp_struct imp{1, 2, 3, 4, 120.0, psi0};
        std::vector<double> g(12, 0.0);
        EXPECT_NEAR(charmm_mod::improper_energy({&imp, 1}, t.data(), g.data()), 0.0, 1e-24) << psi0;
        for (double v : g)
            EXPECT_NEAR(v, 0.0, 1e-10) << psi0;
    }
}

TEST(Charmm_terms, EnergiesByHand) {
    // Urey-Bradley: K (r - r0)^2 with no factor one half.
    const std::vector<double> x = {0, 0, 0, 3, 4, 0};
    // The atoms are 5 apart (3-4-5 triangle), so the stretch is 0.5 and the energy 2.0 * 0.5^2 =
    // 0.5.
    const Chm_ang_ub_struct ub{1, 2, 4.5, 2.0};
    std::vector<double> f(6, 0.0);
    EXPECT_DOUBLE_EQ(charmm_mod::urey_bradley_energy({&ub, 1}, x.data(), f.data()), 0.5);
    // The array holds forces, not gradients: -2 K (r - r0) dx / r = -1.2, which pulls atom 2 back
    // towards atom 1.
    EXPECT_DOUBLE_EQ(f[3], -2 * 2.0 * 0.5 * 3 / 5);
    EXPECT_DOUBLE_EQ(f[0], -f[3]);
    // Improper at +90 degrees with phase 0: K (pi/2)^2.
    const auto t = torsion_at(pi / 2);
    const Chm_imp_struct imp{1, 2, 3, 4, 10.0, 0.0};
    std::vector<double> g(12, 0.0);
    EXPECT_NEAR(charmm_mod::improper_energy({&imp, 1}, t.data(), g.data()), 10 * pi * pi / 4,
                1e-12);
}

// With psi0 = pi the energy is continuous where psi crosses -pi/+pi.
TEST(Charmm_terms, ImproperIsContinuousAcrossTheSeam) {
    const Chm_imp_struct imp{1, 2, 3, 4, 20.0, pi};
    for (double eps : {1e-3, 1e-6, 0.2}) {
        std::vector<double> g(12, 0.0);
        // Both geometries are eps away from the phase. On the far side the raw difference is -2 pi
        // + eps, so without wrapping eps = 1e-3 would give an energy near 789 instead of 2e-5.
        const auto below = torsion_at(pi - eps), above = torsion_at(-pi + eps);
        const double e_below = charmm_mod::improper_energy({&imp, 1}, below.data(), g.data());
        const double e_above = charmm_mod::improper_energy({&imp, 1}, above.data(), g.data());
        EXPECT_NEAR(e_below, 20 * eps * eps, 1e-9) << eps;
        EXPECT_NEAR(e_above, 20 * eps * eps, 1e-9) << eps;
    }
}

TEST(Charmm_terms, ForcesAreTheGradient) {
    std::mt19937 rng(11);
    const std::vector<Chm_ang_ub_struct> ub = {{1, 3, 2.1, 30.0}, {2, 5, 1.7, 5.0}};
    // The two impropers share atoms 2, 3 and 4, and the second has its phase on the seam, so both
    // adding up of forces and wrapping enter the comparison.
    const std::vector<Chm_imp_struct> imp = {{1, 2, 3, 4, 40.0, 0.3}, {5, 3, 2, 4, 15.0, pi}};
    for (int trial = 0; trial < 20; ++trial) {
        const auto x = testing::random_coords(5, rng, 1.5);
        std::vector<double> f(x.size(), 0.0);
        // Both terms write into the same force array. They have to add to it, or the sum would not
        // match the gradient of the total energy.
        charmm_mod::urey_bradley_energy(ub, x.data(), f.data());
        charmm_mod::improper_energy(imp, x.data(), f.data());
        const double err = testing::fd_error(x, f, [&](const std::vector<double>& y) {
            // The energy functions also need somewhere to put forces; this scratch array keeps the
            // differencing from changing f.
            std::vector<double> s(y.size());
            return charmm_mod::urey_bradley_energy(ub, y.data(), s.data()) +
                   charmm_mod::improper_energy(imp, y.data(), s.data());
        });
        EXPECT_LT(err, 1e-6) << trial;
    }
}

TEST(Charmm_terms, UndefinedGeometryStopsNamingTheTerm) {
    // A null line means that just the exit status and the untouched forces are checked.
    struct Case {
        const char* name;
        std::vector<double> x;
        bool improper;
        const char* line;
    };
    const Case cases[] = {
        {"Urey-Bradley atoms at one point",
         {1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0},
         false,
         " charmm_calc_urey_bradley: Urey-Bradley term 1 (atoms 1 2) has both atoms at one "
         "point\n"},
        {"improper atom on the bond's line",
         {2, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0},
         true,
         " charmm_calc_impropers: improper 1 (atoms 1 2 3 4) has an undefined torsion angle: a "
         "zero central bond or an atom on the central bond's line\n"},
        {"zero central bond", {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}, true, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<double> f(12, 0.0);
        // The capture of unit 6 has to be in place before the term runs, since the message is
        // written on the way out.
        testing::Unit_capture log(6);
        const Chm_ang_ub_struct ub{1, 2, 1.0, 1.0};
        const Chm_imp_struct imp{1, 2, 3, 4, 1.0, 0.0};
        EXPECT_EQ(testing::exit_status_of([&] {
                      if (c.improper)
                          charmm_mod::improper_energy({&imp, 1}, c.x.data(), f.data());
                      else
                          charmm_mod::urey_bradley_energy({&ub, 1}, c.x.data(), f.data());
                  }),
                  1)
            << c.name;
        if (c.line)
            EXPECT_EQ(log.text(), c.line) << c.name;
        // The bad geometry must be noticed before any force is added.
        for (double v : f)
            EXPECT_EQ(v, 0.0) << c.name;
    }
}

// ---- CMAP grids ----

double surface(double phi, double psi) {
    // The surface repeats every 360 degrees in both angles, as the grid assumes when it wraps from
    // its last point to its first.
    const double a = phi * pi / 180, b = psi * pi / 180;
    return std::cos(a) + 0.5 * std::sin(2 * b) + 0.3 * std::cos(a - b);
}

Cmapparameter cmap_type(int n) {
    Cmapparameter t;
    t.resolution = n;
    // Integer division, so n has to divide 360; 24 points give 15 degrees.
    t.grid_spacing = 360 / n;
    t.grid.resize(static_cast<std::size_t>(n) * n);
    // Indices count from 1, with psi as the first and phi as the second. With 24 points they run
    // from -180 to 165; +180 is not stored because it is the same point as -180.
    for (int b = 1; b <= n; ++b)
        for (int a = 1; a <= n; ++a)
            t.at(t.grid, a, b) =
                surface(-180 + (b - 1) * t.grid_spacing, -180 + (a - 1) * t.grid_spacing);
    // The derivative tables are filled for a whole list of types, so the single type goes in as a
    // list of one and is copied back out.
    std::vector<Cmapparameter> one{t};
    ff11_mod::generate_cmap_derivatives(one);
    return one[0];
}

TEST(Cmap_grid, AtGridPointsTheGridValuesAndScaledDerivatives) {
    const Cmapparameter t = cmap_type(24);
    const double h = t.grid_spacing;
    for (int b = 1; b <= 24; b += 5)
        for (int a = 1; a <= 24; a += 7) {
            double e, et, eu;
            ff11_mod::calc_cmap_from_phi_psi(-180 + (b - 1) * h, -180 + (a - 1) * h, t, e, et, eu);
            // Exact equality is asked for: at a grid point the interpolation has to return the
            // stored number without rounding.
            EXPECT_EQ(e, t.at(t.grid, a, b));
            // The slopes come back per grid cell rather than per degree, so they are 15 times the
            // stored derivatives here.
            EXPECT_DOUBLE_EQ(et, h * t.at(t.d_phi, a, b));
            EXPECT_DOUBLE_EQ(eu, h * t.at(t.d_psi, a, b));
        }
}

TEST(Cmap_grid, BetweenGridPointsCloseToTheSampledFunction) {
    const Cmapparameter t = cmap_type(24);
    double worst = 0, worst_slope = 0;
    const double to_degree = pi / 180;
    // Steps of 3.7 and 4.3 degrees do not fit the 15 degree spacing, so the samples fall at many
    // different places inside the cells.
    for (double phi = -180; phi < 180; phi += 3.7)
        for (double psi = -180; psi < 180; psi += 4.3) {
            double e, et, eu;
            ff11_mod::calc_cmap_from_phi_psi(phi, psi, t, e, et, eu);
            worst = std::max(worst, std::abs(e - surface(phi, psi)));
            const double a = phi * to_degree, b = psi * to_degree;
            // The phi derivative of surface(), converted from per radian to per degree; et is
            // divided by the spacing below to reach the same unit.
            const double dphi = (-std::sin(a) - 0.3 * std::sin(a - b)) * to_degree;
            worst_slope = std::max(worst_slope, std::abs(et / t.grid_spacing - dphi));
        }
    EXPECT_LT(worst, 1e-3);
    EXPECT_LT(worst_slope, 1e-4); // per degree
}

TEST(Cmap_grid, AHalfTurnEqualsMinusAHalfTurn) {
    const Cmapparameter t = cmap_type(24);
    // Zero lies on a grid line, while -97 and 33.3 fall inside cells.
    for (double other : {-97.0, 0.0, 33.3}) {
        double e1, t1, u1, e2, t2, u2;
        ff11_mod::calc_cmap_from_phi_psi(180, other, t, e1, t1, u1);
        ff11_mod::calc_cmap_from_phi_psi(-180, other, t, e2, t2, u2);
        // The results must agree to the last bit, so +180, 24 spacings from the start, has to wrap
        // to the first cell rather than extrapolate from the last.
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(t1, t2);
        ff11_mod::calc_cmap_from_phi_psi(other, 180, t, e1, t1, u1);
        ff11_mod::calc_cmap_from_phi_psi(other, -180, t, e2, t2, u2);
        EXPECT_EQ(e1, e2);
        EXPECT_EQ(u1, u2);
    }
}

TEST(Cmap_grid, CoefficientMatrixRowsAndCornerConditions) {
    const auto& w = ff11_mod::stencil_matrix();
    // These rows copy one corner number with weight 1: the second row, for example, takes just the
    // ninth column. The printed row number counts from 1.
    for (auto [row, column] : {std::pair{0, 0}, {1, 8}, {4, 4}})
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(w[row][k], k == column ? 1 : 0) << "row " << row + 1;
    // The patch meets the corner data it was made from.
    const double e[4] = {1, 2, -1, 0.5}, ep[4] = {0.1, -0.2, 0.3, 0}, es[4] = {0, 0.4, -0.1, 0.2},
                 ex[4] = {0.01, 0.02, -0.03, 0.04};
    const int h = 15;
    ff11_mod::Stencil c;
    ff11_mod::weight_stencil(h, e, ep, es, ex, c);
    // The corners go round the cell, not row by row, and the four data arrays above use the same
    // order.
    const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        double v, vt, vu;
        ff11_mod::bicubic_interpolation(corner[k][0], corner[k][1], c, v, vt, vu);
        EXPECT_NEAR(v, e[k], 1e-13);
        // The local coordinate runs from 0 to 1 over h degrees, so a slope per degree is
        // multiplied by 15.
        EXPECT_NEAR(vt, h * ep[k], 1e-13);
        EXPECT_NEAR(vu, h * es[k], 1e-13);
    }
}

TEST(Cmap_grid, SplineOfFewPointsAndTheWrapper) {
    // The second derivatives start at 9 so that the zeros must have been written. Two points leave
    // a natural spline with a straight line.
    std::vector<double> y = {1, 2}, y2(2, 9), u(2);
    ff11_mod::generate_cubic_spline(y, 15, y2, u);
    EXPECT_EQ(y2, (std::vector<double>{0, 0}));
    // Indices are brought into 1..24 by whole turns: 0 becomes 24, 25 becomes 1 and -23 becomes 1.
    EXPECT_EQ(ff11_mod::cmapgridwrapper(0, 24), 24);
    EXPECT_EQ(ff11_mod::cmapgridwrapper(25, 24), 1);
    EXPECT_EQ(ff11_mod::cmapgridwrapper(-23, 24), 1);
}

TEST(Cmap_grid, TermForcesAreTheGradient) {
    const std::vector<Cmapparameter> types = {cmap_type(24)};
    // One term: five atom numbers followed by the number of its type, both counted from 1.
    const std::vector<std::int32_t> index = {1, 2, 3, 4, 5, 1};
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const auto x = testing::random_coords(5, rng, 1.5);
        std::vector<double> f(15, 0.0);
        double e = 0.25;
        // The torsion routine is passed in, so the caller chooses the geometry code that the map
        // uses.
        ff11_mod::cmap_energy(types, index, 1, x.data(), f.data(), e, am_val_geom_torsion, "test");
        const double err = testing::fd_error(x, f, [&](const std::vector<double>& y) {
            std::vector<double> s(15);
            double v = 0;
            ff11_mod::cmap_energy(types, index, 1, y.data(), s.data(), v, am_val_geom_torsion,
                                  "test");
            return v;
        });
        EXPECT_LT(err, 1e-6) << trial;
    }
    // No terms: the slot and the forces keep their values.
    std::vector<double> f(15, 1.5);
    double e = 2.5;
    // With a count of zero no coordinates are needed, so f can stand in both places.
    ff11_mod::cmap_energy(types, index, 0, f.data(), f.data(), e, am_val_geom_torsion, "test");
    EXPECT_EQ(e, 2.5);
    EXPECT_EQ(f, std::vector<double>(15, 1.5));
}

} // namespace
} // namespace kestro
