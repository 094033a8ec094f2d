// The nonlinear multigrid, conjugate-gradient and SOR solvers against a dense Newton solve of
// the same grid equations, their check intervals, limits, relaxation and damping rules worked
// by hand on tiny systems, their refusals, and the mobile-ion energy of a solved level.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_mg_transfer.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/tests/nl_grid.h"

namespace {

using namespace kestro;
using namespace kestro::pb_nlsolver;
using namespace kestro::testing::nl;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

using Solvers = Release_module;

// Permittivities from 20 and charges up to 0.05 e per point: a few kT. The SOR sweeps relax a
// point with its secant diagonal, below the tangent one by the slope of the ionic term, so a
// factor 1.9 overshoots where that slope is a few percent of the dielectric diagonal (8 kT
// beside water already).
Grid mild_grid(std::int32_t n, unsigned seed) {
    return random_grid(n, seed, 20.0, 0.05);
}

// Solves the grid with option solvopt from xs (the set-up run first); the grid potential.
std::vector<double> solve(Grid& s, std::int32_t solvopt, double accept, std::int32_t npbopt = 1,
                          std::int32_t maxitn = 100000) {
    s.setup(solvopt, 1, maxitn);
    std::vector<double> phi(s.bv.size(), 0.0);
    double w = wsor;
    switch (solvopt) {
    case 2:
        pb_nmg(phi, s.xs, s.bv, 80 * eps0, accept, npbopt, 0, {});
        break;
    case 3:
        pb_ncg(phi, s.xs, accept, npbopt);
        break;
    case 4:
        pb_nsor(phi, s.xs, w, accept, npbopt);
        break;
    case 5:
        pb_asor(phi, s.xs, w, accept, npbopt);
        break;
    case 6:
        pb_dsor(phi, s.xs, w, accept, npbopt);
        break;
    }
    return {s.xs.begin() + s.p(), s.xs.begin() + s.p() + s.n()};
}

TEST_F(Solvers, EveryNonlinearSolverEqualsADenseNewtonSolve) {
    // Random 7^3 grids, ions on two thirds of the points: permittivities 2 to 80 and up to 0.5 e
    // per point, a fifth of that for conjugate gradients, whose first step ignores the ions, and
    // the mild grid for SOR.
    struct Case {
        std::int32_t solvopt;
        Grid g;
        double kt;
    };
    const Case cases[] = {{2, random_grid(7, 21), 4},
                          {3, random_grid(7, 21, 2.0, 0.1), 2},
                          {4, mild_grid(7, 21), 4},
                          {5, mild_grid(7, 21), 4},
                          {6, mild_grid(7, 21), 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("solvopt " + std::to_string(c.solvopt));
        const Grid& g = c.g;
        const std::vector<double> want = dense_newton(g);
        double big = 0;
        for (std::size_t r = 0; r < want.size(); ++r)
            big = std::max(big, std::abs(want[r] * g.kt() * g.salt[r]));
        EXPECT_GT(big, c.kt) << big; // past the linear regime
        const std::int32_t solvopt = c.solvopt;
        Grid s = g;
        const std::vector<double> phi = solve(s, solvopt, 1e-12);
        Unit_capture log(6);
        EXPECT_LT(max_rel_diff(phi, want), 1e-9);
        EXPECT_LE(norm, 1e-12 * inorm);
        // The ionic term of the solution is left in ad.
        for (std::int64_t i = 1; i <= s.n(); ++i) {
            const std::size_t r = static_cast<std::size_t>(i - 1);
            EXPECT_NEAR(ad(i), factor * std::sinh(ktinv * s.salt[r] * phi[r]),
                        1e-8 * std::abs(factor * std::sinh(ktinv * s.salt[r] * phi[r])) + 1e-300);
        }
        EXPECT_EQ(log.text(), "");
        deallocate_array(solvopt);
    }
}

TEST_F(Solvers, LinearModesSolveTheLinearisedSystem) {
    Grid g = random_grid(5, 23);
    std::vector<double> a = g.dense();
    const std::size_t N = g.bv.size();
    for (std::size_t r = 0; r < N; ++r)
        a[r + N * r] += g.fac() * g.kt() * g.salt[r];
    const std::vector<double> want = dsysv_solve(a, g.bv);
    for (const std::int32_t solvopt : {3, 4, 5, 6}) {
        SCOPED_TRACE("solvopt " + std::to_string(solvopt));
        Grid s = g;
        const std::vector<double> phi = solve(s, solvopt, 1e-13, 0);
        EXPECT_LT(max_rel_diff(phi, want), 1e-10);
        // Linear SOR keeps its factor and never damps.
        EXPECT_EQ(wsor, 1.9);
        EXPECT_EQ(idamp, 0);
        deallocate_array(solvopt);
    }
}

// An n x 1 x 1 line of points with the given edges (n + 1 x-edges) and no y, z edges.
Grid line_of(std::int32_t n, std::vector<double> xedges, double b) {
    Grid s(n, 1, 1, 0.0);
    s.epsx = std::move(xedges);
    std::fill(s.bv.begin(), s.bv.end(), b);
    return s;
}

TEST_F(Solvers, SorStopsOnlyAtChecksEveryTenSweeps) {
    struct Case {
        std::int32_t solvopt, maxitn, stop;
    };
    const Case cases[] = {{4, 15, 20}, {4, 20, 20}, {5, 15, 20}, {6, 15, 20}, {6, 1, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("solvopt " + std::to_string(c.solvopt) + ", maxitn " +
                     std::to_string(c.maxitn));
        Grid s = random_grid(5, 25);
        Unit_capture log(6);
        solve(s, c.solvopt, 0.0, 1, c.maxitn);
        EXPECT_EQ(itn, c.stop);
        EXPECT_EQ(log.text(), "SOLVIX WARNING: SOR maxitn exceeded!\n");
        deallocate_array(c.solvopt);
    }
    // A converged solve still ends on a check.
    Grid s = mild_grid(5, 25);
    solve(s, 4, 1e-6);
    EXPECT_EQ(itn % 10, 0);
    EXPECT_LE(norm, 1e-6 * inorm);
    deallocate_array(4);
}

TEST_F(Solvers, AdaptiveSorLowersItsFactorWhileTheResidualGrows) {
    // Two points coupled more strongly than their diagonals (the lower and upper edges are
    // negative): the sweeps diverge for any factor, so every check after the first sees the
    // residual grow. No ions: the secant diagonal is ad1.
    const double c = eps0;
    const Grid g = [&] {
        Grid s = line_of(2, {-0.25 * c, c, -0.25 * c}, 1.0);
        std::fill(s.salt.begin(), s.salt.end(), 0.0);
        return s;
    }();
    struct Case {
        std::int32_t maxitn;
        double w;
    };
    const Case cases[] = {{10, 1.95}, {20, 1.65}, {30, 1.35}, {40, 1.05}, {50, 0.75}, {70, 0.75}};
    for (const Case& k : cases) {
        SCOPED_TRACE("maxitn " + std::to_string(k.maxitn));
        Grid s = g;
        s.setup(5, 1, k.maxitn);
        std::vector<double> phi(2);
        double w = 1.95;
        Unit_capture log(6);
        pb_asor(phi, s.xs, w, 1e-10, 1);
        EXPECT_NEAR(w, k.w, 1e-12);
        EXPECT_GT(norm, inorm);
        deallocate_array(5);
    }
    // A factor at or below 1, and the linear mode, are never lowered.
    for (const auto& [w0, npbopt] : {std::pair{1.0, 1}, std::pair{1.95, 0}}) {
        Grid s = g;
        s.setup(5, 1, 40);
        std::vector<double> phi(2);
        double w = w0;
        Unit_capture log(6);
        pb_asor(phi, s.xs, w, 1e-10, npbopt);
        EXPECT_EQ(w, w0);
        deallocate_array(5);
    }
}

TEST_F(Solvers, DampedSorHalvesAnOvershootingSweep) {
    // One point, no ions: the solution is x* = b / d. A sweep with factor 1.95 from 0 lands at
    // 1.95 x* (residual -0.95 b); the half step 0.975 x* (0.025 b) is better, the quarter step
    // (0.5125 b) worse and undone. The next sweep lands at 1.02375 x*, better than the last
    // residual, and its half step 0.999375 x* is kept the same way.
    const double e = 3 * eps0;
    Grid s(1, 1, 1, e);
    std::fill(s.salt.begin(), s.salt.end(), 0.0);
    s.bv[0] = 2.0;
    const double xstar = 2.0 / (6 * e);
    struct Case {
        std::int32_t iterations;
        double x, damp;
    };
    const Case cases[] = {{1, 0.975, 0.25}, {2, 0.999375, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        s.setup(6, 1, c.iterations);
        itn_checknorm = 1;
        std::vector<double> phi(1);
        double w = 1.95;
        Unit_capture log(6);
        pb_dsor(phi, s.xs, w, 0.0, 1);
        EXPECT_EQ(idamp, 1);
        EXPECT_NEAR(s.xs[1], c.x * xstar, 1e-13 * xstar);
        EXPECT_EQ(damp, c.damp);
        EXPECT_NEAR(norm, std::abs(2.0 - 6 * e * c.x * xstar), 1e-12);
        EXPECT_NEAR(savnorm2, norm * norm, 1e-12);
        deallocate_array(6);
    }
    // A first sweep that the half step cannot beat survives through the undo: the same iterate
    // as plain SOR.
    Grid r = random_grid(5, 27);
    Grid q = r;
    for (Grid* g : {&r, &q}) {
        g->setup(g == &r ? 6 : 4, 1, 1);
        itn_checknorm = 1;
        std::vector<double> phi(g->bv.size());
        double w = 1.5;
        Unit_capture log(6);
        if (g == &r)
            pb_dsor(phi, g->xs, w, 0.0, 1);
        else
            pb_nsor(phi, g->xs, w, 0.0, 1);
        deallocate_array(g == &r ? 6 : 4);
        if (g == &r) {
            EXPECT_EQ(damp, 0.5);
        }
    }
    for (std::size_t i = 0; i < r.xs.size(); ++i)
        ASSERT_NEAR(r.xs[i], q.xs[i], 1e-12 * std::abs(q.xs[i]) + 1e-300) << i;
}

TEST_F(Solvers, AZeroStartWithoutAPrePassIsFinite) {
    // The first secant diagonal at zero potential takes its limit 1 / (ad1 + factor1 iv).
    Grid g = mild_grid(5, 29);
    const std::vector<double> want = dense_newton(g);
    for (const std::int32_t solvopt : {4, 5, 6}) {
        SCOPED_TRACE("solvopt " + std::to_string(solvopt));
        Grid s = g;
        const std::vector<double> phi = solve(s, solvopt, 1e-12);
        EXPECT_LT(max_rel_diff(phi, want), 1e-9);
        deallocate_array(solvopt);
    }
}

TEST_F(Solvers, ConjugateGradientLimitsAndStops) {
    {
        Grid s = random_grid(5, 31);
        Unit_capture log(6);
        solve(s, 3, 1e-12, 1, 1);
        EXPECT_EQ(itn, 1);
        EXPECT_EQ(log.text(), "SOLVIX WARNING: CG maxitn exceeded!\n");
        deallocate_array(3);
    }
    // Nothing to solve: a zero direction ends the solve at once.
    {
        Grid s(5, 5, 5, 80 * eps0);
        Unit_capture log(6);
        const std::vector<double> phi = solve(s, 3, 1e-12);
        EXPECT_EQ(itn, 0);
        EXPECT_EQ(norm, 0.0);
        for (std::int64_t i = 1; i <= s.n(); ++i)
            EXPECT_EQ(ad(i), 0.0);
        EXPECT_EQ(*std::max_element(phi.begin(), phi.end()), 0.0);
        EXPECT_EQ(log.text(), "");
        deallocate_array(3);
    }
    struct Case {
        const char* name;
        std::function<void(Grid&)> spoil;
        std::string line;
    };
    const Case cases[] = {
        {"no couplings and no ions",
         [](Grid& s) {
             for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
                 std::fill(m->begin(), m->end(), 0.0);
             std::fill(s.salt.begin(), s.salt.end(), 0.0);
             s.bv[3] = 1.0;
         },
         " PB Bomb in pb_ncg(): zero line-search denominator at iteration 1 on level 3"},
        {"NaN charge", [](Grid& s) { s.bv[3] = std::nan(""); },
         " PB Bomb in pb_ncg(): right-hand side norm is not finite on level 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Grid s(5, 5, 5, 80 * eps0);
        c.spoil(s);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      level = 3;
                      solve(s, 3, 1e-10);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.line + "\n");
        release_all();
    }
}

TEST_F(Solvers, MultigridNewtonStepsAndItsLinearisedLevels) {
    {
        Grid s = random_grid(7, 33);
        Unit_capture log(6);
        solve(s, 2, 1e-12, 1, 1);
        EXPECT_EQ(itn, 1);
        EXPECT_EQ(log.text(), "SOLVIX WARNING: Multigrid maxitn exceeded!\n");
        deallocate_array(2);
    }
    // The ionic term at the current potential on level 1 and its restriction on level 2.
    Grid s = random_grid(15, 35);
    s.setup(2);
    const std::int64_t N = s.n(), P = s.p();
    for (std::int64_t i = 1; i <= N; ++i)
        xv(P + i) = std::sin(0.37 * static_cast<double>(i)) * 3 / ktinv;
    update_ad();
    for (std::int64_t i = 1; i <= N; ++i) {
        const double want = factor1 * iv(i) * std::cosh(ktinv * iv(i) * xv(P + i));
        ASSERT_NEAR(bz(i), want, 1e-14 * want);
        ASSERT_EQ(ad(i), ad1(i) + bz(i));
    }
    // Coarse point (3, 4, 2) lies on fine point (6, 8, 4).
    const std::int32_t j2 = mg_index(2);
    double sum = 0;
    for (int dk = -1; dk <= 1; ++dk)
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                const double w = (2.0 - std::abs(di)) * (2.0 - std::abs(dj)) * (2.0 - std::abs(dk));
                sum += w * bz(s.at(6 + di, 8 + dj, 4 + dk) + 1);
            }
    const std::int32_t c = j2 + (3 - 1) + 7 * (4 - 1) + 49 * (2 - 1);
    EXPECT_NEAR(bz(c), sum / 16, 1e-13 * sum);
    EXPECT_EQ(ad(c), ad1(c) + bz(c));
    deallocate_array(2);
}

TEST_F(Solvers, ASmoothingThatEndsAboveItsLastNormIsFatal) {
    Grid s = random_grid(7, 37);
    s.setup(2);
    double onorm = 1e-300;
    Unit_capture log(6);
    // A tolerance met at the first check, above the level's last norm.
    EXPECT_EQ(exit_status_of([&] { relax(1, 5, 1.0, onorm); }), 1);
    const std::string t = log.text();
    EXPECT_EQ(t.rfind("MG FAILED: ncyc, itn, norm, onorm     5     5", 0), 0u) << t;
    EXPECT_EQ(t.substr(t.size() - 13), "      0.0000\n");
    release_all();
}

// The mobile-ion energy of a uniform potential phi0 on a grid of ions, by hand.
TEST_F(Solvers, IonicEnergyOfAUniformPotential) {
    for (const double phi0_kt : {1.5, -0.7}) {
        SCOPED_TRACE(phi0_kt);
        Grid s(4, 3, 5, 80 * eps0);
        s.setup(4);
        const std::int64_t N = s.n();
        const double phi0 = phi0_kt / ktinv, h = s.h, g = factor * std::sinh(ktinv * phi0);
        const double fprime = factor * h / ktinv;
        for (std::int64_t i = 1; i <= N; ++i)
            ad(i) = g;
        const std::vector<double> phi(s.bv.size(), phi0);
        std::vector<double> ioncrg(s.bv.size(), 9.0);
        double e_ion = 0.25, e_osm = -0.5;
        const std::vector<double> hh{h};
        const std::vector<double> go{0.0};
        const std::vector<std::int32_t> n4{4}, n3{3}, n5{5};
        pb_ionene(1, 1, go, go, go, n4, n3, n5, hh, phi, ioncrg, e_ion, e_osm);
        const double e1 = 0.5 * phi0 * static_cast<double>(N) * h * g;
        const double e2 = -fprime * static_cast<double>(N) * (std::cosh(ktinv * phi0) - 1);
        EXPECT_NEAR(e_osm + 0.5, e2, 1e-12 * std::abs(e2));
        EXPECT_NEAR(e_ion - 0.25, e1 + e2, 1e-12 * std::abs(e1 + e2));
        EXPECT_GT(e1 + e2, 0.0);
        for (const double q : ioncrg) {
            EXPECT_DOUBLE_EQ(q, -h * g);
            EXPECT_LT(q * phi0, 0.0); // the ions screen the potential
        }
        deallocate_array(4);
    }
}

// Weights with which a 9^3 coarse grid (spacing 1, origin 0) counts its points outside a finer
// grid of spacing 1/2: 1 - fx fy fz, f the fraction of the point's cell, shifted half a cell
// down, that lies inside the finer grid.
TEST_F(Solvers, IonicEnergyOfACoarseLevelOutsideTheFinerGrid) {
    struct Case {
        const char* name;
        double go;
        std::int32_t n;
        std::vector<double> inside; // f(1 .. 9)
    };
    const Case cases[] = {
        {"ends on coarse nodes", 3.25, 6, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
        {"ends between nodes", 3.5, 6, {0, 0, 0.75, 1, 1, 0.25, 0, 0, 0}},
        {"a wider grid", 1.75, 12, {0.5, 1, 1, 1, 1, 1, 0.5, 0, 0}},
    };
    init_param(9, 9, 9, 81, 729, 10, 1, 1, 1.0, 1.0, kboltz, 300, 0.0, 1.9, 1.95);
    factor = 1;
    const std::vector<double> h{1.0, 0.5};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> go{0.0, c.go};
        const std::vector<std::int32_t> n{9, c.n};
        const std::vector<double> zero(729, 0.0), ions(729, 1.0);
        double worst = 0;
        for (std::int64_t k = 1; k <= 9; ++k)
            for (std::int64_t j = 1; j <= 9; ++j)
                for (std::int64_t i = 1; i <= 9; ++i) {
                    // u = 1 at this point alone: phi 0, cosh - 1 = -1 there.
                    std::vector<double> cosh_(729, 1.0);
                    const std::size_t p =
                        static_cast<std::size_t>(i - 1 + 9 * (j - 1 + 9 * (k - 1)));
                    cosh_[p] = 0.0;
                    double e = 0;
                    ion_ene(2, 1, go, go, go, n, n, n, h, zero, zero, cosh_, ions, e);
                    const double f = c.inside[static_cast<std::size_t>(i - 1)] *
                                     c.inside[static_cast<std::size_t>(j - 1)] *
                                     c.inside[static_cast<std::size_t>(k - 1)];
                    worst = std::max(worst, std::abs(e - (1 - f)));
                }
        EXPECT_LT(worst, 1e-14);
    }
    // A finer grid that reaches past the coarse one is refused.
    const std::vector<double> go{0.0, 6.0};
    const std::vector<std::int32_t> n{9, 12};
    const std::vector<double> zero(729, 0.0);
    double e = 0;
    Unit_capture log(6);
    EXPECT_EQ(
        exit_status_of([&] { ion_ene(2, 1, go, go, go, n, n, n, h, zero, zero, zero, zero, e); }),
        1);
    EXPECT_EQ(
        log.text(),
        " PB Bomb in pb_ionene(): the level 2 grid reaches outside the level 1 grid along x\n");
}

} // namespace
