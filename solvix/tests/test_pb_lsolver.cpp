// The linear solver module: array layouts per solver option, the assembled system, and the ICCG
// solve against a dense symmetric solve of the same system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_mg_transfer.h"
#include "solvix/tests/dense_solve.h"

namespace {

using namespace kestro;
using namespace kestro::pb_lsolver;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::dsysv_solve;
using kestro::testing::exit_status_of;
using kestro::testing::max_rel_diff;
using kestro::testing::Unit_capture;

// With this factor the random permittivities give matrix entries between about 6e-7 and 5e-5 while
// the right-hand sides stay near 1. The solutions are therefore large, and the tests compare them
// by relative difference.
constexpr double eps0 = 5.727708488333222e-7;

// Edge maps, right-hand side and ion map of an xm x ym x zm grid.
struct System {
    // g is declared first because members are initialised in declaration order and the array
    // lengths in the constructor are taken from it.
    Grid_dims g;
    std::vector<double> epsx, epsy, epsz, bv, salt, xs;
    // xs carries one xy plane of padding before and one after the interior points, so the value of
    // 0-based point n sits at xs[n + xm * ym]. salt starts at 1, so a nonzero kappa puts the ionic
    // term on all points unless a test changes it.
    System(std::int32_t xm, std::int32_t ym, std::int32_t zm, double eps)
        : g{xm, ym, zm}, epsx(static_cast<std::size_t>(g.x_edge_count()), eps),
          epsy(static_cast<std::size_t>(g.y_edge_count()), eps),
          epsz(static_cast<std::size_t>(g.z_edge_count()), eps),
          bv(static_cast<std::size_t>(g.interior_count()), 0.0),
          salt(static_cast<std::size_t>(g.interior_count()), 1.0),
          xs(static_cast<std::size_t>(g.interior_count() + 2 * xm * ym), 0.0) {}
    std::int32_t n() const { return static_cast<std::int32_t>(g.interior_count()); }
    std::int32_t p() const { return static_cast<std::int32_t>(g.xm * g.ym); }

    void setup(std::int32_t solvopt, std::int32_t bcopt, double kappa, double h, double epsout,
               double fmiccg = 0.9, double accept = 1e-13, std::int32_t maxitn = 1000) {
        // The three steps depend on each other: init_param stores the grid and the limits,
        // allocate_array sizes the arrays from them, and init_array fills those arrays. The last
        // argument, 1.9, is the relaxation factor of the SOR sweeps. The arrays stay allocated
        // until deallocate_array is called with the same solvopt.
        init_param(static_cast<std::int32_t>(g.xm), static_cast<std::int32_t>(g.ym),
                   static_cast<std::int32_t>(g.zm), p(), n(), maxitn, bcopt, fmiccg, 0.8, accept,
                   kappa, epsout, h, 1.9);
        allocate_array(solvopt);
        init_array(solvopt, epsx, epsy, epsz, bv, salt, xs);
    }
    // ICCG from the current xs.
    std::vector<double> iccg(double kappa, double h, double epsout, double fmiccg,
                             double accept = 1e-13, std::int32_t maxitn = 1000) {
        // xs is both the starting iterate and the place where the final one is left, so a second
        // call goes on from the first unless the caller clears it. l_itn, l_norm and l_inorm are
        // still readable after the arrays are freed.
        setup(1, 5, kappa, h, epsout, fmiccg, accept, maxitn);
        std::vector<double> phi(bv.size());
        pb_iccg(phi, xs);
        deallocate_array(1);
        return phi;
    }

