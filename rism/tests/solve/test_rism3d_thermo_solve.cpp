// Whole solves reduced to forces and thermodynamics: the force is minus the gradient of the
// excess chemical potential (each displaced geometry solved again), an ideal gas against
// radial quadrature, and a failed solve that leaves only HUGE.
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_solvent.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
using kestro::testing::make_solute;
using kestro::testing::Test_solver;
using kestro::testing::Unit_capture;

namespace {

constexpr double coulomb = 332.0637790571078; // kcal A / (mol e^2)
constexpr double kb = 0.0019872158728366637;  // kcal / (mol K)
constexpr double huge = 1.7976931348623157e308;

// Three Lennard-Jones atoms (optionally charged, +0.4 -0.6 +0.2 e) in the fixtures' water, in a
// fixed box that keeps the atoms where they are put.
struct Triatomic : Test_solver {
    // fitted: a 24 A box, 0.5 A spacing, and the Lennard-Jones cut-off fitted to the distance of
    // the solute to the box faces (the second atom's, 10.8 A to the upper x face).
    Triatomic(const std::string& closure, bool charged, const char* periodic, bool fitted = false) {
        kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(solvent, std::string(RISM_XVV_DIR) +
                                                                          "/water_kh.xvv");
        const double kt = kb * solvent.temperature;
        // Near the middle of the 32 A box or the 24 A cell.
        const double shift = periodic[0] != '\0' || fitted ? 0.0 : 4.0;
        make_solute(solute, {{{11.8 + shift, 12.1 + shift, 12.3 + shift}, 12.0, 1.9, 0.1 / kt},
                             {{13.2 + shift, 12.6 + shift, 11.7 + shift}, 16.0, 1.7, 0.15 / kt},
                             {{12.4 + shift, 10.9 + shift, 11.2 + shift}, 1.0, 1.2, 0.05 / kt}});
        if (charged) {
            const double e = std::sqrt(coulomb / kt), q[3] = {0.4, -0.6, 0.2};
            solute.totalCharge = 0.0;
            for (int i = 1; i <= 3; ++i) {
                solute.charge(i) = q[i - 1] * e;
                solute.totalCharge += solute.charge(i);
            }
            solute.hasCharge = true;
        }
        rc::Rism3d_options o;
        o.closurelist = {closure};
        o.centering = 0;
        o.ljTolerance = 0.0;
        if (periodic[0] != '\0') {
            o.periodicPotential = periodic;
            o.unitCellDimensions = std::array<double, 6>{24.0, 24.0, 24.0, 90.0, 90.0, 90.0};
            o.buffer = 10.0; // the cell decides the box
            o.grdspc = std::array<double, 3>{0.5, 0.5, 0.5};
            o.solvcut = 11.0;
        } else if (fitted) {
            o.ljTolerance = -1.0;
            o.boxlen = std::array<double, 3>{24.0, 24.0, 24.0};
            o.ng3 = std::array<std::int32_t, 3>{48, 48, 48};
        } else {
            // A charged solute in a 24 A box misses the gradient by 0.3 %: the box is too
            // small for the tail of c that the equations take analytically.
            o.boxlen = std::array<double, 3>{32.0, 32.0, 32.0};
            o.ng3 = std::array<std::int32_t, 3>{64, 64, 64};
        }
        build(o);
        rc::relaxation_state = {};
    }
    double mu() {
        std::vector<double> tol{1e-10};
        EXPECT_TRUE(rc::rism3d_calculatesolution(r, 0, 0, 5000, false, tol));
        return rc::rism3d_excesschemicalpotential_tot(r);
    }
    // -d mu / d x of one coordinate by central differences, each side solved again.
    double numeric_force(int atom, int axis, double delta) {
        double& x = r.solute.ratu(axis, atom);
        const double x0 = x;
        x = x0 + delta;
        const double up = mu();
        x = x0 - delta;
        const double down = mu();
        x = x0;
        return -(up - down) / (2 * delta);
    }
};

TEST(SolvationForceOfSolutions, IsMinusTheGradientOfTheExcessChemicalPotential) {
    struct Case {
        const char* closure;
        bool charged;
        const char* periodic;
        int atom, axis;
    };
    const Case cases[] = {{"KH", false, "", 1, 1},
                          {"HNC", false, "", 2, 2},
                          {"PSE3", false, "", 3, 3},
                          {"KH", true, "", 2, 1},
                          {"KH", true, "pme", 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.closure) + (c.charged ? " charged " : " ") + c.periodic);
        Unit_capture log(6);
        Triatomic t(c.closure, c.charged, c.periodic);
        t.mu();
        std::vector<double> ff(9);
        rc::rism3d_force(t.r, ff);
        const double analytic = ff[static_cast<std::size_t>(3 * (c.atom - 1) + c.axis - 1)];
        const double numeric = t.numeric_force(c.atom, c.axis, 1e-3);
        EXPECT_NEAR(analytic, numeric, 1e-4 + 1e-3 * std::abs(numeric));
    }
}

