// Whole solves over an ideal-gas solvent (chi = 1, so h = c and the closures have closed-form
// answers), the failure paths of the relaxation and the driver, the initial guess from the
// solution history, and the restart file at the first relaxation.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "lib/tests/unit_capture.h"
#include "rism/rism3d_restart.h"
#include "rism/tests/error_capture.h"
#include "rism/tests/solver_fixture.h"

namespace rc = kestro::rism3d_c;
using kestro::testing::fatal_report;
using kestro::testing::make_solute;
using kestro::testing::make_solvent;
using kestro::testing::Test_solver;
using kestro::testing::Unit_capture;

namespace {

// One Lennard-Jones atom in an ideal gas, 32 points a side at 0.5 Å.
struct Ideal_gas : Test_solver {
    explicit Ideal_gas(std::vector<std::string> closures = {"HNC"}, bool derivatives = false,
                       std::int32_t npropagate = 5) {
        kestro::testing::One_site_solvent spec;
        spec.derivatives = derivatives;
        make_solvent(solvent, spec);
        make_solute(solute, {{{1.0, -2.0, 0.5}, 12.0, 1.5, 0.2}});
        rc::Rism3d_options o = kestro::testing::variable_options(7.0, 0.5, std::move(closures));
        o.npropagate = npropagate;
        build(o);
        rc::relaxation_state = {};
    }
    bool solve(double tolerance, std::int32_t maxstep = 200, bool stoponfail = false) {
        std::vector<double> tol(r.closurelist.size(), tolerance);
        return rc::rism3d_calculatesolution(r, 0, 1, maxstep, stoponfail, tol);
    }
    std::int64_t points() const { return r.grid.totalLocalPointsR; }
    double u(std::int64_t i) const { return r.potential.Uuv.data()[i]; }
    double g(std::int64_t i) const { return r.guv.data()[i]; }
};

TEST(Rism3dRelax, IdealGasClosuresGiveTheirClosedForms) {
    Unit_capture log(6);
    for (const double tol : {1e-5, 1e-8}) {
        {
            Ideal_gas s({"HNC"});
            ASSERT_TRUE(s.solve(tol));
            for (std::int64_t i = 0; i < s.points(); ++i)
                ASSERT_NEAR(s.g(i), std::exp(-s.u(i)), tol) << "HNC point " << i;
        }
        {
            Ideal_gas s({"KH"});
            ASSERT_TRUE(s.solve(tol));
            std::int64_t attractive = 0;
            for (std::int64_t i = 0; i < s.points(); ++i) {
                const double expected = s.u(i) < 0.0 ? 1.0 - s.u(i) : std::exp(-s.u(i));
                attractive += s.u(i) < 0.0;
                ASSERT_NEAR(s.g(i), expected, tol) << "KH point " << i;
            }
            EXPECT_GT(attractive, 1000);
        }
    }
}

TEST(Rism3dRelax, TemperatureDerivativeOfTheIdealGas) {
    Unit_capture log(6);
    Ideal_gas s({"HNC"}, true);
    s.r.verbose = 1;
    ASSERT_TRUE(s.solve(1e-8));
    ASSERT_TRUE(rc::rism3d_calculatesolution_dt(s.r, 0, 200, false, 1e-8));
    // T dg/dT of exp(-u / kT) is (u / kT) exp(-u / kT).
    for (std::int64_t i = 0; i < s.points(); ++i)
        ASSERT_NEAR(s.r.guvdt.data()[i], s.u(i) * std::exp(-s.u(i)), 1e-7) << "point " << i;
    EXPECT_NE(log.text().find("|RXRISMDT converged in"), std::string::npos) << log.text();
}

// A one-site fluid whose susceptibility and Lennard-Jones well depths (in kT) follow the
// temperature: chi = 1 - 0.3 (300 / T) exp(-k^2 / 2), so T dchi/dT = 0.3 (300 / T) exp(-k^2 / 2).
struct Thermal_fluid : Test_solver {
    explicit Thermal_fluid(double temperature) {
        const double kt = 0.0019872158728366637 * temperature;
        const auto f = [temperature](double k) {
            return 0.3 * (300.0 / temperature) * std::exp(-k * k / 2);
        };
        kestro::testing::One_site_solvent spec;
        spec.temperature = temperature;
        spec.chi = [f](double k) { return 1.0 - f(k); };
        spec.eps = 0.18 / kt;
        spec.derivatives = true;
        make_solvent(solvent, spec);
        for (std::int32_t j = 1; j <= spec.nr; ++j)
            solvent.xvv_dT(j, 1, 1) = f(solvent.kgrid(j));
        make_solute(solute, {{{1.0, -2.0, 0.5}, 12.0, 1.5, 0.12 / kt}});
        build(kestro::testing::variable_options(7.0, 0.5, {"HNC"}));
        rc::relaxation_state = {};
        std::vector<double> tol{1e-11};
        EXPECT_TRUE(rc::rism3d_calculatesolution(r, 0, 0, 500, false, tol));
    }
};

TEST(Rism3dRelax, TemperatureDerivativeMatchesFiniteDifferences) {
    Unit_capture log(6);
    const double t = 300.0, dt = 0.5;
    Thermal_fluid centre(t), up(t + dt), down(t - dt);
    ASSERT_TRUE(rc::rism3d_calculatesolution_dt(centre.r, 0, 500, false, 1e-11));
    const std::int64_t n = centre.r.grid.totalLocalPointsR;
    ASSERT_EQ(up.r.grid.totalLocalPointsR, n);
    double worst = 0.0, largest = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double fd = t * (up.r.guv.data()[i] - down.r.guv.data()[i]) / (2 * dt);
        worst = std::max(worst, std::abs(centre.r.guvdt.data()[i] - fd));
        largest = std::max(largest, std::abs(fd));
    }
    EXPECT_GT(largest, 0.1);
    EXPECT_LT(worst, 1e-5 * largest) << worst << " of " << largest;
}

