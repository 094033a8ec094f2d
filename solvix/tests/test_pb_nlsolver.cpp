// The nonlinear solver module: its ionic factors and array layouts, the assembled system, the
// residual and the step damping, and the inexact Newton solve against a dense Newton solve of
// the same grid equations and the analytic Gouy-Chapman potential of a charged plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/tests/nl_grid.h"

namespace {

using namespace kestro;
using namespace kestro::pb_nlsolver;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;
using namespace kestro::testing::nl;

using State = Release_module;

// Checks the factors that init_param derives from the salt and the spacing. They are linked:
// factor1 equals factor times ktinv, since kappa squared times epsout times h squared is 2 istrng
// h h / (kboltz temp). The solver's ionic term and its slope therefore fit together.
TEST_F(State, IonicFactorsOfTheLevel) {
    const double h = 0.5, istrng = 150 * mm, epsout = 80 * eps0, temp = 300;
    const double pbkappa = std::sqrt(2.0 * istrng / (epsout * kboltz * temp));
    // Relative error, which needs a nonzero reference; the salt-free values below are compared
    // exactly instead.
    auto rel = [](double a, double b) { return std::abs(a - b) / std::abs(b); };
    // The fourth and fifth arguments are the plane size 9 * 9 and the point count 9 * 9 * 9, which
    // the caller has to keep consistent with the sides.
    init_param(9, 9, 9, 81, 729, 100, 0, 1, 1.0, h, kboltz, temp, istrng, 1.9, 1.95);
    EXPECT_LT(rel(factor, 2 * istrng * h * h), 1e-14);
    EXPECT_LT(rel(ktinv, 1 / (kboltz * temp)), 1e-14);
    EXPECT_LT(rel(factor1, pbkappa * pbkappa * epsout * h * h), 1e-14);
    EXPECT_EQ(uconvg, 1);
    EXPECT_EQ(idamp, 0);
    EXPECT_EQ(damp, 1.0);
    EXPECT_EQ(itn_checknorm, 10);
    EXPECT_EQ(mg_nlevel, 4);
    // The factors are module variables that the next init_param overwrites, so they are copied for
    // the comparison.
    const double f1 = factor1, kt = ktinv, f = factor;

    // Doubling the ninth argument halves factor and doubles ktinv, which leaves their product
    // factor1 unchanged.
    init_param(9, 9, 9, 81, 729, 100, 0, 1, 2.0, h, kboltz, temp, istrng, 1.9, 1.95);
    EXPECT_DOUBLE_EQ(factor, f / 2);
    EXPECT_DOUBLE_EQ(ktinv, 2 * kt);
    EXPECT_DOUBLE_EQ(factor1, f1);

    // No salt: no ionic term, the argument scale stays.
    init_param(9, 9, 9, 81, 729, 100, 0, 1, 1.0, h, kboltz, temp, 0.0, 1.9, 1.95);
    EXPECT_EQ(factor, 0.0);
    EXPECT_EQ(factor1, 0.0);
    EXPECT_DOUBLE_EQ(ktinv, kt);
}

// Pins the index range of each array for the solver options except 2, whose sizes come from the
// level tables tested next. Other code addresses the arrays by these bounds, so a shifted lower
// bound moves the whole data.
TEST_F(State, BoundsOfEachSolverOption) {
    struct Bound {
        const Vec* a;
        const char* name;
        std::int64_t lo, hi;
    };
    struct Case {
        std::int32_t solvopt;
        std::vector<Bound> bounds;
    };
    // A 4 x 3 x 5 grid: N = 60, P = 12.
    const std::int64_t N = 60, P = 12;
    // Arrays without padding, with one entry per grid point from 1 to 60.
    const Bound grid[] = {{&ad, "ad", 1, N},
                          {&ad1, "ad1", 1, N},
                          {&bv, "bv", 1, N},
                          {&zv, "zv", 1, N},
                          {&iv, "iv", 1, N}};
    // The couplings have one plane in front, from -11 to 0, so that point i can look up the
    // coupling at i - P in the first plane too.
    const Bound lower[] = {
        {&am1, "am1", 1 - P, N}, {&am2, "am2", 1 - P, N}, {&am3, "am3", 1 - P, N}};
    auto join = [](std::initializer_list<std::vector<Bound>> parts) {
        std::vector<Bound> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Bound> base =
        join({{std::begin(grid), std::end(grid)}, {std::begin(lower), std::end(lower)}});
    // The layout given to option numbers that have none of their own, here 0 and 7. Its potential
    // arrays run from 1 to 84, with two planes beyond the points.
    const std::vector<Bound> deflt = join({base,
                                           {{&rv, "rv", 1, N},
                                            {&tv, "tv", 1, N},
                                            {&xv, "xv", 1, N + 2 * P},
                                            {&xcorr, "xcorr", 1, N + 2 * P},
                                            {&pv, "pv", 1 - P, N + P}}});
    const Case cases[] = {
        {1,
         {{&ad1, "ad1", 1, N},
          {&rv, "rv", 1, N},
          {&iv, "iv", 1, N},
          {&zzv, "zzv", 1, N},
          {&bv, "bv", 1, N + P},
          {&ad, "ad", 1, N + P},
          {&sav_ad, "sav_ad", 1, N + P},
          {&am1, "am1", 1, N + 2 * P},
          {&am2, "am2", 1, N + 2 * P},
          {&am3, "am3", 1, N + 2 * P},
          {&sav_am1, "sav_am1", 1, N + 2 * P},
          {&sav_am2, "sav_am2", 1, N + 2 * P},
          {&sav_am3, "sav_am3", 1, N + 2 * P},
          {&rd, "rd", 1, N + 2 * P},
          {&pv, "pv", 1, N + 2 * P},
          {&tv, "tv", 1, N + 2 * P},
          {&zv, "zv", 1, N + 2 * P},
          {&xv, "xv", 1, N + 2 * P},
          {&xcorr, "xcorr", 1, N + 2 * P}}},
        {3, join({base, {{&tv, "tv", 1, N}, {&rv, "rv", 1, N}, {&pv, "pv", 1 - P, N + P}}})},
        {4, base},
        {5, base},
        {6, join({base, {{&tv, "tv", 1, N}}})},
        {0, deflt},
        {7, deflt},
    };
    // Arrays whose allocation state is counted. It also lists bz and mg_onorm, which no row
    // expects, so an array allocated without need shows up in the count.
    const Vec* every[] = {&ad,    &ad1,    &am1,     &am2,     &am3,     &bv,  &iv,
                          &zv,    &rv,     &tv,      &pv,      &rd,      &zzv, &xv,
                          &xcorr, &sav_ad, &sav_am1, &sav_am2, &sav_am3, &bz,  &mg_onorm};
    for (const Case& c : cases) {
        SCOPED_TRACE("solvopt " + std::to_string(c.solvopt));
        // The sizes must be set first, since allocate_array takes only the option and reads the
        // dimensions from the module.
        init_param(4, 3, 5, 12, 60, 10, 1, 1, 1.0, 0.5, kboltz, 300, 0.0, 1.9, 1.95);
        allocate_array(c.solvopt);
        for (const Bound& b : c.bounds) {
            SCOPED_TRACE(b.name);
            ASSERT_TRUE(b.a->allocated());
            EXPECT_EQ(b.a->first(), b.lo);
            EXPECT_EQ(b.a->last(), b.hi);
        }
        std::size_t allocated = 0;
        for (const Vec* a : every)
            allocated += a->allocated();
        EXPECT_EQ(allocated, c.bounds.size());
        // The option has to be the one used for allocating, because it decides which arrays are
        // released.
        deallocate_array(c.solvopt);
        for (const Vec* a : every)
            EXPECT_FALSE(a->allocated());
    }
}

// The multigrid option packs its levels one after another into single arrays, and three tables
// hold the start of each level. They differ in padding: n^3 entries per level for mg_index, n^3 +
// n^2 for mg_index_ext and n^3 + 2 n^2 for mg_x_idx. For n = 15 the second level thus starts at
// 3376, 3601 and 3826.
TEST_F(State, MultigridLevelTables) {
    struct Case {
        std::int32_t n;
        std::vector<std::int32_t> sizes, index, ext, x;
    };
    const Case cases[] = {
        {15,
         {15, 7, 3, 1},
         {1, 3376, 3719, 3746, 3747},
         {1, 3601, 3993, 4029, 4031},
         {1, 3826, 4267, 4312, 4315}},
        {7,
         {7, 3, 1, 0},
         {1, 344, 371, 372, 372},
         {1, 393, 429, 431, 431},
         {1, 442, 487, 490, 490}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        init_param(c.n, c.n, c.n, c.n * c.n, c.n * c.n * c.n, 10, 1, 1, 1.0, 0.5, kboltz, 300, 0.0,
                   1.9, 1.95);
        allocate_array(2);
        for (std::int32_t l = 1; l <= 4; ++l)
            for (int d = 1; d <= 3; ++d)
                EXPECT_EQ(mg_size(d, l), c.sizes[static_cast<std::size_t>(l - 1)]);
        // The tables have a fifth entry, one past the end of level 4, so level l runs from entry l
        // to entry l + 1 less one. A level of side 0, as for n = 7, is empty and has equal start
        // and end.
        for (std::int32_t l = 1; l <= 5; ++l) {
            const std::size_t e = static_cast<std::size_t>(l - 1);
            EXPECT_EQ(mg_index(l), c.index[e]);
            EXPECT_EQ(mg_index_ext(l), c.ext[e]);
            EXPECT_EQ(mg_x_idx(l), c.x[e]);
        }
        // The last index of each packed array follows from the fifth entry of the table that
        // describes it.
        EXPECT_EQ(ad.last(), c.index[4] - 1);
        EXPECT_EQ(bz.last(), c.index[4] - 1);
        EXPECT_EQ(am3.last(), c.ext[4] - 1);
        EXPECT_EQ(xcorr.last(), c.x[4] - 1);
        EXPECT_EQ(zv.last(), c.n * c.n * c.n);
        EXPECT_EQ(mg_onorm.last(), 4);
        deallocate_array(2);
        EXPECT_FALSE(mg_index.allocated());
        EXPECT_FALSE(ad.allocated());
    }
    // Sides that do not halve exactly truncate.
    init_param(32, 20, 15, 640, 9600, 10, 1, 1, 1.0, 0.5, kboltz, 300, 0.0, 1.9, 1.95);
    allocate_array(2);
    // The expected sides follow (n - 1) / 2 without remainder: 32 gives 15, 7, 3 and 20 gives 9,
    // 4, 1.
    EXPECT_EQ(mg_size(1, 2), 15);
    EXPECT_EQ(mg_size(1, 4), 3);
    EXPECT_EQ(mg_size(2, 2), 9);
    EXPECT_EQ(mg_size(2, 3), 4);
    EXPECT_EQ(mg_size(2, 4), 1);
    deallocate_array(2);
}

TEST_F(State, AllocatingTwiceOrFreeingNothingEndsTheRun) {
    init_param(3, 3, 3, 9, 27, 10, 1, 1, 1.0, 0.5, kboltz, 300, 0.0, 1.9, 1.95);
    allocate_array(4);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { allocate_array(4); }), 1);
    EXPECT_EQ(log.text(), " PB Bomb in allocate_array(): ad is allocated already\n");
    // The refused call left the arrays of the first one in place, so they are released before the
    // opposite case is tried.
    release_all();
    Unit_capture log2(6);
    EXPECT_EQ(exit_status_of([] { deallocate_array(1); }), 1);
    EXPECT_EQ(log2.text(), " PB Bomb in deallocate_array(): ad1 is not allocated\n");
}

using Assembly = Release_module;

// Compares the assembled arrays with a dense matrix of the same grid. The saved copies must match
// entry for entry, because the residual is formed from them.
TEST_F(Assembly, NewtonSystemAndItsSavedCopies) {
    Grid s = random_grid(5, 2);
    const std::int64_t N = s.n(), P = s.p();
    s.setup(1);
    // The leading plane of the couplings stands for neighbours below the grid and has to be zero,
    // or points of the first plane would couple to values outside the system.
    for (Vec* a : {&am1, &am2, &am3})
        for (std::int64_t i = 1; i <= P; ++i)
            EXPECT_EQ((*a)(i), 0.0);
    for (auto [c, a] : {std::pair{&sav_am1, &am1}, std::pair{&sav_am2, &am2},
                        std::pair{&sav_am3, &am3}, std::pair{&sav_ad, &ad}})
        for (std::int64_t i = a->first(); i <= a->last(); ++i)
            ASSERT_EQ((*c)(i), (*a)(i));
    // Dense N by N matrix with N entries per column, so the diagonal element of row r sits at r +
    // N * r.
    const std::vector<double> a = s.dense();
    for (std::int64_t i = 1; i <= N; ++i) {
        const std::size_t r = static_cast<std::size_t>(i - 1);
        EXPECT_DOUBLE_EQ(ad1(i), a[r + static_cast<std::size_t>(N) * r]);
        // ad holds the diagonal with the linearised ionic term and ad1 the one without it. Both
        // are needed, since the nonlinear residual adds its own ionic term to ad1.
        EXPECT_EQ(ad(i), ad1(i) + factor1 * s.salt[r]);
        EXPECT_EQ(bv(P + i), s.bv[r]); // npbstep 1: the right-hand side itself
    }
    // The padding behind the last point stays zero as well.
    for (std::int64_t i = N + 1; i <= N + P; ++i)
        EXPECT_EQ(ad(i), 0.0);
    // A coupling through an upper face and the x coupling of point (2, 3, 4).
    EXPECT_EQ(am1(P + s.g.interior(5, 2, 2) + 1), 0.0);
    // Couplings are stored with positive sign as the edge permittivity itself.
    EXPECT_EQ(am1(P + s.g.interior(2, 3, 4) + 1), s.epsx[Grid::sz(s.g.x_edge(2, 3, 4))]);
    // With npbstep 1 no starting residual is formed, so norm stays at 0.
    EXPECT_EQ(norm, 0.0);
    deallocate_array(1);
}

// From the second step on, setup puts the residual of the starting potential where the first step
// has the plain right-hand side. A zero start must give that right-hand side back exactly, and a
// start at the solution must give nearly zero.
TEST_F(Assembly, LaterStepsStartFromTheResidualOfTheStart) {
    for (const std::int32_t solvopt : {1, 2}) {
        // The multigrid option needs a grid that halves.
        Grid s = random_grid(solvopt == 1 ? 5 : 7, 4);
        const std::vector<double> solution = dense_newton(s);
        // Option 1 keeps a plane of padding in front of bv and option 2 does not, so the first
        // point is bv(P + 1) in one and bv(1) in the other.
        const std::int64_t off = solvopt == 1 ? s.p() : 0;
        for (const bool warm : {false, true}) {
            SCOPED_TRACE("solvopt " + std::to_string(solvopt) + (warm ? ", warm" : ", zero"));
            // The points of xs start after one plane of padding, hence the shift by P.
            for (std::size_t r = 0; r < s.bv.size(); ++r)
                s.xs[r + static_cast<std::size_t>(s.p())] = warm ? solution[r] : 0.0;
            s.setup(solvopt, 2);
            for (std::int64_t i = 1; i <= s.n(); ++i) {
                const std::size_t r = static_cast<std::size_t>(i - 1);
                if (warm)
                    EXPECT_NEAR(bv(off + i), 0.0, 1e-9 * l1(s.bv) / s.n());
                else
                    EXPECT_EQ(bv(off + i), s.bv[r]);
            }
            // The norm belongs to the same starting residual, so it is close to zero for a warm
            // start and cannot exceed that of the right-hand side for a zero one.
            EXPECT_LE(norm, warm ? 1e-9 * l1(s.bv) : l1(s.bv));
            if (solvopt == 1) {
                for (std::int64_t i = 1; i <= s.p(); ++i)
                    EXPECT_EQ(bv(i), 0.0);
            }
            deallocate_array(solvopt);
        }
    }
}

// The spacing doubles from level to level, so the ionic factor, which carries h squared, grows by
// 4: it is 4 factor1 on level 2 and 16 factor1 on level 3.
TEST_F(Assembly, MultigridLevelsCarryTheGrowingIonicFactor) {
    Grid s(15, 15, 15, 80 * eps0);
    // An uneven salt map, 0.5 at each third point and 1 elsewhere, shows whether the map and the
    // diagonals stay aligned.
    for (std::size_t i = 0; i < s.salt.size(); ++i)
        s.salt[i] = (i % 3) ? 1.0 : 0.5;
    s.setup(2);
    const std::int64_t N = s.n();
    for (std::int64_t i = 1; i <= N; ++i) {
        // bz is the difference of the two diagonals.
        EXPECT_NEAR(bz(i), factor1 * s.salt[static_cast<std::size_t>(i - 1)], 1e-10 * factor1);
        EXPECT_NEAR(ad(i), ad1(i) + bz(i), 1e-15 * ad(i));
    }
    for (std::int32_t l = 2; l <= 3; ++l)
        for (std::int32_t i = mg_index(l); i < mg_index(l + 1); ++i) {
            // iv is read at the index of the same level, so it has to hold the salt map restricted
            // to that level.
            EXPECT_NEAR(bz(i), factor1 * std::pow(4.0, l - 1) * iv(i), 1e-12 * factor1);
            EXPECT_NEAR(ad(i), ad1(i) + bz(i), 1e-12 * ad1(i));
        }
    // A uniform permittivity: an inner coarse point has six edges of eps, a coarse point on the
    // lower face one of epsout (the same here).
    const std::int32_t j2 = mg_index(2), c2 = mg_index_ext(2) + 49;
    EXPECT_NEAR(ad1(j2 + 7 * 7 * 3 + 7 * 3 + 3), 6 * 80 * eps0, 1e-12);
    EXPECT_NEAR(am1(c2), 80 * eps0, 1e-15);
    EXPECT_EQ(am1(c2 + 6), 0.0); // upper x face of level 2
    // The padding plane of a coarse level must be zero just like the one at the start of the
    // array.
    for (std::int32_t i = mg_index_ext(2); i < c2; ++i)
        EXPECT_EQ(am3(i), 0.0);
    deallocate_array(2);
}

// Without salt the two diagonals have to agree exactly for each option tried, whatever layout it
// uses.
TEST_F(Assembly, OtherOptionsAndRefusedGrids) {
    Grid s = random_grid(4, 6);
    std::fill(s.salt.begin(), s.salt.end(), 0.0);
    for (const std::int32_t solvopt : {3, 4, 5, 6, 0}) {
        SCOPED_TRACE(solvopt);
        s.setup(solvopt);
        for (std::int64_t i = 1; i <= s.n(); ++i) {
            EXPECT_EQ(ad(i), ad1(i)); // no salt: no ionic term
            // An unknown option, refused by the driver afterwards, loads no right-hand side.
            EXPECT_EQ(bv(i), solvopt == 0 ? 0.0 : s.bv[static_cast<std::size_t>(i - 1)]);
        }
        // Entries 1 - P to 0 are the padding plane of the couplings in these layouts.
        for (std::int64_t i = 1 - s.p(); i <= 0; ++i)
            EXPECT_EQ(am2(i), 0.0);
        // Among the options of this loop only 0 falls to the default layout, the one with xv.
        EXPECT_EQ(xv.allocated(), solvopt == 0);
        deallocate_array(solvopt);
    }
    // The side 8 has no middle point to coarsen on. allocate_array accepts such sides, as with 32
    // above, and the refusal comes when setup restricts the permittivity map.
    Grid bad(8, 7, 7, 80 * eps0);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { bad.setup(2); }), 1);
    EXPECT_EQ(log.text(), " Restriction of eps map Failed because of incorrect dimension\n");
}