// With the cut-off fitted to the box, moving the outermost atom moves the cut-off: the grid sum
// and the tail correction beyond it both change. The differences are taken over 0.04 A, across
// which grid points enter the cut-off spheres; that noise stays below the tolerance, the tail
// correction left out at the upper face (0.07 kT/A) does not.
TEST(SolvationForceOfSolutions, FollowsTheCutOffFittedToTheBox) {
    Unit_capture log(6);
    Triatomic t("KH", false, "", true);
    t.mu();
    ASSERT_NEAR(std::sqrt(t.r.potential.ljCutoffs2(1, 1)), 24.0 - 13.2, 1e-12);
    EXPECT_TRUE(t.r.potential.applyLJCorrection);
    std::vector<double> ff(9);
    rc::rism3d_force(t.r, ff);
    for (int atom = 1; atom <= 3; ++atom)
        for (int axis = 1; axis <= 3; ++axis) {
            SCOPED_TRACE("atom " + std::to_string(atom) + " axis " + std::to_string(axis));
            EXPECT_NEAR(ff[static_cast<std::size_t>(3 * (atom - 1) + axis - 1)],
                        t.numeric_force(atom, axis, 0.02), 0.015);
        }
}

// A periodic cell has no real-space tails: a caller asking for the tail-corrected forms gets the
// plain ones and is told so, once; asking for the plain ones, or a free box, says nothing.
TEST(ThermodynamicsOfSolutions, TailCorrectedFormsInACellSayTheyArePlain) {
    struct Case {
        const char* name;
        const char* periodic;
        bool warns;
    };
    const Case cases[] = {{"periodic cell", "pme", true}, {"free box", "", false}};
    const std::string warning = "WARNING> Long-range asymptotic corrections are not computed in a "
                                "periodic cell; the uncorrected values are returned.\n";
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1))
            ++n;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit_capture log(6);
        Triatomic t("KH", true, c.periodic);
        std::vector<double> tol{1e-10};
        ASSERT_TRUE(rc::rism3d_calculatesolution(t.r, 0, 0, 5000, false, tol));
        EXPECT_EQ(count(log.text()), 0u);
        const double plain = rc::rism3d_excesschemicalpotential_tot(t.r, false);
        const double plain_gf = rc::rism3d_excesschemicalpotentialgf_tot(t.r, false);
        EXPECT_EQ(count(log.text()), 0u);
        const double mu = rc::rism3d_excesschemicalpotential_tot(t.r);
        const double gf = rc::rism3d_excesschemicalpotentialgf_tot(t.r, true);
        EXPECT_EQ(count(log.text()), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(mu, plain);
            EXPECT_EQ(gf, plain_gf);
        }
    }
}