TEST(Rism3dRelax, StepLimitKeepsTheHistory) {
    Unit_capture log(6);
    Ideal_gas s({"HNC"}, true);
    ASSERT_TRUE(s.solve(1e-8));
    const std::vector<double> good(s.r.cuv.begin(), s.r.cuv.end());
    // A solute that moved: the stored solution is no longer the answer.
    s.r.solute.ratu(1, 1) += 0.7;
    EXPECT_FALSE(s.solve(1e-8, 0));
    EXPECT_TRUE(s.r.solutionFailed);
    EXPECT_NE(log.text().find("WARNING> RXRISM: reached limit # of relaxation steps:     0"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(*s.r.nsolution, 1);
    EXPECT_TRUE(std::equal(good.begin(), good.end(), s.r.oldcuv->data()));
    EXPECT_TRUE(std::equal(good.begin(), good.end(), s.r.cuv.begin()));
    EXPECT_FALSE(rc::rism3d_calculatesolution_dt(s.r, 0, 100, false, 1e-8));
    EXPECT_NE(log.text().find("Failure solving 3D-RISM equation, skipping temperature derivative."),
              std::string::npos);
    // With stoponfail the same failure ends the run.
    const auto f = fatal_report([&] { s.solve(1e-8, 0, true); });
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.text.find("ERROR> RXRISM: reached limit # of relaxation steps:     0: check the "
                          "solvent susceptibilities (the -xvv file's XVV section) and the &rism "
                          "tolerance and maxstep"),
              std::string::npos)
        << f.text;
}

TEST(Rism3dRelax, NanResidualStopsAndTheNextSolveStartsFromTheLastGoodSolution) {
    Unit_capture log(6);
    Ideal_gas s({"KH"});
    // Damped Picard steps: no history restarts that would step back from the overflow.
    rc::rism3d_setmdiis(s.r, 1, 0.7, 2, 10.0);
    s.r.verbose = 2;
    ASSERT_TRUE(s.solve(1e-8));
    const std::vector<double> good(s.r.cuv.begin(), s.r.cuv.end());
    // A susceptibility that overflows under the (linear) KH closure: h grows by 1e120 a step,
    // the residual's square is infinite at step 2 and h itself no number at step 3.
    auto& x = s.r.xvva;
    const std::int64_t m = x.size();
    for (std::int64_t i = 2; i <= m; ++i)
        x(i) = 1e120;
    s.r.solute.ratu(1, 1) += 0.3;
    const std::size_t before = log.text().size();
    EXPECT_FALSE(s.solve(1e-8, 100));
    const std::string failed = log.text().substr(before);
    EXPECT_NE(failed.find("WARNING> RXRISM: NaN residual detected, aborting."), std::string::npos)
        << failed;
    EXPECT_NE(failed.find(" Step=    3"), std::string::npos) << failed;
    EXPECT_EQ(failed.find(" Step=    4"), std::string::npos) << failed;
    EXPECT_TRUE(std::equal(good.begin(), good.end(), s.r.cuv.begin()));
    rc::interpolatesolventsusceptibility(s.r, s.r.solvent.xvv, s.r.xvva);
    s.r.solute.ratu(1, 1) -= 0.3;
    const std::size_t again = log.text().size();
    EXPECT_TRUE(s.solve(1e-8));
    EXPECT_NE(log.text().substr(again).find("|RXRISM converged in     1 steps"), std::string::npos)
        << log.text().substr(again);
}

TEST(Rism3dRelax, DriverRefusals) {
    Unit_capture log(6);
    {
        Ideal_gas s({"KH", "PSE2", "PSE3"});
        const std::vector<double> two{1e-3, 1e-5};
        const auto f =
            fatal_report([&] { rc::rism3d_calculatesolution(s.r, 0, 1, 10, false, two); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.text.find("RISM3D_SOLVE: number of tolerances,   2, is not equal to numer of "
                              "closures,   3"),
                  std::string::npos)
            << f.text;
    }
    {
        Ideal_gas s({"HNC"}, true);
        const auto f =
            fatal_report([&] { rc::rism3d_calculatesolution_dt(s.r, 0, 10, false, 1e-6); });
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.text.find("a 3D-RISM solution must be present before a temperature "
                              "derivative can be calculated"),
                  std::string::npos)
            << f.text;
    }
    {
        Ideal_gas s({"HNC"});
        ASSERT_TRUE(s.solve(1e-6));
        EXPECT_TRUE(rc::rism3d_calculatesolution_dt(s.r, 0, 10, false, 1e-6));
        EXPECT_NE(log.text().find("cannot perform temperature derivative. No 1D-RISM temperature "
                                  "derivative data found"),
                  std::string::npos);
    }
}

// In an ideal gas HNC is exact, g = exp(-u); with the long-range terms of a charged solute the
// solve carries the difference between the periodic and the free smeared Coulomb field of the
// tail (h takes the tail through the periodic transform, c in real space), which shrinks as the
// box grows.
TEST(Rism3dRelax, ChargedSoluteSolvesWithItsLongRangeTerms) {
    Unit_capture log(6);
    std::vector<double> worst;
    for (const double buffer : {7.0, 14.0}) {
        kestro::testing::One_site_solvent spec;
        Test_solver t;
        make_solvent(t.solvent, spec);
        t.solvent.qv(1) = 0.6;
        make_solute(t.solute, {{{1.0, -2.0, 0.5}, 12.0, 1.5, 0.2}});
        t.solute.charge(1) = 0.5;
        t.solute.hasCharge = true;
        t.solute.totalCharge = 0.5;
        t.build(kestro::testing::variable_options(buffer, 0.5, {"HNC"}));
        rc::relaxation_state = {};
        std::vector<double> tol{1e-8};
        ASSERT_TRUE(rc::rism3d_calculatesolution(t.r, 0, 0, 300, false, tol));
        ASSERT_TRUE(t.r.potential.asympcr.associated());
        double w = 0.0;
        for (std::int64_t i = 0; i < t.r.grid.totalLocalPointsR; ++i) {
            const double u = t.r.potential.Uuv.data()[i];
            if (u < 5.0)
                w = std::max(w, std::abs(std::log(t.r.guv.data()[i]) + u));
        }
        worst.push_back(w);
    }
    // The image field goes as 1 / L: twice the buffer, about half the difference.
    EXPECT_LT(worst[0], 0.1);
    EXPECT_LT(worst[1], 0.65 * worst[0]);
    EXPECT_GT(worst[1], 0.35 * worst[0]);
}

// In a periodic cell the tails are not taken out and an ideal gas has h = c exactly, so HNC
// gives g = exp(-u) at every point for both long-range methods, with u their periodic
// potential (the solvent site charged, the solute charged and not neutral).
TEST(Rism3dRelax, ChargedSoluteInAPeriodicCell) {
    Unit_capture log(6);
    for (const char* method : {"pme", "ewald"}) {
        SCOPED_TRACE(method);
        kestro::testing::One_site_solvent spec;
        Test_solver t;
        make_solvent(t.solvent, spec);
        t.solvent.qv(1) = 0.6;
        make_solute(t.solute,
                    {{{1.0, -2.0, 0.5}, 12.0, 1.5, 0.2}, {{2.3, 0.4, -0.6}, 1.0, 1.0, 0.1}});
        t.solute.charge(1) = 0.5;
        t.solute.charge(2) = 0.2;
        t.solute.hasCharge = true;
        t.solute.totalCharge = 0.7;
        rc::Rism3d_options o = kestro::testing::variable_options(7.0, 0.5, {"HNC"});
        o.periodicPotential = method;
        o.unitCellDimensions = std::array<double, 6>{16.0, 15.0, 16.0, 90.0, 90.0, 90.0};
        o.solvcut = 7.0;
        t.build(o);
        rc::relaxation_state = {};
        std::vector<double> tol{1e-9};
        ASSERT_TRUE(rc::rism3d_calculatesolution(t.r, 0, 0, 300, false, tol));
        double worst = 0.0, spread = 0.0;
        for (std::int64_t i = 0; i < t.r.grid.totalLocalPointsR; ++i) {
            const double u = t.r.potential.Uuv.data()[i];
            spread = std::max(spread, std::abs(u));
            if (u < 5.0)
                worst = std::max(worst, std::abs(t.r.guv.data()[i] - std::exp(-u)));
        }
        EXPECT_LT(worst, 1e-7);
        EXPECT_GT(spread, 1.0);
    }
}

TEST(Rism3dRelax, ProgressLines) {
    // Damped Picard steps on the ideal gas converge geometrically, in some twenty steps.
    for (const std::int32_t kshow : {0, 10}) {
        Unit_capture log(6);
        Ideal_gas s({"HNC"});
        rc::rism3d_setmdiis(s.r, 1, 0.7, 2, 10.0);
        s.r.verbose = 2;
        std::vector<double> tol{1e-10};
        ASSERT_TRUE(rc::rism3d_calculatesolution(s.r, 0, kshow, 500, false, tol));
        const std::string text = log.text();
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(text, m, std::regex(R"(\|RXRISM converged in\s+(\d+) steps)")));
        const int steps = std::stoi(m[1]);
        ASSERT_GT(steps, 15);
        std::vector<int> shown;
        const std::regex step_line(R"( Step=\s*(\d+)\s+Resid=)");
        for (std::sregex_iterator it(text.begin(), text.end(), step_line), end; it != end; ++it)
            shown.push_back(std::stoi((*it)[1]));
        std::vector<int> expected;
        if (kshow != 0) {
            for (int i = kshow; i < steps; i += kshow)
                expected.push_back(i);
            expected.push_back(steps);
        }
        EXPECT_EQ(shown, expected) << text;
    }
}