using Residual = Release_module;

// At zero potential both the matrix product and the hyperbolic sine vanish, so the residual must
// be the right-hand side bit by bit.
TEST_F(Residual, ZeroPotentialGivesTheRightHandSideAndNoIonsGiveNoIonicTerm) {
    Grid s = random_grid(5, 8);
    s.setup(1);
    const std::int64_t N = s.n(), P = s.p();
    // The system refers to the couplings from the first grid point on, so their padding is
    // skipped; ad1 and iv have none. It refers to module arrays and is valid only until
    // deallocate_array.
    const System sys{sav_am1.at(P + 1), sav_am2.at(P + 1), sav_am3.at(P + 1), ad1.at(1), iv.at(1)};
    // The potential has a zero plane on both sides, because the stencil reads neighbours up to P
    // entries before the first and after the last point.
    std::vector<double> x(static_cast<std::size_t>(N + 2 * P), 0.0), res(s.bv.size()),
        g(s.bv.size());
    // Besides filling res and g, the call sets the module variable norm to the sum of absolute
    // residuals.
    resid(sys, x.data() + P, s.bv.data(), res.data(), g.data());
    EXPECT_EQ(res, s.bv);
    EXPECT_EQ(norm, l1(s.bv));
    // Against the dense form at a potential of a few kT, and g = 0 where iv = 0.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-3, 3);
    // Dividing by ktinv turns the random numbers into potentials of up to 3 kT, large enough for
    // the nonlinear term to matter.
    for (std::int64_t i = 0; i < N; ++i)
        x[static_cast<std::size_t>(P + i)] = u(rng) / ktinv;
    resid(sys, x.data() + P, s.bv.data(), res.data(), g.data());
    // The dense form returns matrix times potential minus right-hand side, the opposite sign of
    // resid, hence the -f[r] below.
    const std::vector<double> f = s.residual(s.dense(), {x.begin() + P, x.begin() + P + N});
    for (std::size_t r = 0; r < f.size(); ++r) {
        EXPECT_NEAR(res[r], -f[r], 1e-9 * std::abs(s.bv[r]) + 1e-9);
        if (s.salt[r] == 0) {
            EXPECT_EQ(g[r], 0.0);
        }
    }
    deallocate_array(1);
}