// A one-site ideal gas (chi = 1): HNC gives h = c = exp(-u) - 1, so mu = rho int (1 - e^-u),
// the Kirkwood-Buff integral int (e^-u - 1) and PMV = kT chi (1 - rho int c) with kT chi = 1 /
// rho. The Lennard-Jones cut-off of the solve leaves its tail to the analytic correction.
TEST(ThermodynamicsOfSolutions, IdealGasAgainstRadialQuadrature) {
    Unit_capture log(6);
    Test_solver t;
    kestro::testing::One_site_solvent gas;
    gas.chi = [](double) { return 1.0; };
    gas.density = 0.02;
    gas.rmin2 = 1.9;
    gas.eps = 0.3;
    kestro::testing::make_solvent(t.solvent, gas);
    t.solvent.compressibility = 1.0 / gas.density;
    make_solute(t.solute, {{{0.0, 0.0, 0.0}, 40.0, 2.0, 0.2}});
    // The cut-off (13 A, where 2 eps (Rmin / r)^6 = 3e-4) lies inside the box.
    rc::Rism3d_options o = kestro::testing::variable_options(16.0, 0.25, {"HNC"});
    o.ljTolerance = 3e-4;
    t.build(o);
    rc::relaxation_state = {};
    std::vector<double> tol{1e-10};
    ASSERT_TRUE(rc::rism3d_calculatesolution(t.r, 0, 0, 500, false, tol));

    const double rmin = 1.9 + 2.0, eps = std::sqrt(0.3 * 0.2);
    struct Params {
        double rmin, eps;
    } prm{rmin, eps};
    gsl_function f{[](double r, void* p) {
                       const auto& q = *static_cast<Params*>(p);
                       const double s = std::pow(q.rmin / r, 6);
                       return 4.0 * 3.141592653589793 * r * r * -std::expm1(-q.eps * s * (s - 2.0));
                   },
                   &prm};
    gsl_integration_workspace* ws = gsl_integration_workspace_alloc(1000);
    double core = 0.0, outer = 0.0, err = 0.0;
    gsl_integration_qag(&f, 1e-3, 8.0, 0.0, 1e-13, 1000, GSL_INTEG_GAUSS61, ws, &core, &err);
    gsl_integration_qagiu(&f, 8.0, 0.0, 1e-13, 1000, ws, &outer, &err);
    gsl_integration_workspace_free(ws);
    const double excluded = core + outer; // int (1 - e^-u)
    const double mu = rc::rism3d_excesschemicalpotential_tot(t.r, false);
    EXPECT_NEAR(mu, gas.density * excluded, 1e-4 * gas.density * excluded);
    EXPECT_NEAR(rc::rism3d_kirkwoodbuff(t.r, false)[0], -excluded, 1e-4 * excluded);
    EXPECT_NEAR(rc::rism3d_excessparticles(t.r, false)[0], -gas.density * excluded,
                1e-4 * gas.density * excluded);
    const double pmv = 1.0 / gas.density * (1.0 + gas.density * excluded);
    EXPECT_NEAR(rc::rism3d_partialmolarvolume(t.r), pmv, 1e-4 * pmv);
}

TEST(ThermodynamicsOfSolutions, AFailedSolveLeavesOnlyHuge) {
    Unit_capture log(6);
    Triatomic t("KH", true, "");
    std::vector<double> tol{1e-10};
    EXPECT_FALSE(rc::rism3d_calculatesolution(t.r, 0, 0, 1, false, tol));
    std::vector<double> ff(9, 0.0);
    rc::rism3d_force(t.r, ff);
    for (double f : ff)
        EXPECT_EQ(f, huge);
    const std::vector<double> uc{0.1, 0.2};
    for (double x :
         {rc::rism3d_excesschemicalpotential_tot(t.r),
          rc::rism3d_excesschemicalpotentialgf_tot(t.r),
          rc::rism3d_excesschemicalpotentialpcplus(t.r),
          rc::rism3d_excesschemicalpotentialuc(t.r, uc), rc::rism3d_solventpotene_tot(t.r),
          rc::rism3d_partialmolarvolume(t.r), rc::rism3d_partialmolarvolume_dt(t.r)})
        EXPECT_EQ(x, huge);
    for (const auto& v : {rc::rism3d_excesschemicalpotential(t.r),
                          rc::rism3d_excesschemicalpotentialgf(t.r), rc::rism3d_solventpotene(t.r),
                          rc::rism3d_kirkwoodbuff(t.r), rc::rism3d_kirkwoodbuff_dt(t.r),
                          rc::rism3d_excessparticles(t.r), rc::rism3d_excessparticles_dt(t.r),
                          rc::rism3d_dcfintegral(t.r), rc::rism3d_dcfintegral_dt(t.r)}) {
        ASSERT_EQ(v.size(), 2u);
        for (double x : v)
            EXPECT_EQ(x, huge);
    }
}