TEST(Rism3dRelax, LadderMessagesAndCounts) {
    Unit_capture log(6);
    Ideal_gas s({"KH", "PSE2", "PSE3"});
    s.r.verbose = 1;
    const std::vector<double> tol{1e-3, 1e-5, 1e-7};
    ASSERT_TRUE(rc::rism3d_calculatesolution(s.r, 0, 1, 200, false, tol));
    const std::string text = log.text();
    std::size_t at = 0;
    for (const char* line :
         {"|Switching to KH closure", "|Using KH closure", "|RXRISM converged in",
          "|Switching to PSE2 closure", "|Using PSE2 closure", "|Switching to PSE3 closure",
          "|Using PSE3 closure"}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    }
    // A 14 Å box about the atom: 28 points a side, the atom 7 Å from every face.
    for (const char* line : {"|grid size:         28 X         28 X         28",
                             "|box size [A]:      14.000 X     14.000 X     14.000",
                             "|effective buffer [A]:     7.000,       7.000,       7.000"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(*s.r.nsolution, 1);
    EXPECT_EQ(s.r.npropagate, 5);
    EXPECT_EQ(std::string(kestro::rism3d_closure_c::rism3d_closure_type(s.r.closure).view()),
              "PSE3");
    // The next call relaxes once with the final closure.
    const std::size_t second = log.text().size();
    ASSERT_TRUE(rc::rism3d_calculatesolution(s.r, 0, 1, 200, false, tol));
    EXPECT_EQ(log.text().substr(second).find("|Switching"), std::string::npos);
    EXPECT_EQ(*s.r.nsolution, 2);
    const std::size_t summary = log.text().size();
    rc::rism3d_max_memory(s.r);
    const std::string memory = log.text().substr(summary);
    EXPECT_EQ(
        memory.rfind("\n|3D-RISM memory allocation summary\n|Type          Maximum\n|Integer  ", 0),
        0u)
        << memory;
    EXPECT_NE(memory.find("|------------------------\n|Total    "), std::string::npos) << memory;
}

TEST(Rism3dRelax, GuessExtrapolatesPolynomialHistories) {
    // Slice k of the history holds p(1 - k) for a polynomial p of degree n - 1 (coefficients
    // varying by point); the guess must be p(1), and a constant history must reproduce itself.
    for (std::int32_t n = 2; n <= 6; ++n) {
        for (const bool constant : {false, true}) {
            Ideal_gas s({"HNC"});
            rc::reallocatebox(s.r, {8, 8, 8}, {0.5, 0.5, 0.5});
            *s.r.nsolution = n;
            const std::size_t size = s.r.cuv.size();
            const std::int32_t degree = constant ? 0 : std::min(n, 5) - 1;
            const auto p = [&](std::size_t i, double t) {
                double v = 0.0, tk = 1.0;
                for (std::int32_t d = 0; d <= degree; ++d, tk *= t)
                    v += std::sin(0.1 * static_cast<double>(i) + d) * tk;
                return v;
            };
            for (std::int32_t k = 1; k <= 5; ++k)
                for (std::size_t i = 0; i < size; ++i)
                    s.r.oldcuv->data()[size * (k - 1) + i] = p(i, 1.0 - k);
            std::copy_n(s.r.oldcuv->data(), size, s.r.cuv.begin());
            rc::guessdcf(s.r);
            for (std::size_t i = 0; i < size; ++i)
                ASSERT_NEAR(s.r.cuv[i], constant ? p(i, 0.0) : p(i, 1.0), 1e-11)
                    << "n " << n << " point " << i;
        }
    }
    Ideal_gas s({"HNC"}, false, 0);
    rc::reallocatebox(s.r, {8, 8, 8}, {0.5, 0.5, 0.5});
    std::fill(s.r.cuv.begin(), s.r.cuv.end(), 2.5);
    rc::guessdcf(s.r);
    EXPECT_TRUE(std::all_of(s.r.cuv.begin(), s.r.cuv.end(), [](double v) { return v == 0.0; }));
}

TEST(Rism3dRelax, RestartFileIsReadAtTheFirstRelaxationOnly) {
    Unit_capture log(6);
    kestro::testing::Scratch_folder here("rism_restart");
    {
        Ideal_gas s({"HNC"});
        ASSERT_TRUE(s.solve(1e-8));
        kestro::rism3d_restart::writerestartfile(rc::cuvsav, s.r.cuv, s.points(), 1);
    }
    const std::string read = "|Reading the direct correlation function from rism.csv";
    for (const std::int32_t ksave : {0, 1}) {
        Ideal_gas s({"HNC"});
        s.r.verbose = 1;
        const std::size_t before = log.text().size();
        std::vector<double> tol{1e-8};
        ASSERT_TRUE(rc::rism3d_calculatesolution(s.r, ksave, 0, 200, false, tol));
        const std::string text = log.text().substr(before);
        if (ksave == 0) {
            EXPECT_EQ(text.find(read), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(read), std::string::npos) << text;
            EXPECT_NE(text.find("|RXRISM converged in     1 steps"), std::string::npos) << text;
            // Not again once a relaxation converged.
            const std::size_t next = log.text().size();
            *s.r.nsolution = 0;
            ASSERT_TRUE(rc::rism3d_calculatesolution(s.r, ksave, 0, 200, false, tol));
            EXPECT_EQ(log.text().substr(next).find(read), std::string::npos);
        }
    }
}

} // namespace