// The Newton matrix is right only if its diagonal is the slope of the residual that resid forms,
// ionic term included. The test takes that slope numerically at potentials of up to 4 kT.
TEST_F(Residual, NewtonDiagonalIsTheDerivativeOfTheResidual) {
    Grid s = random_grid(7, 10);
    s.setup(1);
    const std::int64_t N = s.n(), P = s.p();
    const System sys{sav_am1.at(P + 1), sav_am2.at(P + 1), sav_am3.at(P + 1), ad1.at(1), iv.at(1)};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-4, 4);
    std::vector<double> x(static_cast<std::size_t>(N + 2 * P), 0.0), res(s.bv.size()),
        g(s.bv.size()), d(s.bv.size()), rp(s.bv.size()), rm(s.bv.size());
    for (std::int64_t i = 0; i < N; ++i)
        x[static_cast<std::size_t>(P + i)] = u(rng) / ktinv;
    newton_diagonal(x.data() + P, d.data());
    // The residual of each point depends on its own potential through the diagonal alone, so
    // every point can be displaced at once.
    const double step = 1e-4 / ktinv;
    std::vector<double> xp = x, xm_ = x;
    for (std::int64_t i = 0; i < N; ++i) {
        xp[static_cast<std::size_t>(P + i)] += step;
        xm_[static_cast<std::size_t>(P + i)] -= step;
    }
    double worst = 0;
    // One point is displaced per pair of calls and only its own residual is read, so the couplings
    // to neighbours cancel in the difference.
    for (std::int64_t i = 0; i < N; ++i) {
        std::vector<double> y = x;
        y[static_cast<std::size_t>(P + i)] = xp[static_cast<std::size_t>(P + i)];
        resid(sys, y.data() + P, s.bv.data(), rp.data(), g.data());
        y[static_cast<std::size_t>(P + i)] = xm_[static_cast<std::size_t>(P + i)];
        resid(sys, y.data() + P, s.bv.data(), rm.data(), g.data());
        const std::size_t r = static_cast<std::size_t>(i);
        // The residual is the right-hand side minus the operator, so its slope is minus the
        // diagonal.
        const double cd = -(rp[r] - rm[r]) / (2 * step);
        // The division relies on positive diagonal entries, and the largest relative error over
        // the grid is kept.
        worst = std::max(worst, std::abs(cd - d[r]) / d[r]);
    }
    EXPECT_LT(worst, 1e-8);
    deallocate_array(1);
}