// The UC coefficients at the solvent temperature.
TEST(ThermodynamicsOfSolutions, UcCoefficientsAtTheSolventTemperature) {
    Test_solver t;
    kestro::testing::make_solvent(t.solvent, {});
    make_solute(t.solute, {{{0.0, 0.0, 0.0}, 40.0, 2.0, 0.2}});
    t.build(kestro::testing::variable_options(8.0, 0.5, {"KH"}));
    const std::vector<double> four{1.0, 2.0, 0.01, 0.02}, three{1.0, 2.0, 0.01}, two{1.0, 2.0};
    EXPECT_EQ(rc::uc_temperature_coeff(t.r, four), (std::array<double, 4>{-2.0, -4.0, 0.01, 0.02}));
    EXPECT_EQ(rc::uc_temperature_coeff(t.r, three), (std::array<double, 4>{-2.0, 2.0, 0.01, 0.0}));
    EXPECT_EQ(rc::uc_temperature_coeff(t.r, two), (std::array<double, 4>{1.0, 2.0, 0.0, 0.0}));
}

// One Lennard-Jones sphere (Rmin/2 2.2 A, 0.3 kcal/mol) in the fixtures' one-site KH fluid: the
// total mu converges as the spacing and the buffer grow; with the Lennard-Jones cut-off and its
// tail correction the buffer matters less, and the finest equals the radial solute-solvent
// solve of the fixture generator (RISM_XVV_DIR/lj_kh_sphere.mu, kT then kcal/mol).
TEST(ThermodynamicsOfSolutions, SphereConvergesToTheRadialSolve) {
    Unit_capture log(6);
    std::ifstream in(std::string(RISM_XVV_DIR) + "/lj_kh_sphere.mu");
    double radial_kt = 0.0, radial = 0.0;
    ASSERT_TRUE(in >> radial_kt >> radial);
    const auto mu = [](double buffer, double spacing, double ljTolerance) {
        Test_solver t;
        kestro::rism3d_solvent_c::rism3d_solvent_new_readxvv(t.solvent, std::string(RISM_XVV_DIR) +
                                                                            "/lj_kh.xvv");
        const double kt = kb * t.solvent.temperature;
        make_solute(t.solute, {{{0.0, 0.0, 0.0}, 40.0, 2.2, 0.3 / kt}});
        rc::Rism3d_options o = kestro::testing::variable_options(buffer, spacing, {"KH"});
        o.ljTolerance = ljTolerance;
        t.build(o);
        rc::relaxation_state = {};
        std::vector<double> tol{1e-9};
        EXPECT_TRUE(rc::rism3d_calculatesolution(t.r, 0, 0, 3000, false, tol));
        return rc::rism3d_excesschemicalpotential_tot(t.r) * kt;
    };
    const double s05 = mu(14.0, 0.5, 0.0), s035 = mu(14.0, 0.35, 0.0), s025 = mu(14.0, 0.25, 0.0);
    EXPECT_LT(std::abs(s025 - s035), std::abs(s035 - s05));
    const double b10 = mu(10.0, 0.25, 0.0), b18 = mu(18.0, 0.25, 0.0);
    EXPECT_LT(std::abs(b18 - s025), std::abs(s025 - b10));
    const double t10 = mu(10.0, 0.25, 1e-2), t18 = mu(18.0, 0.25, 1e-2);
    EXPECT_LT(std::abs(t18 - t10), std::abs(b18 - b10));
    // Without the tail the box leaves out the attraction beyond it (some 0.014 kcal/mol at 18 A).
    EXPECT_NEAR(t18, radial, 0.01);
}

} // namespace