    // The dense matrix of the seven-point system, built from the edge maps directly.
    std::vector<double> dense(double c) const {
        const std::int64_t N = g.interior_count();
        // The full square matrix is stored, which limits the grid: 15^3 points give 3375^2
        // entries, about 91 MB.
        std::vector<double> a(static_cast<std::size_t>(N * N), 0.0);
        auto at = [&](std::int64_t r, std::int64_t s) -> double& {
            return a[static_cast<std::size_t>(r + N * s)];
        };
        for (std::int64_t k = 1; k <= g.zm; ++k)
            for (std::int64_t j = 1; j <= g.ym; ++j)
                for (std::int64_t i = 1; i <= g.xm; ++i) {
                    const std::int64_t r = g.interior(i, j, k);
                    const double ex0 = epsx[idx(g.x_edge(i - 1, j, k))],
                                 ex1 = epsx[idx(g.x_edge(i, j, k))],
                                 ey0 = epsy[idx(g.y_edge(i, j - 1, k))],
                                 ey1 = epsy[idx(g.y_edge(i, j, k))],
                                 ez0 = epsz[idx(g.z_edge(i, j, k - 1))],
                                 ez1 = epsz[idx(g.z_edge(i, j, k))];
                    // All six edges count on the diagonal, also those that lead out of the grid.
                    // Such an outer edge gets no off-diagonal entry, so the potential beyond the
                    // boundary is taken as zero.
                    at(r, r) = ex0 + ex1 + ey0 + ey1 + ez0 + ez1 + c * salt[idx(r)];
                    // Edge i joins points i and i + 1, so each coupling is written from its lower
                    // point into both mirror positions. That keeps the matrix symmetric, which
                    // dsysv_solve relies on.
                    if (i < g.xm)
                        at(r, g.interior(i + 1, j, k)) = at(g.interior(i + 1, j, k), r) = -ex1;
                    if (j < g.ym)
                        at(r, g.interior(i, j + 1, k)) = at(g.interior(i, j + 1, k), r) = -ey1;
                    if (k < g.zm)
                        at(r, g.interior(i, j, k + 1)) = at(g.interior(i, j, k + 1), r) = -ez1;
                }
        return a;
    }
    static std::size_t idx(std::int64_t i) { return static_cast<std::size_t>(i); }
};

struct Release_module : ::testing::Test {
    // The solver's arrays are module globals, and a test that ends early or provokes a stop leaves
    // them allocated. Without this the next allocate_array would end the run.
    void TearDown() override { release_all(); }
};

using Layout = Release_module;

TEST_F(Layout, MultigridLevelTables) {
    struct Case {
        const char* name;
        std::int32_t n, bcopt;
        // Without periodicity a level has (n - 1) / 2 points per axis in integer division, so 20
        // gives 9, 4, 1 and 5 gives 2, 0, 0; periodic levels halve n. Each index table holds
        // running starts. For 15^3 index adds n^3 (1 + 3375 = 3376), index_ext one plane more (1 +
        // 3375 + 225 = 3601) and x_idx two planes more (3826).
        std::vector<std::int32_t> extents, index, index_ext, x_idx;
        // One past the last index of the image map, whose blocks hold n + 2 entries per level: 18
        // + 10 + 6 + 4 = 38 for 16^3.
        std::int64_t sx; // periodic only
    };
    const Case cases[] = {
        {"15^3",
         15,
         5,
         {15, 7, 3, 1},
         {1, 3376, 3719, 3746, 3747},
         {1, 3601, 3993, 4029, 4031},
         {1, 3826, 4267, 4312, 4315},
         0},
        {"31^3",
         31,
         1,
         {31, 15, 7, 3},
         {1, 29792, 33167, 33510, 33537},
         {1, 30753, 34353, 34745, 34781},
         {1, 31714, 35539, 35980, 36025},
         0},
        {"periodic 16^3",
         16,
         10,
         {16, 8, 4, 2},
         {1, 4097, 4609, 4673, 4681},
         {1, 4097 + 256, 4097 + 256 + 512 + 64, 4097 + 256 + 512 + 64 + 64 + 16, 5021},
         {1, 4097 + 512, 4097 + 512 + 512 + 128, 4097 + 512 + 512 + 128 + 64 + 32, 5361},
         38},
        {"periodic 32^3",
         32,
         10,
         {32, 16, 8, 4},
         {1, 32769, 36865, 37377, 37441},
         {1, 33793, 38145, 38721, 38801},
         {1, 34817, 39425, 40065, 40161},
         68},
        {"5^3 with empty levels", 5, 5, {5, 2, 0, 0}, {1, 126, 134, 134, 134}, {}, {}, 0},
        {"20^3 truncates", 20, 5, {20, 9, 4, 1}, {}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init_param(c.n, c.n, c.n, c.n * c.n, c.n * c.n * c.n, 10, c.bcopt, 0.9, 0.8, 1e-3, 0, 80, 1,
                   1.9);
        allocate_array(2);
        for (int l = 1; l <= 4; ++l)
            for (int d = 1; d <= 3; ++d)
                EXPECT_EQ(mg_size(d, l), c.extents[static_cast<std::size_t>(l - 1)]) << l;
        // The loop runs over the values listed in the case, so an empty list leaves that table
        // unchecked.
        for (std::size_t l = 0; l < c.index.size(); ++l)
            EXPECT_EQ(mg_index(static_cast<std::int64_t>(l + 1)), c.index[l]) << l + 1;
        for (std::size_t l = 0; l < c.index_ext.size(); ++l)
            EXPECT_EQ(mg_index_ext(static_cast<std::int64_t>(l + 1)), c.index_ext[l]) << l + 1;
        for (std::size_t l = 0; l < c.x_idx.size(); ++l)
            EXPECT_EQ(mg_x_idx(static_cast<std::int64_t>(l + 1)), c.x_idx[l]) << l + 1;
        // The fifth table entry is one past the last level, so subtracting 1 gives the upper bound
        // of an array that holds all four levels in a row.
        EXPECT_EQ(l_ad.last(), mg_index(5) - 1);
        EXPECT_EQ(l_bz.last(), mg_index(5) - 1);
        EXPECT_EQ(l_am3.last(), mg_index_ext(5) - 1);
        EXPECT_EQ(l_xv.last(), mg_x_idx(5) - 1);
        EXPECT_EQ(l_zv.last(), std::int64_t{c.n} * c.n * c.n);
        EXPECT_EQ(pl_ind3d.allocated(), c.bcopt == 10);
        if (c.bcopt == 10) {
            for (int d = 0; d < 3; ++d) {
                EXPECT_EQ(pl_ind3d.first(d), 0);
                EXPECT_EQ(pl_ind3d.last(d), c.sx);
            }
            // The periodic scratch arrays are sized for a cube of n + 3 points per axis, with a
            // plane of Q entries before and after it where guards are needed. For n = 16 that is Q
            // = 361, so the bounds are -360 and 6859 + 361 = 7220, as checked after the loop.
            const std::int64_t Q = std::int64_t{c.n + 3} * (c.n + 3);
            EXPECT_EQ(l_scratch_vc.first(), 1 - Q);
            EXPECT_EQ(l_scratch_vc.last(), Q * (c.n + 3) + Q);
            EXPECT_EQ(l_scratch_am2.last(), Q * (c.n + 3));
        } else {
            EXPECT_FALSE(l_scratch_vc.allocated());
        }
        deallocate_array(2);
        EXPECT_FALSE(l_ad.allocated() || mg_index.allocated() || l_xv.allocated());
    }
    // The laid-out sizes of the periodic 16^3 scratch arrays.
    init_param(16, 16, 16, 256, 4096, 10, 10, 0.9, 0.8, 1e-3, 0, 80, 1, 1.9);
    allocate_array(2);
    EXPECT_EQ(l_scratch_bz.first(), -360);
    EXPECT_EQ(l_scratch_bz.last(), 7220);
    EXPECT_EQ(l_scratch_am1.last(), 6859);
    EXPECT_EQ(l_am1.last(), 5020);
    EXPECT_EQ(l_xv.last(), 5360);
    deallocate_array(2);
}

TEST_F(Layout, BoundsOfEachSolverOption) {
    // 4 x 3 x 2 grid: N = 24, P = 12.
    struct Bound {
        // The entries point at the module's own arrays, so one table can be checked after each
        // allocation. With N = 24 and P = 12, a first index of -11 is 1 - P, a guard plane below
        // the grid, and a last index of 36 is N + P, a guard plane above it.
        const Vec* a;
        const char* name;
        std::int64_t first, last;
    };
    struct Case {
        std::int32_t solvopt, bcopt;
        std::vector<Bound> bounds;
        std::vector<const Vec*> absent;
    };
    const Case cases[] = {
        {1,
         5,
         {{&l_ad, "l_ad", 1, 36},
          {&l_am1, "l_am1", -11, 36},
          {&l_am3, "l_am3", -11, 36},
          {&l_rd, "l_rd", -11, 24},
          {&l_bv, "l_bv", -11, 24},
          {&l_tv, "l_tv", -11, 36},
          {&l_zv, "l_zv", -11, 36},
          {&l_pv, "l_pv", -11, 36}},
         {&l_am4, &l_rv}},
        {3,
         5,
         {{&l_ad, "l_ad", 1, 24},
          {&l_am2, "l_am2", -11, 24},
          {&l_bv, "l_bv", 1, 24},
          {&l_pv, "l_pv", -11, 36},
          {&l_zv, "l_zv", 1, 24}},
         {&l_am4, &l_rd, &l_tv}},
        {3, 10, {{&l_am4, "l_am4", -11, 24}, {&l_am6, "l_am6", -11, 24}}, {&l_rd}},
        {4,
         1,
         {{&l_ad, "l_ad", 1, 24},
          {&l_am1, "l_am1", -11, 24},
          {&l_bv, "l_bv", 1, 24},
          {&l_zv, "l_zv", 1, 24}},
         {&l_pv, &l_rd}},
        {5, 5, {}, {&l_ad, &l_am1, &l_bv, &l_zv}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("solvopt " + std::to_string(c.solvopt) + " bcopt " + std::to_string(c.bcopt));
        init_param(4, 3, 2, 12, 24, 10, c.bcopt, 0.9, 0.8, 1e-3, 0, 80, 1, 1.9);
        allocate_array(c.solvopt);
        for (const Bound& b : c.bounds) {
            ASSERT_TRUE(b.a->allocated()) << b.name;
            EXPECT_EQ(b.a->first(), b.first) << b.name;
            EXPECT_EQ(b.a->last(), b.last) << b.name;
        }
        for (const Vec* a : c.absent)
            EXPECT_FALSE(a->allocated());
        // Among these cases the image map is needed only by the periodic SOR sweep, which looks
        // its neighbours up through it. Periodic CG uses the wrap couplings l_am4 to l_am6
        // instead.
        EXPECT_EQ(pl_ind3d.allocated(), c.solvopt == 4 && c.bcopt == 10);
        deallocate_array(c.solvopt);
        EXPECT_FALSE(l_ad.allocated() || l_am1.allocated() || l_am4.allocated());
    }
    // Periodic ICCG and periodic SOR keep three-dimensional arrays and index maps.
    init_param(4, 3, 2, 12, 24, 10, 10, 0.9, 0.8, 1e-3, 0, 80, 1, 1.9);
    allocate_array(1);
    // Periodic ICCG works on the pl_ family, so the flat l_ad has to stay unallocated, and
    // deallocate_array(1) must free the family that matches bcopt.
    EXPECT_FALSE(l_ad.allocated());
    EXPECT_EQ(pl_tv.first(0), 1);
    EXPECT_EQ(pl_tv.last(2), 3);
    EXPECT_EQ(pl_am6.first(1), 0);
    EXPECT_EQ(pl_am6.last(0), 4);
    EXPECT_EQ(pl_iv.first(0), 1);
    // pl_ind has one row per grid point, 24 here, and three columns for its i, j and k. pl_ind3d
    // below goes the other way, from i, j, k to the point number, with one extra layer on each
    // side (0 to 5 for four points).
    EXPECT_EQ(pl_ind.last(0), 24);
    EXPECT_EQ(pl_ind.last(1), 3);
    deallocate_array(1);
    EXPECT_FALSE(pl_ad.allocated() || pl_ind.allocated() || pl_iv.allocated());
    allocate_array(4);
    EXPECT_EQ(pl_ind3d.last(0), 5);
    EXPECT_EQ(pl_ind3d.last(2), 3);
    deallocate_array(4);
}

TEST_F(Layout, AllocatingTwiceOrFreeingNothingEndsTheRun) {
    init_param(3, 3, 3, 9, 27, 10, 5, 0.9, 0.8, 1e-3, 0, 80, 1, 1.9);
    allocate_array(1);
    {
        Unit_capture log(6);
        // The second call asks for another solver on purpose: both layouts contain l_ad, so the
        // clash is found there whatever was allocated first.
        EXPECT_EQ(exit_status_of([] { allocate_array(3); }), 1);
        EXPECT_EQ(log.text(), " PB Bomb in allocate_array(): l_ad is allocated already\n");
    }
    // release_all clears whatever the first half left allocated, so that deallocate_array(4) then
    // meets a module with nothing to free.
    release_all();
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { deallocate_array(4); }), 1);
    EXPECT_EQ(log.text(), " PB Bomb in deallocate_array(): l_ad is not allocated\n");
}

using Assembly = Release_module;

TEST_F(Assembly, UniformDielectricGivesSixEpsOnTheDiagonal) {
    const double eps = 2.5;
    for (const std::int32_t solvopt : {1, 3, 4}) {
        SCOPED_TRACE("solvopt " + std::to_string(solvopt));
        System s(4, 3, 5, eps);
        s.setup(solvopt, 5, 0.0, 0.5, 80);
        for (std::int64_t k = 1; k <= 5; ++k)
            for (std::int64_t j = 1; j <= 3; ++j)
                for (std::int64_t i = 1; i <= 4; ++i) {
                    const std::int64_t n = s.g.interior(i, j, k) + 1;
                    // Boundary points also get six full edges on the diagonal; only their outward
                    // couplings are cleared. 2.5 and its small multiples are exact in binary, so
                    // an exact comparison is valid here.
                    EXPECT_EQ(l_ad(n), 6 * eps);
                    EXPECT_EQ(l_am1(n), i == 4 ? 0.0 : eps);
                    EXPECT_EQ(l_am2(n), j == 3 ? 0.0 : eps);
                    EXPECT_EQ(l_am3(n), k == 5 ? 0.0 : eps);
                }
        // The indices 1 - P to 0 form the guard plane below the grid. A sweep that reads the
        // coupling of point n - P from the first plane must find 0 there.
        for (std::int64_t n = 1 - s.p(); n <= 0; ++n)
            EXPECT_EQ(l_am1(n) + l_am2(n) + l_am3(n), 0.0);
        deallocate_array(solvopt);
    }
    // The guard planes the ICCG sweeps rely on.
    System s(4, 3, 5, eps);
    s.setup(1, 5, 0.0, 0.5, 80);
    // With 60 points and planes of 12, index 72 is the end of the upper guard plane and -11 the
    // start of the lower one. The guards of l_rd hold 1 and not 0.
    EXPECT_EQ(l_ad(60 + 12), 0.0);
    EXPECT_EQ(l_bv(-11), 0.0);
    EXPECT_EQ(l_rd(-11), 1.0);
    EXPECT_EQ(l_rd(60), 1.0);
    EXPECT_EQ(l_pv(72), 0.0);
    deallocate_array(1);
}

TEST_F(Assembly, IonicTermAndRightHandSide) {
    System s(3, 3, 3, 1.0);
    for (std::size_t n = 0; n < s.bv.size(); ++n) {
        s.salt[n] = n % 2 ? 1.0 : 0.0;
        s.bv[n] = 0.1 * static_cast<double>(n);
    }
    const double kappa = 0.3, h = 0.5, epsout = 80;
    // The ionic term is 80 * (0.3 * 0.5)^2 = 1.8 wherever salt is 1, so the diagonal alternates
    // between 6 and 7.8. The right-hand side must come through unchanged for all three solvers.
    const double c = epsout * (kappa * h) * (kappa * h);
    for (const std::int32_t solvopt : {1, 3, 4}) {
        s.setup(solvopt, 5, kappa, h, epsout);
        for (std::int64_t n = 1; n <= 27; ++n) {
            EXPECT_DOUBLE_EQ(l_ad(n), 6.0 + c * s.salt[static_cast<std::size_t>(n - 1)]);
            EXPECT_EQ(l_bv(n), s.bv[static_cast<std::size_t>(n - 1)]);
        }
        deallocate_array(solvopt);
    }
}

TEST_F(Assembly, PeriodicWrapEntries) {
    // Each x-edge carries its own value, so a moved coupling shows where it came from.
    System s(4, 3, 2, 0.0);
    for (std::size_t e = 0; e < s.epsx.size(); ++e)
        s.epsx[e] = 1.0 + static_cast<double>(e);
    for (std::size_t e = 0; e < s.epsy.size(); ++e)
        s.epsy[e] = 100.0 + static_cast<double>(e);
    for (std::size_t e = 0; e < s.epsz.size(); ++e)
        s.epsz[e] = 1000.0 + static_cast<double>(e);
    auto ex = [&](int i, int j, int k) {
        return s.epsx[static_cast<std::size_t>(s.g.x_edge(i, j, k))];
    };
    auto ey = [&](int i, int j, int k) {
        return s.epsy[static_cast<std::size_t>(s.g.y_edge(i, j, k))];
    };
    auto ez = [&](int i, int j, int k) {
        return s.epsz[static_cast<std::size_t>(s.g.z_edge(i, j, k))];
    };
    // interior is 0-based and the module's arrays start at 1, hence the + 1.
    auto n = [&](int i, int j, int k) { return s.g.interior(i, j, k) + 1; };

    s.setup(3, 10, 0.0, 1.0, 80);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 3; ++j) {
            // The edge from the last x point back to the first is stored on the first point in
            // l_am4 and cleared from l_am1 on the last one. If it stayed in both, the product
            // would count it twice. The diagonal keeps both of its x edges.
            EXPECT_EQ(l_am4(n(1, j, k)), ex(4, j, k));
            EXPECT_EQ(l_am1(n(4, j, k)), 0.0);
            EXPECT_EQ(l_ad(n(4, j, k)), ex(4, j, k) + ex(3, j, k) + ey(4, j, k) + ey(4, j - 1, k) +
                                            ez(4, j, k) + ez(4, j, k - 1));
        }
    EXPECT_EQ(l_am5(n(2, 1, 2)), ey(2, 3, 2));
    EXPECT_EQ(l_am2(n(2, 3, 2)), 0.0);
    EXPECT_EQ(l_am6(n(3, 2, 1)), ez(3, 2, 2));
    EXPECT_EQ(l_am3(n(3, 2, 2)), 0.0);
    deallocate_array(3);