// A linear system (no salt) of 3^3 points: the full Newton step from zero is the exact solution.
struct Damping : Release_module {
    // With no ionic term the residual is linear: at s times the solution it is |1 - s| times that
    // of the right-hand side. The tests below predict each halving from this rule.
    Grid s = random_grid(3, 12);
    std::vector<double> x, xcorr_, res, res2, g;
    std::int64_t P = 9;
    System sys{};

    // The salt must be cleared before setup, which builds the ionic arrays from it, and sys can be
    // filled only after setup has allocated what it refers to.
    void SetUp() override {
        std::fill(s.salt.begin(), s.salt.end(), 0.0);
        s.setup(1);
        sys = System{sav_am1.at(P + 1), sav_am2.at(P + 1), sav_am3.at(P + 1), ad1.at(1), iv.at(1)};
        const std::size_t N = s.bv.size();
        // One plane of 9 zeros goes before and one after the points, as resid needs.
        x.assign(N + 2 * 9, 0.0);
        xcorr_ = x;
        res.assign(N, 0.0);
        res2 = g = res;
    }
    // Adds scale times the exact solution as the step and forms the residual of x.
    void step(double scale) {
        // The step is kept in xcorr_ as well as added to x, because innt undoes part of it when it
        // halves. The closing resid call supplies the residual and norm that innt starts from.
        const std::vector<double> exact = dsysv_solve(s.dense(), s.bv);
        for (std::size_t r = 0; r < exact.size(); ++r) {
            xcorr_[r + 9] = scale * exact[r];
            x[r + 9] += xcorr_[r + 9];
        }
        resid(sys, x.data() + P, s.bv.data(), res.data(), g.data());
    }
    // Returns the number of halvings that were kept; one that is tried and taken back is not
    // counted. The limit is 10.
    std::int32_t damp_step() {
        return innt(sys, x.data() + P, xcorr_.data() + P, s.bv.data(), res.data(), res2.data(),
                    g.data(), 10);
    }
    // Checks that x is the given fraction of the solution and that res and norm belong to that x,
    // not to a rejected trial.
    void expect_x(double fraction) {
        const std::vector<double> exact = dsysv_solve(s.dense(), s.bv);
        for (std::size_t r = 0; r < exact.size(); ++r)
            EXPECT_NEAR(x[r + 9], fraction * exact[r], 1e-12 * std::abs(exact[r]) + 1e-300);
        std::vector<double> check(res.size());
        // resid overwrites norm, so the value left by innt is saved first.
        const double kept = norm;
        resid(sys, x.data() + P, s.bv.data(), check.data(), g.data());
        EXPECT_NEAR(kept, norm, 1e-12 * norm + 1e-300);
        for (std::size_t r = 0; r < res.size(); ++r)
            EXPECT_NEAR(res[r], check[r], 1e-12 * l1(s.bv));
    }
};

// The full step has a residual of about 0 and its half a residual of 0.5 |b|. The half is worse,
// so x returns to the full step, the count stays 0 and idamp is switched off, while damp keeps the
// 0.5 that was tried.
TEST_F(Damping, FirstFullStepIsRestoredAfterOneHalving) {
    itn = 1;
    idamp = 1;
    savnorm = 0;
    step(1.0);
    // The first step goes straight to the half-step comparison although its residual is above
    // savnorm.
    EXPECT_EQ(damp_step(), 0);
    EXPECT_EQ(damp, 0.5);
    EXPECT_EQ(idamp, 0);
    expect_x(1.0);
    // Damping is off for the rest of the solve.
    EXPECT_EQ(damp_step(), 0);
}

TEST_F(Damping, AnImprovingSearchStopsAtTheLimit) {
    itn = 1;
    idamp = 1;
    step(2000.0);
    EXPECT_EQ(damp_step(), 10);
    EXPECT_EQ(damp, 1.0 / 1024);
    EXPECT_EQ(idamp, 1);
    expect_x(2000.0 / 1024);
}

TEST_F(Damping, AWorseStepIsHalvedAgainstTheLastAcceptedResidual) {
    itn = 2;
    idamp = 1;
    // A norm cannot be below a negative number, so the comparison with savnorm fails at each of
    // the 10 halvings.
    savnorm = -1; // nothing beats it: the first phase uses the whole limit
    step(1.0);
    EXPECT_EQ(damp_step(), 10);
    EXPECT_EQ(savnorm, -1.0);
    expect_x(1.0 / 1024);

    // A residual above the last accepted one: halved until below it, then compared again.
    std::fill(x.begin(), x.end(), 0.0);
    // The residual of this start is 2 |b|, well above the savnorm of 0.6 |b| set below.
    step(3.0);
    resid(sys, x.data() + P, s.bv.data(), res.data(), g.data());
    savnorm = 0.6 * l1(s.bv);
    idamp = 1;
    // 3 -> 1.5 (0.5 |b| is below savnorm), then the comparison 1.5 -> 0.75 (0.25 |b|) and
    // 0.375 (0.625 |b|, no better): the step ends at 0.75 of the solution.
    EXPECT_EQ(damp_step(), 2);
    expect_x(0.75);
}