    // Periodic ICCG: the three-dimensional arrays, the index list, no ion term without salt.
    init_param(4, 3, 2, 12, 24, 10, 10, 0.9, 0.8, 1e-3, 0.0, 80, 1, 1.9);
    allocate_array(1);
    // The 7 is a marker: with kappa 0 init_array must not write pl_iv, so the value has to be
    // there afterwards.
    pl_iv.fill(7.0);
    init_array(1, s.epsx, s.epsy, s.epsz, s.bv, s.salt, s.xs);
    EXPECT_EQ(pl_am1(4, 2, 1), 0.0);
    EXPECT_EQ(pl_am4(1, 2, 1), ex(4, 2, 1));
    EXPECT_EQ(pl_am5(3, 1, 2), ey(3, 3, 2));
    EXPECT_EQ(pl_am6(2, 3, 1), ez(2, 3, 2));
    EXPECT_EQ(pl_am1(3, 2, 1), ex(3, 2, 1));
    EXPECT_EQ(pl_ad(1, 1, 1),
              ex(1, 1, 1) + ex(0, 1, 1) + ey(1, 1, 1) + ey(1, 0, 1) + ez(1, 1, 1) + ez(1, 1, 0));
    EXPECT_EQ(pl_iv(2, 2, 2), 7.0);
    EXPECT_EQ(pl_ind(n(3, 2, 2), 1), 3);
    EXPECT_EQ(pl_ind(n(3, 2, 2), 2), 2);
    EXPECT_EQ(pl_ind(n(3, 2, 2), 3), 2);
    deallocate_array(1);

    // Periodic SOR: the image map one layer around the box.
    s.setup(4, 10, 0.0, 1.0, 80);
    // The layer around the box maps each position outside it to the point it is an image of, on
    // corners as well as faces: (0, 0, 0) is the last point (4, 3, 2) and (5, 4, 3) is the first.
    // Positions inside map to themselves.
    EXPECT_EQ(pl_ind3d(0, 2, 1), n(4, 2, 1));
    EXPECT_EQ(pl_ind3d(5, 2, 1), n(1, 2, 1));
    EXPECT_EQ(pl_ind3d(0, 0, 0), n(4, 3, 2));
    EXPECT_EQ(pl_ind3d(5, 4, 3), n(1, 1, 1));
    EXPECT_EQ(pl_ind3d(2, 3, 2), n(2, 3, 2));
    EXPECT_EQ(pl_ind(n(4, 3, 2), 1), 4);
    // Nothing is moved for periodic SOR. Its sweep finds the neighbour through pl_ind3d and reads
    // the coupling where the edge lies, so clearing it here would cut the box open.
    EXPECT_EQ(l_am1(n(4, 1, 1)), ex(4, 1, 1)); // kept for the periodic sweep
    deallocate_array(4);
}

TEST_F(Assembly, UnknownOptionTouchesNothing) {
    System s(3, 3, 3, 1.0);
    init_param(3, 3, 3, 9, 27, 10, 5, 0.9, 0.8, 1e-3, 0, 80, 1, 1.9);
    allocate_array(3);
    // The -1 marks an untouched array; an init_array that took option 5 for one of the known
    // solvers would overwrite it.
    l_ad.fill(-1.0);
    init_array(5, s.epsx, s.epsy, s.epsz, s.bv, s.salt, s.xs);
    EXPECT_EQ(l_ad(1), -1.0);
    deallocate_array(3);
}

using Iccg = Release_module;