using Newton = Release_module;

// Both solvers treat the same grid equations, so they must agree far beyond the accuracy of the
// grid itself.
TEST_F(Newton, StrongFieldEqualsADenseNewtonSolve) {
    // +5 e in the middle of a 9^3 grid of 1 A in water with 150 mM salt, ions kept 2 A away.
    Grid s(9, 9, 9, 80 * eps0);
    s.h = 1.0;
    for (std::int64_t k = 1; k <= 9; ++k)
        for (std::int64_t j = 1; j <= 9; ++j)
            for (std::int64_t i = 1; i <= 9; ++i) {
                // Squared distance from the centre in grid steps, which are 1 A here. The test r2
                // < 4 is strict, so a point exactly 2 A away, such as (7, 5, 5), already has ions.
                const double r2 = (i - 5) * (i - 5) + (j - 5) * (j - 5) + (k - 5) * (k - 5);
                s.salt[s.at(i, j, k)] = r2 < 4.0 ? 0.0 : 1.0;
            }
    s.bv[s.at(5, 5, 5)] = 5.0 / s.h;
    const std::vector<double> want = dense_newton(s);
    // Strongly nonlinear: many kT next to the excluded region.
    EXPECT_GT(want[s.at(7, 5, 5)] * s.kt(), 5.0);
    Unit_capture log(6);
    // The tolerance is relative to inorm, the norm of the right-hand side, as the check on norm
    // shows.
    const std::vector<double> phi = s.newton(1e-13);
    EXPECT_LT(max_rel_diff(phi, want), 1e-8);
    EXPECT_GT(itn, 3);
    EXPECT_LE(norm, 1e-13 * inorm);
    EXPECT_EQ(log.text(), "");
    std::printf("strong field: %d Newton steps, %.3g relative to the dense Newton solve\n", itn,
                max_rel_diff(phi, want));
}

// Salt-free and salted points are mixed with random permittivities here, and the second solve must
// reach the same answer in no more steps than the cold one.
TEST_F(Newton, RandomSystemEqualsTheDenseSolveFromAWarmStart) {
    Grid s = random_grid(7, 14);
    const std::vector<double> want = dense_newton(s);
    std::vector<double> cold = s.newton(1e-13);
    const std::int32_t cold_itn = itn;
    EXPECT_LT(max_rel_diff(cold, want), 1e-9);
    // A later step starts from the residual of the last solution.
    const std::vector<double> warm = s.newton(1e-13, 2);
    EXPECT_LE(itn, cold_itn);
    EXPECT_LT(max_rel_diff(warm, want), 1e-9);
}

// The planar Gouy-Chapman potential of a plane held at phi0: 1-D columns (no x and y edges)
// of zm points below the plane k = 0, the far boundary held at the analytic value.
struct Slab {
    // Values at the points k = 1 to zm, stored from index 0, so entry k - 1 belongs to the
    // distance k * h. The third one is the solution of the linearised equation.
    std::vector<double> phi, exact, linear;
};

// Solves one column of points between two planes of known potential. Those planes are not
// unknowns: their values enter through the right-hand side of the first and last point.
Slab gouy_chapman(double h, double length, double phi0_kt) {
    // The planes at both ends are left out, so 40 A at a spacing of 0.5 gives 79 points. Rounding
    // keeps an inexact quotient from losing a point.
    const std::int32_t zm = static_cast<std::int32_t>(std::lround(length / h)) - 1;
    // A permittivity of 0 removes the x and y edges, and the z edges get their value just below.
    // What remains is a purely one-dimensional system.
    Grid s(1, 1, zm, 0.0);
    s.h = h;
    const double eps = 80 * eps0, kt = kboltz * s.temp;
    std::fill(s.epsz.begin(), s.epsz.end(), eps);
    const double kappa = std::sqrt(2 * s.istrng / (eps * kt));
    // For 4 kT this is tanh(1) = 0.76. At x = 0 the logarithm in gc then gives back exactly the
    // potential of the plane.
    const double g = std::tanh(phi0_kt / 4);
    auto gc = [&](double x) {
        const double e = g * std::exp(-kappa * x);
        return 2 * kt * std::log((1 + e) / (1 - e));
    };
    // A held neighbour adds edge permittivity times its potential to the right-hand side. The far
    // one lies at (zm + 1) * h, which is the full length.
    s.bv.front() = eps * phi0_kt * kt;
    s.bv.back() = eps * gc((zm + 1) * h);
    Slab out;
    out.phi = s.newton(1e-13);
    for (std::int32_t k = 1; k <= zm; ++k) {
        out.exact.push_back(gc(k * h));
        out.linear.push_back(phi0_kt * kt * std::exp(-kappa * k * h));
    }
    return out;
}

// Tests the discretisation against a continuous solution, so the error is that of the grid and has
// to shrink with the spacing.
TEST_F(Newton, ChargedPlaneFollowsGouyChapman) {
    // A plane at 4 kT, 150 mM (Debye length 7.9 A), 40 A of solution.
    double err[2];
    const double spacing[2] = {0.5, 0.25};
    for (int t = 0; t < 2; ++t) {
        const Slab s = gouy_chapman(spacing[t], 40.0, 4.0);
        err[t] = max_rel_diff(s.phi, s.exact);
        // The ions screen the high potential more strongly than the linearised equation says.
        for (std::size_t k = 0; k < s.phi.size(); ++k) {
            ASSERT_LT(s.phi[k], s.linear[k]) << k;
            ASSERT_GT(s.phi[k], 0.0);
        }
        // Index of the point 5 A from the plane: 9 at a spacing of 0.5 and 19 at 0.25, one less
        // than the point number.
        const std::size_t at5 = static_cast<std::size_t>(std::lround(5.0 / spacing[t])) - 1;
        EXPECT_LT(s.phi[at5] / s.linear[at5], 0.85);
    }
    EXPECT_LT(err[1], 1e-3);
    // Second order in the spacing.
    EXPECT_GT(err[0] / err[1], 3.5);
    EXPECT_LT(err[0] / err[1], 4.5);
    std::printf("Gouy-Chapman: max error %.3g at h 0.5, %.3g at h 0.25\n", err[0], err[1]);
}