// A 9^3 system with random edge permittivities between 1 and 80 eps0, salt on two thirds of the
// points, and a random right-hand side.
System random_system(unsigned seed) {
    // The values depend on the seed and also on the order of the draws: first the three edge maps,
    // then a charge and a salt value in turn for each point. The distributions may differ between
    // standard libraries, so results have to be compared with another solve of the same system and
    // not with stored numbers.
    System s(9, 9, 9, 0.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> e(1.0, 80.0), b(-1.0, 1.0), u(0.0, 1.0);
    for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
        for (double& v : *m)
            v = e(rng) * eps0;
    for (std::size_t n = 0; n < s.bv.size(); ++n) {
        s.bv[n] = b(rng);
        s.salt[n] = u(rng) < 2.0 / 3.0 ? 1.0 : 0.0;
    }
    return s;
}

TEST_F(Iccg, EqualsADenseSymmetricSolve) {
    const double kappa = 0.1, h = 0.5, epsout = 80 * eps0;
    System s = random_system(7);
    const std::vector<double> want = dsysv_solve(s.dense(epsout * (kappa * h) * (kappa * h)), s.bv);
    // fmiccg changes the preconditioner and not the matrix, so the same solution must come out for
    // 0, for 0.9 and for a negative value. Only the number of iterations may differ.
    for (const double f : {0.0, 0.9, -0.3}) {
        SCOPED_TRACE("fmiccg " + std::to_string(f));
        // Without the reset the second value of fmiccg would start from the first one's answer and
        // could stop at once, failing the check on l_itn.
        std::fill(s.xs.begin(), s.xs.end(), 0.0);
        const std::vector<double> phi = s.iccg(kappa, h, epsout, f);
        EXPECT_LT(max_rel_diff(phi, want), 1e-10);
        EXPECT_GT(l_itn, 1);
        // The solver stops when its residual norm falls to accept times the norm of the right-hand
        // side.
        EXPECT_LE(l_norm, 1e-13 * l_inorm);
    }
}

TEST_F(Iccg, WarmStartTakesFewerIterationsToTheSameAnswer) {
    const double kappa = 0.1, h = 0.5, epsout = 80 * eps0;
    System s = random_system(11);
    const std::vector<double> cold = s.iccg(kappa, h, epsout, 0.9);
    const std::int32_t cold_itn = l_itn;
    const double cold_inorm = l_inorm;
    // Start from a rough solve's iterate.
    std::fill(s.xs.begin(), s.xs.end(), 0.0);
    // This result is dropped on purpose. What counts is the iterate it leaves in xs, from which
    // the next call starts.
    s.iccg(kappa, h, epsout, 0.9, 1e-3);
    const std::vector<double> warm = s.iccg(kappa, h, epsout, 0.9);
    EXPECT_LT(l_itn, cold_itn);
    // l_inorm is the norm of the right-hand side, so it does not depend on where the iteration
    // starts. The stopping threshold is therefore the same for both runs.
    EXPECT_EQ(l_inorm, cold_inorm);
    EXPECT_LT(max_rel_diff(warm, cold), 1e-10);
}

TEST_F(Iccg, ZeroCouplingsTakeOneIteration) {
    System s(4, 4, 4, 0.0);
    for (std::size_t n = 0; n < s.bv.size(); ++n)
        s.bv[n] = 1.0 + static_cast<double>(n);
    const double kappa = 0.2, h = 1.0, epsout = 80;
    const std::vector<double> phi = s.iccg(kappa, h, epsout, 0.9);
    // With zero permittivity the matrix is only its ionic diagonal, 80 * 0.2^2 = 3.2. The
    // preconditioner is then the exact inverse, and one step gives b / 3.2, for example 0.3125 on
    // the first point.
    EXPECT_EQ(l_itn, 1);
    const double ad = epsout * kappa * kappa;
    for (std::size_t n = 0; n < phi.size(); ++n)
        EXPECT_NEAR(phi[n], s.bv[n] / ad, 1e-12 * s.bv[n] / ad);
}

TEST_F(Iccg, IterationLimitWarnsAndReturnsTheIterate) {
    System s = random_system(3);
    Unit_capture log(6);
    const std::vector<double> phi = s.iccg(0.1, 0.5, 80 * eps0, 0.9, 1e-13, 1);
    // Reaching maxitn is a warning and no stop: the call returns with l_norm still above the
    // threshold and with a usable potential.
    EXPECT_EQ(l_itn, 1);
    EXPECT_GT(l_norm, 0.0);
    EXPECT_TRUE(std::isfinite(phi[100]));
    EXPECT_EQ(log.text(), " SOLVIX Warning in pb_iccg(): maxitn exceeded!\n");
}

TEST_F(Iccg, ZeroRightHandSideGivesZeroPotential) {
    System s(5, 5, 5, 80.0);
    // A start different from zero shows that the solver writes the zero solution itself: with b =
    // 0 no iteration runs, yet both phi and the interior of xs must be cleared. Index 25 + 7 is an
    // interior point behind the guard plane of 5 x 5 entries.
    std::fill(s.xs.begin(), s.xs.end(), 3.0);
    Unit_capture log(6);
    const std::vector<double> phi = s.iccg(0.0, 0.5, 80, 0.9);
    EXPECT_EQ(l_itn, 0);
    EXPECT_EQ(l_inorm, 0.0);
    EXPECT_EQ(l_norm, 0.0);
    for (std::size_t n = 0; n < phi.size(); ++n)
        EXPECT_EQ(phi[n], 0.0);
    EXPECT_EQ(s.xs[25 + 7], 0.0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(Iccg, BrokenSystemsStopNamingTheSolverAndLevel) {
    struct Case {
        const char* name;
        // Each entry breaks the system at a different stage: the factorisation, the norm of the
        // right-hand side, or the first search direction. The message therefore also shows which
        // check caught it.
        std::function<void(System&)> spoil;
        std::string line;
    };
    const Case cases[] = {
        {"negative permittivity", [](System& s) { std::fill(s.epsx.begin(), s.epsx.end(), -1.0); },
         " PB Bomb in pb_iccg(): non-positive pivot at grid point (1, 1, 1) on level 2"},
        {"NaN charge", [](System& s) { s.bv[5] = std::nan(""); },
         " PB Bomb in pb_iccg(): right-hand side norm is not finite on level 2"},
        // A ring of four points whose matrix is indefinite although every pivot is positive:
        // diagonal 1.9, couplings 1 (boundary edges of -0.025).
        {"indefinite ring",
         [](System& s) {
             // Each point of the 2 x 2 x 1 grid has two inner edges of 1 and four outer ones of
             // -0.025, which gives 1.9 on the diagonal. The pivots without fill correction are
             // 1.9, 1.374, 1.374 and 0.444, all positive, yet the constant vector has the
             // eigenvalue 1.9 - 2 = -0.1, so the factorisation passes and the curvature check must
             // stop it.
             std::fill(s.epsx.begin(), s.epsx.end(), -0.025);
             std::fill(s.epsy.begin(), s.epsy.end(), -0.025);
             std::fill(s.epsz.begin(), s.epsz.end(), -0.025);
             s.epsx[static_cast<std::size_t>(s.g.x_edge(1, 1, 1))] = 1.0;
             s.epsx[static_cast<std::size_t>(s.g.x_edge(1, 2, 1))] = 1.0;
             s.epsy[static_cast<std::size_t>(s.g.y_edge(1, 1, 1))] = 1.0;
             s.epsy[static_cast<std::size_t>(s.g.y_edge(2, 1, 1))] = 1.0;
         },
         " PB Bomb in pb_iccg(): non-positive curvature at iteration 1 on level 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ring = std::string(c.name) == "indefinite ring";
        System s = ring ? System(2, 2, 1, 0.0) : random_system(5);
        if (ring)
            std::fill(s.bv.begin(), s.bv.end(), 1.0);
        c.spoil(s);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      s.setup(1, 5, 0.0, 1.0, 80, 0.0);
                      // The messages name l_level, so it is set to a value other than 1 to show
                      // that the number is really taken from there.
                      l_level = 2;
                      std::vector<double> phi(s.bv.size());
                      pb_iccg(phi, s.xs);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.line + "\n");
        // A run that ends inside the solver never reaches deallocate_array, so each case clears
        // the module before the next one allocates.
        release_all();
    }
}

// The other solvers of the module on the same systems: the dense solve, the periodic solution
// by discrete Fourier transform, and their limits and refusals.
using Solvers = Release_module;

// Solves with solvopt on bcopt from a zero start and returns phi; the arrays are freed.
std::vector<double> solve_with(System& s, std::int32_t solvopt, std::int32_t bcopt, double kappa,
                               double h, double epsout, double accept = 1e-13,
                               std::int32_t maxitn = 100000) {
    // Each solver gets the same zero start, also when the caller reuses one system in a loop.
    // Afterwards xs holds the last iterate, which some tests compare with phi.
    std::fill(s.xs.begin(), s.xs.end(), 0.0);
    s.setup(solvopt, bcopt, kappa, h, epsout, 0.9, accept, maxitn);
    std::vector<double> phi(s.bv.size());
    using Solver = void (*)(std::span<double>, std::span<double>);
    const bool periodic = bcopt == 10;
    // The table is ordered by solvopt, 1 to 4, and indexed with solvopt - 1 without a check, so
    // other options must not be passed. Multigrid has one entry point for both kinds of boundary;
    // the others have a periodic twin, chosen by bcopt 10.
    const Solver solver[] = {periodic ? pb_piccg : pb_iccg, pb_mg, periodic ? pb_pcg : pb_cg,
                             periodic ? pb_psor : pb_sor};
    solver[solvopt - 1](phi, s.xs);
    deallocate_array(solvopt);
    return phi;
}

const char* solver_name(std::int32_t solvopt) {
    static const char* const names[] = {"ICCG", "MG", "CG", "SOR"};
    return names[solvopt - 1];
}

TEST_F(Solvers, EqualADenseSymmetricSolve) {
    const double kappa = 0.1, h = 0.5, epsout = 80 * eps0;
    System s = random_system(7);
    const std::vector<double> want = dsysv_solve(s.dense(epsout * (kappa * h) * (kappa * h)), s.bv);
    // Multigrid is left out since its levels cannot be built from nine points: 9 gives 4, which is
    // not of the form 2n + 1. AllLinearSolversEqualTheDenseSolveOnAMultigridGrid covers it on
    // 15^3.
    for (const std::int32_t solvopt : {3, 4}) {
        SCOPED_TRACE(solver_name(solvopt));
        const std::vector<double> phi = solve_with(s, solvopt, 5, kappa, h, epsout);
        EXPECT_LT(max_rel_diff(phi, want), 1e-10);
        EXPECT_GT(l_itn, 1);
        EXPECT_LE(l_norm, 1e-13 * l_inorm);
        // 100000 is the iteration limit that solve_with sets, so a smaller count shows that the
        // solver converged and did not just run out of sweeps.
        EXPECT_LT(l_itn, 100000);
    }
}

// The periodic seven-point system of a uniform permittivity eps with the ionic term c on every
// point, solved by discrete Fourier transform: eigenvalue eps sum_a 2 (1 - cos 2 pi k_a / n_a)
// + c; the constant mode is dropped when c is 0.
std::vector<double> periodic_reference(const Grid_dims& g, double eps, double c,
                                       const std::vector<double>& b) {
    using C = std::complex<double>;
    const double pi = 3.141592653589793;
    std::vector<C> f(b.begin(), b.end());
    const std::int64_t n[3] = {g.xm, g.ym, g.zm}, stride[3] = {1, g.xm, g.xm * g.ym};
    // A plain transform along one axis after the other, done in place. Its cost grows with the
    // square of the axis length, which is acceptable for the short axes used here, and no axis has
    // to be a power of two.
    auto transform = [&](double sign) {
        for (int a = 0; a < 3; ++a) {
            std::vector<C> line(static_cast<std::size_t>(n[a])), out(line.size());
            for (std::int64_t start = 0; start < g.interior_count(); ++start) {
                // A line along axis a is handled once, from the point whose coordinate on that
                // axis is 0. Other starting points would transform the same line again.
                if ((start / stride[a]) % n[a] != 0)
                    continue;
                for (std::int64_t t = 0; t < n[a]; ++t)
                    line[static_cast<std::size_t>(t)] =
                        f[static_cast<std::size_t>(start + t * stride[a])];
                for (std::int64_t q = 0; q < n[a]; ++q) {
                    C sum = 0;
                    for (std::int64_t t = 0; t < n[a]; ++t)
                        sum += line[static_cast<std::size_t>(t)] *
                               std::polar(1.0, sign * 2 * pi * double(q * t) / double(n[a]));
                    // The sums go to a second buffer because each of them still needs the whole
                    // untransformed line.
                    out[static_cast<std::size_t>(q)] = sum;
                }
                for (std::int64_t t = 0; t < n[a]; ++t)
                    f[static_cast<std::size_t>(start + t * stride[a])] =
                        out[static_cast<std::size_t>(t)];
            }
        }
    };
    transform(-1);
    for (std::int64_t k = 0; k < g.zm; ++k)
        for (std::int64_t j = 0; j < g.ym; ++j)
            for (std::int64_t i = 0; i < g.xm; ++i) {
                const double lambda =
                    eps * (2 * (1 - std::cos(2 * pi * double(i) / double(g.xm))) +
                           2 * (1 - std::cos(2 * pi * double(j) / double(g.ym))) +
                           2 * (1 - std::cos(2 * pi * double(k) / double(g.zm)))) +
                    c;
                C& v = f[static_cast<std::size_t>(g.interior(i + 1, j + 1, k + 1))];
                // For the constant mode the three cosines are exactly 1, so lambda equals c, and
                // the comparison with 0 is exact when there is no salt. Setting that mode to 0
                // gives the one solution whose mean is zero.
                v = lambda == 0 ? C(0) : v / lambda;
            }
    transform(+1);
    std::vector<double> x(b.size());
    for (std::size_t p = 0; p < x.size(); ++p)
        x[p] = f[p].real() / static_cast<double>(b.size());
    return x;
}

// A 16 x 8 x 24 periodic box of permittivity 2 with a random charge density.
System periodic_system(unsigned seed, bool neutral) {
    // All three axes can be halved three times (16, 8, 4, 2; 8, 4, 2, 1; 24, 12, 6, 3), as
    // periodic multigrid with its four levels needs. The unequal lengths would show a mix-up of
    // axes.
    System s(16, 8, 24, 2.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> b(-1.0, 1.0);
    double sum = 0;
    for (double& v : s.bv)
        sum += v = b(rng);
    // Taking the mean off each charge makes the sum zero up to rounding. Without salt this is the
    // condition for the periodic system to have a solution at all.
    if (neutral)
        for (double& v : s.bv)
            v -= sum / static_cast<double>(s.bv.size());
    return s;
}

double mean_of(const std::vector<double>& v) {
    double s = 0;
    for (const double x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

std::vector<std::int32_t> periodic_solvers() {
    return {1, 2, 3, 4};
}

TEST_F(Solvers, PeriodicSolutionsEqualTheFourierSolution) {
    const double h = 0.5, epsout = 2.0;
    struct Case {
        const char* name;
        double kappa;
        bool neutral;
    };
    for (const Case c : {Case{"salt", 0.4, false}, Case{"no salt, neutral", 0.0, true}}) {
        SCOPED_TRACE(c.name);
        System s = periodic_system(5, c.neutral);
        // With salt the ionic term is 2 * (0.4 * 0.5)^2 = 0.08 on all points, so the matrix is
        // regular and the charge need not be neutral. Without salt the reference and the solvers
        // both have to pick the potential of zero mean, or they would differ by a constant.
        const std::vector<double> want =
            periodic_reference(s.g, 2.0, epsout * (c.kappa * h) * (c.kappa * h), s.bv);
        for (const std::int32_t solvopt : periodic_solvers()) {
            SCOPED_TRACE(solver_name(solvopt));
            Unit_capture log(6);
            const std::vector<double> phi = solve_with(s, solvopt, 10, c.kappa, h, epsout);
            EXPECT_LT(max_rel_diff(phi, want), 1e-8);
            if (c.kappa == 0) {
                EXPECT_LT(std::abs(mean_of(phi)), 1e-12);
                // A neutral box must not set off the message about a removed net charge, although
                // rounding leaves a tiny sum.
                EXPECT_EQ(log.text(), "");
            }
        }
    }
}

TEST_F(Solvers, ChargedPeriodicBoxWithoutSaltIsNeutralised) {
    System s = periodic_system(9, false);
    // The solver receives the charged s.bv and has to subtract the mean itself; the reference gets
    // a copy with the mean already removed. Agreement shows that the charge was spread evenly over
    // all points.
    std::vector<double> neutral = s.bv;
    const double m = mean_of(s.bv);
    for (double& v : neutral)
        v -= m;
    const std::vector<double> want = periodic_reference(s.g, 2.0, 0.0, neutral);
    for (const std::int32_t solvopt : periodic_solvers()) {
        SCOPED_TRACE(solver_name(solvopt));
        Unit_capture log(6);
        const std::vector<double> phi = solve_with(s, solvopt, 10, 0.0, 0.5, 2.0);
        EXPECT_LT(max_rel_diff(phi, want), 1e-8);
        EXPECT_LT(std::abs(mean_of(phi)), 1e-12);
        EXPECT_EQ(log.text(), " PB Info: System net charge detected and removed for bcopt=10\n");
    }
    // A mean of exactly 1e-9 is left alone: nothing is written.
    System t(8, 8, 8, 1.0);
    // 512 is the number of points and a power of two, so the mean comes out as exactly 1e-9, and
    // the threshold must be strict. Five iterations may well end in a limit warning, so the check
    // looks for the one phrase and not for an empty log.
    t.bv[3] = 1e-9 * 512;
    for (const std::int32_t solvopt : periodic_solvers()) {
        Unit_capture log(6);
        solve_with(t, solvopt, 10, 0.0, 0.5, 1.0, 1e-6, 5);
        EXPECT_EQ(log.text().find("net charge"), std::string::npos) << solver_name(solvopt);
    }
}

// With salt the periodic ICCG reports the net charge of its result, sum b - sum c phi: with
// periodic faces the dielectric rows sum to zero, so it is the sum of the final residual.
TEST_F(Solvers, PeriodicIccgReportsTheNetChargeWithSalt) {
    System s = periodic_system(4, false);
    const double kappa = 0.3, h = 0.5, epsout = 2.0, c = epsout * (kappa * h) * (kappa * h);
    for (const double accept : {1e-13, 1e-3}) {
        SCOPED_TRACE(accept);
        Unit_capture log(6);
        const std::vector<double> phi = solve_with(s, 1, 10, kappa, h, epsout, accept);
        // The residual b - A phi of the periodic operator, summed.
        const Grid_dims& g = s.g;
        auto at = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
            // Wraps a 1-based index that is at most one step outside: for n = 16, 0 becomes 16 and
            // 17 becomes 1.
            auto w = [](std::int64_t v, std::int64_t n) { return (v + n - 1) % n + 1; };
            return phi[static_cast<std::size_t>(g.interior(w(i, g.xm), w(j, g.ym), w(k, g.zm)))];
        };
        double residual = 0;
        for (std::int64_t k = 1; k <= g.zm; ++k)
            for (std::int64_t j = 1; j <= g.ym; ++j)
                for (std::int64_t i = 1; i <= g.xm; ++i)
                    residual += s.bv[static_cast<std::size_t>(g.interior(i, j, k))] -
                                (12.0 + c) * at(i, j, k) +
                                2.0 * (at(i - 1, j, k) + at(i + 1, j, k) + at(i, j - 1, k) +
                                       at(i, j + 1, k) + at(i, j, k - 1) + at(i, j, k + 1));
        const std::string text = log.text();
        const std::string head = " PB Info: Net Charge Achieved for bcopt=10: ";
        ASSERT_EQ(text.substr(0, head.size()), head);
        // The number is printed 15 characters wide and followed by a newline, so this length also
        // shows that no second line was written.
        ASSERT_EQ(text.size(), head.size() + 15 + 1);
        const double printed = std::stod(text.substr(head.size()));
        EXPECT_NEAR(printed, residual, 1e-6 * std::abs(residual) + 1e-12);
        // The loose run is there because a converged residual sums to almost nothing. With 1e-3
        // the sum is clearly different from zero, and the printed value has something to match.
        if (accept < 1e-6)
            EXPECT_LT(std::abs(residual), 1e-9);
        else
            EXPECT_GT(std::abs(residual), 1e-9);
    }
}

TEST_F(Solvers, IterationLimitWarnsAndReturnsTheLastIterate) {
    struct Case {
        std::int32_t solvopt, bcopt;
        const char* line;
    };
    const Case cases[] = {
        {3, 5, "SOLVIX WARNING: CG l_maxitn exceeded!"},
        {3, 10, "SOLVIX WARNING: CG maxitn exceeded!"},
        {4, 5, "SOLVIX WARNING: SOR maxitn exceeded!"},
        {4, 10, "SOLVIX WARNING: SOR maxitn exceeded!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        System s = c.bcopt == 10 ? periodic_system(3, false) : random_system(3);
        Unit_capture log(6);
        const std::vector<double> phi = solve_with(s, c.solvopt, c.bcopt, 0.1, 0.5, 2.0, 1e-13, 1);
        EXPECT_EQ(l_itn, 1);
        EXPECT_GT(l_norm, 0.0);
        // For these four cases the log holds the warning alone, so neither a net-charge line nor a
        // second warning may appear.
        EXPECT_EQ(log.text(), std::string(c.line) + "\n");
        // The last iterate, not zeros: salt keeps the periodic potential unshifted.
        const std::int64_t P = s.p();
        // phi is the part of xs behind the guard plane, copied bit for bit, hence the exact
        // comparison.
        for (std::size_t n = 0; n < phi.size(); ++n)
            ASSERT_EQ(phi[n], s.xs[n + static_cast<std::size_t>(P)]) << n;
        EXPECT_NE(phi[100], 0.0);
    }
    // Periodic ICCG and multigrid at their limits: the warning, then (periodic ICCG with salt)
    // the net-charge line; the potential of the last iterate.
    for (const std::int32_t solvopt : {1, 2}) {
        SCOPED_TRACE(solver_name(solvopt));
        System s = periodic_system(3, false);
        Unit_capture log(6);
        const std::vector<double> phi = solve_with(s, solvopt, 10, 0.1, 0.5, 2.0, 1e-13, 1);
        EXPECT_EQ(l_itn, 1);
        const std::string text = log.text();
        if (solvopt == 1) {
            // 48 is the length of the warning with its newline; the net-charge line that follows
            // holds a computed number and is searched for separately.
            EXPECT_EQ(text.substr(0, 48), " SOLVIX Warning in pb_piccg(): maxitn exceeded!\n");
            EXPECT_NE(text.find(" PB Info: Net Charge Achieved for bcopt=10: "), std::string::npos);
        } else {
            EXPECT_EQ(text, "SOLVIX WARNING: maxitn exceeded!\n");
        }
        EXPECT_TRUE(std::isfinite(phi[100]) && phi[100] != 0);
    }
    // One CG step from zero is the right-hand side times rho / (b.A.b); one Gauss-Seidel sweep
    // (wsor 1) puts b(1)/ad(1) on the first point.
    System s(3, 3, 3, 1.0);
    for (std::size_t n = 0; n < s.bv.size(); ++n)
        s.bv[n] = 1.0 + 0.1 * static_cast<double>(n);
    // A separately built matrix gives the step length by hand: from zero the residual and the
    // first direction are both b, so the step is b.b / b.A.b.
    const std::vector<double> a = s.dense(0.0);
    double bb = 0, bab = 0;
    for (std::size_t r = 0; r < 27; ++r) {
        bb += s.bv[r] * s.bv[r];
        for (std::size_t q = 0; q < 27; ++q)
            bab += s.bv[r] * a[r + 27 * q] * s.bv[q];
    }
    {
        Unit_capture log(6);
        const std::vector<double> phi = solve_with(s, 3, 5, 0.0, 1.0, 80, 1e-13, 1);
        for (std::size_t n = 0; n < 27; ++n)
            EXPECT_NEAR(phi[n], bb / bab * s.bv[n], 1e-14);
    }
    // System::setup fixes the relaxation factor at 1.9, so init_param is called directly with 1.0
    // in the last place and a limit of one sweep.
    init_param(3, 3, 3, 9, 27, 1, 5, 0.9, 0.8, 1e-13, 0, 80, 1, 1.0);
    std::fill(s.xs.begin(), s.xs.end(), 0.0);
    allocate_array(4);
    init_array(4, s.epsx, s.epsy, s.epsz, s.bv, s.salt, s.xs);
    std::vector<double> phi(27);
    {
        Unit_capture log(6);
        pb_sor(phi, s.xs);
    }
    EXPECT_DOUBLE_EQ(phi[0], s.bv[0] / 6.0);
    // The second point already uses the first one's new value, which pins the order of the sweep:
    // phi[0] = 1 / 6, then (1.1 + 0.1667) / 6 = 0.2111. A sweep working from old values would give
    // 1.1 / 6.
    EXPECT_DOUBLE_EQ(phi[1], (s.bv[1] + phi[0]) / 6.0);
    deallocate_array(4);
}

TEST_F(Solvers, ZeroRightHandSideGivesZeroPotential) {
    for (const std::int32_t bcopt : {5, 10})
        for (const std::int32_t solvopt : {3, 4}) {
            SCOPED_TRACE(std::string(solver_name(solvopt)) + " bcopt " + std::to_string(bcopt));
            System s(5, 5, 5, 80.0);
            Unit_capture log(6);
            const std::vector<double> phi = solve_with(s, solvopt, bcopt, 0.0, 0.5, 80);
            // The periodic case without salt has a singular matrix, but with b = 0 the solver
            // returns before the matrix matters, and no message is written.
            EXPECT_EQ(l_itn, 0);
            EXPECT_EQ(l_norm, 0.0);
            EXPECT_EQ(*std::max_element(phi.begin(), phi.end()), 0.0);
            EXPECT_EQ(*std::min_element(phi.begin(), phi.end()), 0.0);
            EXPECT_EQ(log.text(), "");
        }
}

TEST_F(Solvers, BrokenSystemsStopNamingTheSolverAndLevel) {
    // The place of the fault decides which check sees it. A NaN charge spoils the norm of b before
    // the first step, whereas a NaN permittivity leaves b intact and first shows in the residual
    // of iteration 1.
    enum Spoil { nan_charge, nan_eps, negative_eps };
    struct Case {
        std::int32_t solvopt, bcopt;
        Spoil spoil;
        std::string line;
    };
    const Case cases[] = {
        {3, 5, nan_charge, " PB Bomb in pb_cg(): right-hand side norm is not finite on level 2"},
        {3, 10, nan_charge, " PB Bomb in pb_pcg(): right-hand side norm is not finite on level 2"},
        {4, 5, nan_charge, " PB Bomb in pb_sor(): right-hand side norm is not finite on level 2"},
        {4, 10, nan_eps,
         " PB Bomb in pb_psor(): residual norm is not finite at iteration 1 on level 2"},
        {3, 5, nan_eps,
         " PB Bomb in pb_cg(): residual norm is not finite at iteration 1 on level 2"},
        {3, 10, negative_eps,
         " PB Bomb in pb_pcg(): non-positive curvature at iteration 1 on level 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        System s(4, 4, 4, 1.0);
        // The alternating signs sum to zero, so the periodic solvers have no net charge to report.
        // On four x points the pattern is also an eigenvector: with permittivity -1 its eigenvalue
        // is -4, so the very first direction has negative curvature.
        for (std::size_t n = 0; n < s.bv.size(); ++n)
            s.bv[n] = n % 2 ? 1.0 : -1.0;
        if (c.spoil == nan_charge)
            s.bv[5] = std::nan("");
        else if (c.spoil == nan_eps)
            s.epsx[7] = std::nan("");
        else
            for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
                std::fill(m->begin(), m->end(), -1.0);
        using Solver = void (*)(std::span<double>, std::span<double>);
        const Solver solver =
            c.solvopt == 3 ? (c.bcopt == 10 ? pb_pcg : pb_cg) : (c.bcopt == 10 ? pb_psor : pb_sor);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      s.setup(c.solvopt, c.bcopt, 0.0, 1.0, 80);
                      // Set after setup and before the solver call, so that the expected lines can
                      // end in level 2.
                      l_level = 2;
                      std::vector<double> phi(s.bv.size());
                      solver(phi, s.xs);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.line + "\n");
        release_all();
    }
}

// A 15^3 system (levels 15, 7, 3, 1) with random interior edges and lower-face edges equal to
// epsout, which the multigrid levels take there: every solver against the dense solve.
TEST_F(Solvers, AllLinearSolversEqualTheDenseSolveOnAMultigridGrid) {
    const double kappa = 0.2, h = 0.5, epsout = 80 * eps0;
    System s(15, 15, 15, 0.0);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> e(1.0, 80.0), b(-1.0, 1.0), u(0.0, 1.0);
    for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
        for (double& v : *m)
            v = e(rng) * eps0;
    for (std::int64_t k = 1; k <= 15; ++k)
        for (std::int64_t j = 1; j <= 15; ++j) {
            // j and k only serve as two running indices from 1 to 15, so one pair of loops covers
            // the lower x, y and z faces. If these edges stayed random, the dense matrix would
            // describe a different system from the one multigrid solves.
            s.epsx[static_cast<std::size_t>(s.g.x_edge(0, j, k))] = epsout;
            s.epsy[static_cast<std::size_t>(s.g.y_edge(j, 0, k))] = epsout;
            s.epsz[static_cast<std::size_t>(s.g.z_edge(j, k, 0))] = epsout;
        }
    for (std::size_t n = 0; n < s.bv.size(); ++n) {
        s.bv[n] = b(rng);
        s.salt[n] = u(rng) < 0.5 ? 1.0 : 0.0;
    }
    const std::vector<double> want = dsysv_solve(s.dense(epsout * (kappa * h) * (kappa * h)), s.bv);
    for (const std::int32_t solvopt : {1, 2, 3, 4}) {
        SCOPED_TRACE(solver_name(solvopt));
        // The tolerance of the comparison is wider than accept, since a residual of 1e-12 relative
        // to b does not bound the error of the solution equally tightly.
        const std::vector<double> phi = solve_with(s, solvopt, 5, kappa, h, epsout, 1e-12);
        EXPECT_LT(max_rel_diff(phi, want), 1e-9);
    }
}

using Transfer = Release_module;
using pb_transfer::Extent;

TEST_F(Transfer, ConstantsRestrictToThemselvesAndResidualsToFourTimes) {
    for (const bool periodic : {false, true}) {
        SCOPED_TRACE(periodic ? "periodic" : "non-periodic");
        // The fine grid is 2n + 1 points per axis without periodicity and 2n with it, so both
        // cases lead to the same coarse grid of 4 x 3 x 5.
        const Extent f = periodic ? Extent{8, 6, 10} : Extent{9, 7, 11};
        const Extent c = periodic ? Extent{4, 3, 5} : Extent{4, 3, 5};
        ASSERT_TRUE(pb_transfer::in_ratio(c, f, periodic));
        const std::size_t nf = static_cast<std::size_t>(f.points()),
                          nc = static_cast<std::size_t>(c.points());
        // A different constant for each direction would show a map restricted into the wrong
        // output.
        std::vector<double> ex(nf, 2.5), ey(nf, 7.0), ez(nf, 40.0), cx(nc), cy(nc), cz(nc);
        pb_transfer::restrict_eps_map(ex.data(), ey.data(), ez.data(), f, cx.data(), cy.data(),
                                      cz.data(), c, periodic);
        std::vector<double> iv(nf, 0.75), civ(nc), rv(nf, -3.0), cbv(nc);
        pb_transfer::restrict_iv(iv.data(), f, civ.data(), c, periodic);
        pb_transfer::restrict_bv(rv.data(), f, cbv.data(), c, periodic);
        for (std::size_t p = 0; p < nc; ++p) {
            EXPECT_DOUBLE_EQ(cx[p], 2.5);
            EXPECT_DOUBLE_EQ(cy[p], 7.0);
            EXPECT_DOUBLE_EQ(cz[p], 40.0);
            EXPECT_DOUBLE_EQ(civ[p], 0.75);
            // Restricting a right-hand side sums with weights that add up to 4 instead of 1, so -3
            // becomes -12. The ionic term grows by the same factor from level to level.
            EXPECT_DOUBLE_EQ(cbv[p], -12.0);
        }
    }
    // Two fine edges in series: a coarse x edge over fine edges 1 and 4 is 2 * 1 * 4 / 5.
    const Extent f{5, 3, 3}, c{2, 1, 1};
    std::vector<double> ex(45, 1.0), e1(45, 1.0), cx(2), cy(2), cz(2);
    for (std::size_t p = 0; p < 45; ++p)
        if (p % 5 == 2)
            ex[p] = 4.0; // fine x edges from i = 3 (the upper half of coarse edge 1)
    pb_transfer::restrict_eps_map(ex.data(), e1.data(), e1.data(), f, cx.data(), cy.data(),
                                  cz.data(), c, false);
    EXPECT_DOUBLE_EQ(cx[0], 1.6);
}

// Trilinear interpolation of the coarse field a + b x + c y + d z (coarse point k on fine 2k, or
// 2k - 1 periodic) at the fine points whose neighbours are inside the grid.
TEST_F(Transfer, InterpolationReproducesALinearFieldInAUniformMedium) {
    for (const bool periodic : {false, true}) {
        SCOPED_TRACE(periodic ? "periodic" : "non-periodic");
        const Extent c{5, 4, 6};
        const Extent f = periodic ? Extent{10, 8, 12} : Extent{11, 9, 13};
        auto field = [&](double x, double y, double z) {
            return 0.3 + 0.5 * x - 0.2 * y + 0.7 * z;
        };
        // Gives a fine point's place in coarse units. Without periodicity fine 4 is coarse 2 and
        // fine 5 lies at 2.5; with it fine 3 is coarse 2.
        auto fine_pos = [&](std::int64_t t) { return periodic ? (t + 1) / 2.0 : t / 2.0; };
        std::vector<double> vc(static_cast<std::size_t>(c.points()));
        for (std::int64_t i = 1, p = 0; i <= c.nz; ++i)
            for (std::int64_t j = 1; j <= c.ny; ++j)
                for (std::int64_t k = 1; k <= c.nx; ++k, ++p)
                    vc[static_cast<std::size_t>(p)] = field(double(k), double(j), double(i));
        const std::int64_t nxny = f.nx * f.ny, nf = f.points();
        // Couplings with their guard plane below point 1; high faces cleared unless periodic.
        std::vector<double> am(static_cast<std::size_t>(nf + nxny), 3.0),
            bz(static_cast<std::size_t>(nf), 0.0), vf(static_cast<std::size_t>(nf), 1.0),
            u(static_cast<std::size_t>(nf));
        for (std::int64_t q = 0; q < nxny; ++q)
            am[static_cast<std::size_t>(q)] = 0;
        std::vector<double> a1 = am, a2 = am, a3 = am;
        if (!periodic)
            for (std::int64_t i = 1, p = 0; i <= f.nz; ++i)
                for (std::int64_t j = 1; j <= f.ny; ++j)
                    for (std::int64_t k = 1; k <= f.nx; ++k, ++p) {
                        const std::size_t q = static_cast<std::size_t>(p + nxny);
                        if (k == f.nx)
                            a1[q] = 0;
                        if (j == f.ny)
                            a2[q] = 0;
                        if (i == f.nz)
                            a3[q] = 0;
                    }
        const std::vector<double> a1_before = a1;
        // The couplings are passed from behind their guard plane, so that the routine can reach
        // one plane below point 1. The 3.0 equals the uniform coupling used here.
        pb_transfer::interpolate(vc.data(), c, vf.data(), f, a1.data() + nxny, a2.data() + nxny,
                                 a3.data() + nxny, bz.data(), 3.0, periodic, u.data());
        // The caller's couplings must be the same after the call, also if the routine changes them
        // on the way.
        EXPECT_EQ(a1, a1_before);
        for (std::int64_t i = 1, p = 0; i <= f.nz; ++i)
            for (std::int64_t j = 1; j <= f.ny; ++j)
                for (std::int64_t k = 1; k <= f.nx; ++k, ++p) {
                    // Points on the outer layer are left out because a neighbour is missing or
                    // lies across the seam, where a linear field jumps. Two such points are
                    // checked separately below.
                    const bool inside =
                        periodic ? k < f.nx && j < f.ny && i < f.nz
                                 : k > 1 && k < f.nx && j > 1 && j < f.ny && i > 1 && i < f.nz;
                    if (inside) {
                        EXPECT_NEAR(vf[static_cast<std::size_t>(p)] - 1.0,
                                    field(fine_pos(k), fine_pos(j), fine_pos(i)), 1e-13)
                            << k << " " << j << " " << i;
                    }
                }
        // Next to the boundary the missing neighbour counts as zero: fine point 1 between the
        // boundary and coarse point 1 takes half its value.
        if (!periodic) {
            // The index is fine point (1, 4, 4), which lies at coarse y = z = 2. There field(1, 2,
            // 2) is 1.8, so 0.9 is expected.
            EXPECT_NEAR(vf[static_cast<std::size_t>(f.nx * (3 + f.ny * 3))] - 1.0,
                        0.5 * field(1.0, 2.0, 2.0), 1e-13);
        } else {
            // Across the periodic seam the last fine point averages coarse points nx and 1.
            EXPECT_NEAR(vf[static_cast<std::size_t>(f.nx - 1 + f.nx * (2 + f.ny * 2))] - 1.0,
                        0.5 * (field(5.0, 2.0, 2.0) + field(1.0, 2.0, 2.0)), 1e-13);
        }
    }
}

TEST_F(Transfer, LevelOperatorAndPeriodicLevelMaps) {
    // Uniform eps without salt: a level-1 point on the lower x face has ad = 5 eps + epsout.
    System s(15, 15, 15, 2.0);
    s.setup(2, 5, 0.0, 1.0, 80);
    // The point is i = 1, j = 2, k = 2. Its lower x edge takes epsout, so the diagonal is 5 * 2 +
    // 80 = 90, while its neighbour at i = 2 has the plain 12.
    EXPECT_EQ(l_ad(1 + 1 * 15 + 1 * 225), 5 * 2.0 + 80);
    EXPECT_EQ(l_ad(2 + 1 * 15 + 1 * 225), 6 * 2.0);
    EXPECT_EQ(l_am1(mg_index_ext(1) + 225 + 14), 0.0); // high face cleared
    for (std::int64_t n = mg_index(2); n < mg_index(5); ++n)
        ASSERT_EQ(l_bz(n), 0.0);
    EXPECT_EQ(l_xv(225 + 1), 0.0);
    deallocate_array(2);
    // Salt: the ionic factor grows fourfold per coarser level; the starting potential sits
    // behind the guard plane of level 1.
    s.xs[225 + 4] = 0.5;
    s.setup(2, 5, 0.1, 0.5, 80);
    // This is 80 * 0.05^2 = 0.2 on the finest level, so level 2 starts with 0.8 and level 4 with
    // 12.8.
    const double f1 = 80 * (0.1 * 0.5) * (0.1 * 0.5);
    EXPECT_DOUBLE_EQ(l_bz(1), f1);
    EXPECT_DOUBLE_EQ(l_bz(mg_index(2)), 4 * f1);
    EXPECT_DOUBLE_EQ(l_bz(mg_index(4)), 64 * f1);
    // xs counts from 0 and l_xv from 1, so entry 225 + 4 of the first is 225 + 5 of the second.
    EXPECT_EQ(l_xv(225 + 5), 0.5);
    deallocate_array(2);

    // Periodic 16^3: the image map of each level in its own block; the wrap couplings are kept.
    System p(16, 16, 16, 2.0);
    p.setup(2, 10, 0.0, 1.0, 2.0);
    // The levels share one map, each with n + 2 indices per axis, so the offsets are running sums:
    // 18, then 18 + 10 = 28, then 28 + 6 = 34. The stored point numbers start again at 1 on each
    // level.
    const std::int64_t offset[4] = {0, 18, 28, 34}, n[4] = {16, 8, 4, 2};
    for (int l = 0; l < 4; ++l) {
        const std::int64_t o = offset[l], m = n[l];
        EXPECT_EQ(pl_ind3d(o, o + 1, o + 1), m) << l;         // x index 0 -> m
        EXPECT_EQ(pl_ind3d(o + m + 1, o + 1, o + 1), 1) << l; // x index m + 1 -> 1
        EXPECT_EQ(pl_ind3d(o + 1, o, o + 1), 1 + m * (m - 1)) << l;
        EXPECT_EQ(pl_ind3d(o + 1, o + 1, o), 1 + m * m * (m - 1)) << l;
        EXPECT_EQ(pl_ind3d(o + m, o + m, o + m), m * m * m) << l;
    }
    EXPECT_EQ(l_am1(mg_index_ext(1) + 256 + 15), 2.0);
    EXPECT_EQ(l_ad(1), 12.0);
    deallocate_array(2);
}

TEST_F(Transfer, OneVCycleLowersTheResidualFivefold) {
    System s(63, 63, 63, 80.0);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> b(-1.0, 1.0);
    for (double& v : s.bv)
        v = b(rng);
    Unit_capture log(6);
    solve_with(s, 2, 5, 0.0, 0.5, 80, 1e-10, 1);
    EXPECT_EQ(l_itn, 1);
    // The start is zero, so the first residual is the right-hand side itself and the ratio is the
    // reduction by a single cycle.
    EXPECT_GT(l_inorm / l_norm, 5.0);
    EXPECT_EQ(log.text(), "SOLVIX WARNING: maxitn exceeded!\n");
    // mg_onorm survives the solve only while the arrays do: rerun and look before freeing.
    std::fill(s.xs.begin(), s.xs.end(), 0.0);
    s.setup(2, 5, 0.0, 0.5, 80, 0.9, 1e-10, 3);
    std::vector<double> phi(s.bv.size());
    pb_mg(phi, s.xs);
    EXPECT_EQ(l_itn, 3);
    EXPECT_EQ(gid, 1);
    // 9.9e99 is the value the norms hold before any smoothing, so finding it on level 4 and
    // smaller values on levels 1 to 3 shows which levels recorded a norm.
    EXPECT_EQ(mg_onorm(4), 9.9e99); // the coarsest solve keeps no norm
    for (int l = 1; l <= 3; ++l)
        EXPECT_LT(mg_onorm(l), 9.9e99);
    EXPECT_EQ(phi[1000], s.xs[1000 + 63 * 63]);
    deallocate_array(2);
}

TEST_F(Transfer, GridsThatDoNotHalveAreRefusedBeforeAnyWork) {
    struct Case {
        std::int32_t xm, ym, zm, bcopt;
        // Each message follows from the halving of the levels: 9 gives 4 and then 1, but 2 * 1 + 1
        // is not 4; 7 gives 3, 1 and 0; periodic 12 gives 6, 3 and 1, but 2 * 1 is not 3.
        std::string line;
    };
    const Case cases[] = {
        {9, 15, 15, 5,
         " PB Bomb in pb_mg(): multigrid grid 2 of 4 x 7 x 7 points does not halve to grid 3 of "
         "1 x 3 x 3 points (2n + 1 per axis needed) on level 1"},
        {7, 7, 7, 5,
         " PB Bomb in pb_mg(): multigrid grid 4 of 0 x 0 x 0 points is empty; the grid needs 8n "
         "- 1 points per axis on level 1"},
        {12, 16, 16, 10,
         " PB Bomb in pb_mg(): multigrid grid 3 of 3 x 4 x 4 points does not halve to grid 4 of "
         "1 x 2 x 2 points (2n per axis needed) on level 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        System s(c.xm, c.ym, c.zm, 1.0);
        s.bv[3] = 1.0;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] {
                      // The refusal comes from setup itself, before a solver is called, so the
                      // level has to be set first to appear in the message.
                      l_level = 1;
                      s.setup(2, c.bcopt, 0.0, 1.0, 80);
                  }),
                  1);
        EXPECT_EQ(log.text(), c.line + "\n");
        release_all();
    }
}

// A smoother that cannot lower a level's residual (negative ion weights make the coarse
// operators indefinite) ends the run with the multigrid bomb line.
TEST_F(Transfer, DivergingSmootherEndsTheRun) {
    System s(15, 15, 15, 1.0);
    std::fill(s.salt.begin(), s.salt.end(), -1.0);
    for (std::size_t n = 0; n < s.bv.size(); ++n)
        s.bv[n] = n % 3 ? 1.0 : -1.0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  // The ionic term is -0.4^2 = -0.16 on level 1 and four times larger on each
                  // coarser one, so -2.56 on level 3. The smallest eigenvalue of the dielectric
                  // part on 3^3 points is about 1.76, which leaves a negative eigenvalue there,
                  // and relaxation makes that mode grow.
                  s.setup(2, 5, 0.4, 1.0, 1.0, 0.9, 1e-10, 5);
                  std::vector<double> phi(s.bv.size());
                  pb_mg(phi, s.xs);
              }),
              1);
    // Post-smoothing of level 3 ran its 1000 sweeps and ended above its pre-smoothing norm.
    EXPECT_EQ(log.text().substr(0, 65),
              "SOLVIX BOMB: in MG: ncyc, itn, gid, norm, onorm    10  1000     3");
}

} // namespace