TEST_F(Newton, LimitsZeroRightHandSideAndRefusals) {
    // One Newton step and the limit line.
    {
        Grid s = random_grid(5, 16);
        Unit_capture log(6);
        // The last argument limits the Newton steps to 1. Running out of steps gives a warning and
        // the solve still returns.
        s.newton(1e-13, 1, 1);
        EXPECT_EQ(itn, 1);
        EXPECT_EQ(log.text(), "SOLVIX WARNING: Multigrid maxitn exceeded!\n");
    }
    // Nothing to solve: zero potential without a step.
    {
        Grid s(5, 5, 5, 80 * eps0);
        // A nonzero start shows that the solver itself writes the zero potential.
        std::fill(s.xs.begin(), s.xs.end(), 2.0);
        Unit_capture log(6);
        s.setup(1);
        // With a zero right-hand side a relative tolerance has nothing to refer to, so the solver
        // returns before the first step.
        pb_nticcg(s.xs, s.bv, 1e-6);
        EXPECT_EQ(itn, 0);
        EXPECT_EQ(inorm, 0.0);
        EXPECT_EQ(norm, 0.0);
        for (std::int64_t i = 1; i <= s.n(); ++i) {
            EXPECT_EQ(s.xs[static_cast<std::size_t>(s.p() + i - 1)], 0.0);
            EXPECT_EQ(ad(i), 0.0);
        }
        deallocate_array(1);
        EXPECT_EQ(log.text(), "");
    }
    struct Case {
        const char* name;
        // Changes the grid before setup, so the faulty values go through the normal assembly.
        std::function<void(Grid&)> spoil;
        std::string line;
    };
    const Case cases[] = {
        {"NaN charge", [](Grid& s) { s.bv[5] = std::nan(""); },
         " PB Bomb in pb_nticcg(): right-hand side norm is not finite on level 2"},
        {"negative permittivity",
         [](Grid& s) {
             for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
                 std::fill(m->begin(), m->end(), -eps0);
             // Index 62 is 2 + 2 * 5 + 2 * 25, the middle point (3, 3, 3) of the 5^3 grid.
             s.bv[62] = 1.0;
         },
         " PB Bomb in nt_iccg(): non-positive pivot at grid point (1, 1, 1) in Newton step 1 on "
         "level 2"},
        {"sinh overflow", [](Grid& s) { s.bv[62] = 1e9; },
         " PB Bomb in pb_nticcg(): residual norm is not finite after Newton step 1 on level 2"},
        // A ring of four points whose matrix is indefinite although every pivot is positive.
        {"indefinite ring",
         [](Grid& s) {
             // Four edges of each point keep -0.025 and the two along the ring become 1, so the
             // diagonal is 2 - 0.1 = 1.9. A vector of ones then gives 1.9 - 2 = -0.1 in each row
             // and a negative curvature of -0.4 in total.
             for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
                 std::fill(m->begin(), m->end(), -0.025);
             s.epsx[Grid::sz(s.g.x_edge(1, 1, 1))] = 1.0;
             s.epsx[Grid::sz(s.g.x_edge(1, 2, 1))] = 1.0;
             s.epsy[Grid::sz(s.g.y_edge(1, 1, 1))] = 1.0;
             s.epsy[Grid::sz(s.g.y_edge(2, 1, 1))] = 1.0;
             // An ionic term would raise the diagonal and could make the matrix definite again, so
             // the salt is removed. The right-hand side of ones points the first search direction
             // along the negative curvature.
             std::fill(s.salt.begin(), s.salt.end(), 0.0);
             std::fill(s.bv.begin(), s.bv.end(), 1.0);
         },
         " PB Bomb in nt_iccg(): non-positive curvature at iteration 1 of Newton step 1 on "
         "level 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ring = std::string(c.name) == "indefinite ring";
        Grid s = ring ? Grid(2, 2, 1, 0.0) : Grid(5, 5, 5, 80 * eps0);
        c.spoil(s);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      s.setup(1);
                      // Only labels the messages, which is why the expected lines name level 2; it
                      // is set after setup and before the solve that reports it.
                      level = 2;
                      pb_nticcg(s.xs, s.bv, 1e-10);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.line + "\n");
        // The solve ended before deallocate_array could run, and the next case could not allocate
        // its arrays over the old ones.
        release_all();
    }
}

} // namespace
