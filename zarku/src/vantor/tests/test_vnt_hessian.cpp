// Hessians of the second-order optimisers: finite differences of gradients (whole, by
// eigenmode, diagonal) against the exact Hessians of model quadratics, the quasi-Newton updates
// against the secant condition and each other, the construction's choices and refusals, and
// the test of the finite-difference step sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using Vec = std::vector<double>;
namespace hs = vnt_hessian;

// Gradient of 1/2 x^T A x + b.x with A n x n by rows (need not be symmetric: the gradient is
// then A x + b, the surface's Hessian the mean of A and its transpose).
struct Linear_gradient {
    std::vector<Vec> a;
    Vec b;
    double operator()(const Vec& x, Vec& g) const {
        double e = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            g[i] = b.empty() ? 0.0 : b[i];
            for (std::size_t j = 0; j < x.size(); ++j)
                g[i] += a[i][j] * x[j];
            e += 0.5 * x[i] * (g[i] + (b.empty() ? 0.0 : b[i]));
        }
        return e;
    }
};

// Plain variables with the Hessian module of order n, as the step former sets it up.
void setup(int n, double delta = 0.01, bool twopoint = false) {
    testing::reset_optimiser();
    vnt_global::printl = 2;
    glob.nivar = glob.nvar = n;
    glob.iopt = 20;
    glob.delta = delta;
    glob.hessian_update = 2;
    glob.max_updates = 50;
    glob.min_step = 1e-5;
    glob.tolerance = 1e-4;
    glob.tolerance_e = 1e-6;
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step})
        vnt_allocate::allocate_r1(*a, n);
    vnt_allocate::allocate_r2(glob.xcoords, 1, n);
    vnt_allocate::allocate_r2(glob.xgradient, 1, n);
    hs::hessian_allocate(n);
    hs::twopoint = twopoint;
    hs::minstep = glob.min_step;
    hs::soft = 0.05;
}

struct Built {
    Vec hessian;              // by columns
    std::vector<Vec> visited; // displaced points, in order
    Vec x, g;                 // at the end
    double energy = 0.0;
};

// Calls the finite-difference routine until the Hessian is complete, with the gradient of
// `surface` at each point it asks for.
Built build(const std::function<double(const Vec&, Vec&)>& surface, Vec x, bool fracrec,
            bool diagonal = false, Vec start_hessian = {}) {
    const std::size_t n = x.size();
    Built b;
    Vec g(n);
    double e = surface(x, g);
    Vec h = start_hessian.empty() ? Vec(n * n, 0.0) : start_hessian;
    bool done = false;
    for (int call = 0; call < 100 && !done; ++call) {
        if (diagonal)
            vnt_diaghessian(static_cast<int>(n), e, x, g, h, done);
        else
            vnt_fdhessian(static_cast<int>(n), fracrec, e, x, g, h, done);
        if (!done) {
            b.visited.push_back(x);
            e = surface(x, g);
        }
    }
    EXPECT_TRUE(done);
    b.hessian = h;
    b.x = x;
    b.g = g;
    b.energy = e;
    return b;
}

TEST(FiniteDifferenceHessian, OnePointReproducesTheQuadraticAndEndsAtTheMidpoint) {
    setup(2);
    const Linear_gradient q{{{2.0, 0.5}, {0.5, 1.0}}, {0.3, -0.2}};
    const Vec x0 = {0.4, -0.7};
    Vec g0(2);
    const double e0 = q(x0, g0);
    const Built b = build(q, x0, false);
    ASSERT_EQ(b.visited.size(), 2u); // with the midpoint, three gradients
    EXPECT_NEAR(b.visited[0][0], 0.41, 1e-15);
    EXPECT_EQ(b.visited[0][1], -0.7);
    EXPECT_EQ(b.visited[1][0], 0.4);
    EXPECT_NEAR(b.visited[1][1], -0.69, 1e-15);
    const Vec want = {2.0, 0.5, 0.5, 1.0};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(b.hessian[k], want[k], 1e-12) << k;
    EXPECT_EQ(b.x, x0);
    EXPECT_EQ(b.g, g0);
    EXPECT_EQ(b.energy, e0);
    EXPECT_FALSE(hs::fd_hess_running);
}

// With several task farms the displaced gradients go to the farms in turn in the instanton
// code's mode 1; in mode 2 (whole images per farm) the routine leaves the choice alone.
TEST(FiniteDifferenceHessian, TaskFarmModeDecidesWhoComputesADisplacement) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::vector<bool> do_task; // after each call, the last when the Hessian is complete
    };
    const Case cases[] = {{"displacements in turn", 1, {true, false, true, true}},
                          {"images per farm", 2, {false, false, false, false}}};
    for (const Case& c : cases) {
        setup(3);
        glob.ntasks = 2;
        glob.task_index = 1;
        glob.do_task = false;
        vnt_qts::taskfarm_mode = c.mode;
        const Linear_gradient q{{{2.0, 0.5, 0.0}, {0.5, 1.0, 0.1}, {0.0, 0.1, 3.0}}, {}};
        Vec x = {0.1, 0.2, 0.3}, g(3), h(9, 0.0);
        double e = q(x, g);
        std::vector<bool> seen;
        bool done = false;
        for (int call = 0; call < 10 && !done; ++call) {
            vnt_fdhessian(3, false, e, x, g, h, done);
            seen.push_back(glob.do_task);
            if (!done)
                e = q(x, g);
        }
        vnt_qts::taskfarm_mode = 0;
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(seen, c.do_task) << c.name;
    }
}

TEST(FiniteDifferenceHessian, TwoPointVisitsEachSideInTurn) {
    setup(2, 0.01, true);
    const Linear_gradient q{{{3.0, -1.0}, {-1.0, 2.0}}, {}};
    const Built b = build(q, {1.0, 2.0}, false);
    ASSERT_EQ(b.visited.size(), 4u);
    const std::vector<Vec> order = {{1.01, 2.0}, {0.99, 2.0}, {1.0, 2.01}, {1.0, 1.99}};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(b.visited[k][0], order[k][0], 1e-15) << k;
        EXPECT_NEAR(b.visited[k][1], order[k][1], 1e-15) << k;
    }
    const Vec want = {3.0, -1.0, -1.0, 2.0};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(b.hessian[k], want[k], 1e-10) << k;
    EXPECT_NEAR(b.x[0], 1.0, 1e-15);
    EXPECT_NEAR(b.x[1], 2.0, 1e-15);
}

TEST(FiniteDifferenceHessian, UnequalRowsEndSymmetric) {
    setup(2);
    // Rows of the differences: (1, 2) and (4, 1).
    const Linear_gradient q{{{1.0, 4.0}, {2.0, 1.0}}, {}};
    const Built b = build(q, {0.2, 0.1}, false);
    EXPECT_NEAR(b.hessian[0], 1.0, 1e-12);
    EXPECT_NEAR(b.hessian[1], 3.0, 1e-12);
    EXPECT_NEAR(b.hessian[2], 3.0, 1e-12);
    EXPECT_NEAR(b.hessian[3], 1.0, 1e-12);
}

// Orthonormal 4 x 4 basis (by columns) from two plane rotations.
Vec rotated_basis() {
    const double c1 = std::cos(0.3), s1 = std::sin(0.3), c2 = std::cos(1.1), s2 = std::sin(1.1);
    // R = rotation in (1,2) times rotation in (2,4) by columns.
    Vec r(16, 0.0);
    const auto at = [&](int i, int j) -> double& { return r[i + 4 * j]; };
    at(0, 0) = c1, at(1, 0) = s1, at(0, 1) = -s1 * c2, at(1, 1) = c1 * c2, at(3, 1) = s2;
    at(2, 2) = 1.0;
    at(0, 3) = s1 * s2, at(1, 3) = -c1 * s2, at(3, 3) = c2;
    return r;
}

// V diag(d) V^T by columns.
Vec with_eigenvalues(const Vec& v, const Vec& d) {
    Vec h(16, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                h[i + 4 * j] += v[i + 4 * k] * d[k] * v[j + 4 * k];
    return h;
}

TEST(FiniteDifferenceHessian, EigenmodesRecomputeTheSoftOnesAndTheFirstHardOne) {
    setup(4);
    hs::soft = 0.05;
    const Vec v = rotated_basis();
    const Vec old = with_eigenvalues(v, {-0.2, 0.01, 0.5, 0.9});
    // The true surface has another Hessian: the three lowest modes take its values, the
    // highest keeps 0.9 and its couplings to the others come from the true one.
    std::vector<Vec> a(4, Vec(4));
    const double truth[4][4] = {
        {1.0, 0.2, 0.0, 0.1}, {0.2, 0.7, 0.3, 0.0}, {0.0, 0.3, 2.0, -0.4}, {0.1, 0.0, -0.4, 1.5}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a[i][j] = truth[i][j];
    const Linear_gradient q{a, {}};
    const Vec x0 = {0.1, 0.2, -0.3, 0.4};
    const Built b = build(q, x0, true, false, old);
    EXPECT_EQ(hs::numfd, 3);
    ASSERT_EQ(b.visited.size(), 3u);
    // Eigenvectors come back with arbitrary signs: compare through the module's own basis.
    const auto ev = hs::eigvec.flat();
    for (const Vec& p : b.visited) {
        double along4 = 0.0;
        for (int k = 0; k < 4; ++k)
            along4 += (p[k] - x0[k]) * ev[k + 12];
        EXPECT_NEAR(along4, 0.0, 1e-14);
    }
    // Expected: in the eigenmode basis M(i,j) = v_i^T A v_j except M(4,4) = 0.9.
    Vec m(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l)
                    s += ev[k + 4 * i] * truth[k][l] * ev[l + 4 * j];
            m[i + 4 * j] = s;
        }
    m[15] = 0.9;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double want = 0.0;
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l)
                    want += ev[i + 4 * k] * m[k + 4 * l] * ev[j + 4 * l];
            EXPECT_NEAR(b.hessian[i + 4 * j], want, 1e-10) << i << "," << j;
        }
    EXPECT_EQ(b.x, x0);
}

TEST(FiniteDifferenceHessian, EigenmodesAllSoftRecomputeEveryMode) {
    setup(4);
    hs::soft = 0.05;
    const Vec old = with_eigenvalues(rotated_basis(), {-0.3, -0.1, 0.0, 0.04});
    const Linear_gradient q{{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 4}}, {}};
    const Built b = build(q, {0.0, 0.0, 0.0, 0.0}, true, false, old);
    EXPECT_EQ(hs::numfd, 4);
    EXPECT_EQ(b.visited.size(), 4u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(b.hessian[i + 4 * j], i == j ? i + 1.0 : 0.0, 1e-10) << i << "," << j;
}

TEST(FiniteDifferenceHessian, DiagonalStepsDownhillAndKeepsCurvaturesAboveOne) {
    setup(2);
    // Gradient (0.2, -0.1) at the start; curvatures 0.3 and 5.
    const auto surface = [](const Vec& x, Vec& g) {
        g[0] = 0.2 + 0.3 * (x[0] - 1.0);
        g[1] = -0.1 + 5.0 * (x[1] - 2.0);
        return 0.0;
    };
    const Built b = build(surface, {1.0, 2.0}, false, true);
    ASSERT_EQ(b.visited.size(), 1u);
    EXPECT_NEAR(b.visited[0][0], 0.99, 1e-15);
    EXPECT_NEAR(b.visited[0][1], 2.01, 1e-15);
    EXPECT_EQ(b.hessian[0], 1.0);
    EXPECT_EQ(b.hessian[1], 0.0);
    EXPECT_EQ(b.hessian[2], 0.0);
    EXPECT_NEAR(b.hessian[3], 5.0, 1e-12);
    EXPECT_NEAR(b.x[0], 1.0, 1e-15);
    EXPECT_NEAR(b.x[1], 2.0, 1e-15);

    // A negative curvature estimate becomes |g| / delta.
    setup(1);
    const auto concave = [](const Vec& x, Vec& g) {
        g[0] = 0.05 - 2.0 * x[0];
        return 0.0;
    };
    EXPECT_NEAR(build(concave, {0.0}, false, true).hessian[0], 5.0, 1e-12);
}

// One quasi-Newton update of kind `kind` on h (by columns).
struct Update {
    Vec h;
    bool has = true, updated = false;
    int status = 0;
    std::string report;
};
Update update(int kind, Vec h, const Vec& s, const Vec& y) {
    const int n = static_cast<int>(s.size());
    glob.hessian_update = kind;
    Vec x0(s.size(), 0.0), g0(s.size(), 0.0);
    Update u;
    u.h = std::move(h);
    bool fracrec = false;
    const auto o = run_guarded(
        "update", [&] { vnt_hessian_update(n, s, x0, y, g0, u.h, u.has, fracrec, u.updated); });
    u.status = o.status;
    u.report = o.report;
    return u;
}

Vec times(const Vec& h, const Vec& s) {
    const std::size_t n = s.size();
    Vec r(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            r[i] += h[i + n * j] * s[j];
    return r;
}

TEST(HessianUpdate, EveryFormulaMeetsTheSecantConditionAndStaysSymmetric) {
    const Vec h = {2.0, 0.3, -0.1, 0.3, 1.0, 0.2, -0.1, 0.2, 3.0};
    const Vec s = {0.1, -0.05, 0.02}, y = {0.3, 0.01, 0.1};
    for (int kind : {1, 2, 3}) {
        setup(3);
        const Update u = update(kind, h, s, y);
        ASSERT_EQ(u.status, 0) << u.report;
        EXPECT_TRUE(u.updated) << kind;
        EXPECT_EQ(hs::iupd, 1) << kind;
        const Vec hs_new = times(u.h, s);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(hs_new[i], y[i], 1e-13) << kind << " " << i;
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(u.h[i + 3 * j], u.h[j + 3 * i]) << kind;
        }
    }
}

TEST(HessianUpdate, ConsistentStepsLeaveTheHessianAndBofillAlongTheStepIsRankOne) {
    const Vec h = {2.0, 0.5, 0.5, 1.0};
    const Vec s = {0.1, 0.2};
    const Vec hs_old = times(h, s);
    // H s = y: BFGS and Powell (xi = 0) change nothing.
    for (int kind : {1, 3}) {
        setup(2);
        const Update u = update(kind, h, s, hs_old);
        ASSERT_EQ(u.status, 0) << u.report;
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(u.h[k], h[k], 1e-14) << kind;
    }
    // xi = 0.4 s: Bofill weighs the symmetric rank-one update fully.
    setup(2);
    const Vec y = {hs_old[0] + 0.04, hs_old[1] + 0.08};
    const Vec xi = {0.04, 0.08};
    const double xs = xi[0] * s[0] + xi[1] * s[1];
    const Update u = update(2, h, s, y);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(u.h[i + 2 * j], h[i + 2 * j] + xi[i] * xi[j] / xs, 1e-14);
}

TEST(HessianUpdate, SkipsRebuildsAndRefuses) {
    const Vec h = {2.0, 0.0, 0.0, 1.0};
    // s.s exactly minstep: skipped, the Hessian kept, the counter unchanged.
    {
        setup(2);
        hs::minstep = 0.25 * 0.25;
        const Update u = update(2, h, {0.25, 0.0}, {1.0, 0.0});
        EXPECT_TRUE(contains(u.report, "Step too small. Skipping hessian update")) << u.report;
        EXPECT_TRUE(u.has);
        EXPECT_FALSE(u.updated);
        EXPECT_EQ(u.h, h);
        EXPECT_EQ(hs::iupd, 0);
    }
    // BFGS with a gradient change normal to the step has no curvature to use.
    {
        setup(2);
        const Update u = update(3, h, {0.1, 0.0}, {0.0, 0.3});
        EXPECT_TRUE(contains(u.report, "Hessian update skipped: denominator too small"))
            << u.report;
        EXPECT_FALSE(u.updated);
        EXPECT_TRUE(u.has);
        EXPECT_EQ(u.h, h);
        EXPECT_EQ(hs::iupd, 0);
    }
    // Without an update mechanism, or after max_updates, a new Hessian is asked for.
    {
        setup(2);
        const Update u = update(0, h, {0.1, 0.0}, {0.2, 0.0});
        EXPECT_FALSE(u.has);
        EXPECT_EQ(u.h, h);
    }
    {
        setup(2);
        glob.max_updates = 2;
        hs::iupd = 2;
        const Update u = update(2, h, {0.1, 0.0}, {0.2, 0.0});
        EXPECT_FALSE(u.has);
        EXPECT_EQ(u.h, Vec(4, -1.0));
        EXPECT_EQ(hs::iupd, 0);
    }
    // An unknown mechanism stops after counting the update.
    {
        setup(2);
        const Update u = update(4, h, {0.1, 0.0}, {0.2, 0.0});
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(hs::iupd, 1);
        EXPECT_TRUE(contains(u.report, "VANTOR ERROR:\nHessian update error")) << u.report;
    }
    {
        setup(3);
        const Update u = update(2, h, {0.1, 0.0}, {0.2, 0.0});
        EXPECT_EQ(u.status, 1);
        EXPECT_TRUE(contains(u.report, "Inconsistent nvar in vnt_hessian_update")) << u.report;
    }
}

// One call of vnt_makehessian at the variables x with the gradient of `surface`.
struct Made {
    bool recompute = false, converged = false;
    testing::Outcome o;
};
Made make(const std::function<double(const Vec&, Vec&)>& surface) {
    const std::size_t n = static_cast<std::size_t>(glob.nivar);
    Vec x(glob.icoords.flat().begin(), glob.icoords.flat().end()), g(n);
    glob.energy = surface(x, g);
    std::copy(g.begin(), g.end(), glob.igradient.flat().begin());
    Made m;
    m.o = run_guarded("make", [&] { vnt_makehessian(m.recompute, m.converged); });
    return m;
}

TEST(MakeHessian, EachInitialHessianAndItsRebuild) {
    const Linear_gradient q{{{4.0, 1.0, 0.0}, {1.0, 3.0, 0.0}, {0.0, 0.0, 2.0}}, {1.0, 1.0, 1.0}};
    // The unit matrix costs no energy.
    {
        setup(3);
        glob.inithessian = 4;
        vnt_global::printl = 4;
        const Made m = make(q);
        ASSERT_EQ(m.o.status, 0) << m.o.report;
        EXPECT_FALSE(m.recompute);
        EXPECT_TRUE(glob.hessian_valid);
        EXPECT_EQ(Vec(hs::eigval.flat().begin(), hs::eigval.flat().end()), Vec(3, 1.0));
        EXPECT_TRUE(contains(m.o.report, "Hessian eigenvalues:\n  1.00000  1.00000  1.00000"))
            << m.o.report;
    }
    // An engine without a Hessian: central differences, first variable displaced; after
    // 2 n gradients the Hessian is the surface's and the variables are back.
    {
        setup(3);
        glob.inithessian = 0;
        hs::twopoint = true;
        Made m = make(q);
        EXPECT_TRUE(contains(m.o.report, "External Hessian not available, using two point FD."))
            << m.o.report;
        EXPECT_TRUE(m.recompute);
        EXPECT_DOUBLE_EQ(glob.icoords(1), 0.01);
        EXPECT_DOUBLE_EQ(glob.xcoords(1, 1), 0.01); // handed to the engine
        int calls = 1;
        while (m.recompute && calls < 20) {
            m = make(q);
            ++calls;
        }
        EXPECT_EQ(calls, 7);
        EXPECT_TRUE(glob.hessian_valid);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_NEAR(glob.icoords(i), 0.0, 1e-15);
            EXPECT_NEAR(glob.xcoords(1, i), 0.0, 1e-15);
            for (int j = 1; j <= 3; ++j)
                EXPECT_NEAR(glob.ihessian(i, j), q.a[i - 1][j - 1], 1e-10);
        }
        // Two updates, then the third call starts a new construction in the same call.
        glob.max_updates = 2;
        for (int k = 1; k <= 2; ++k) {
            glob.icoords(1) = 0.1 * k;
            hs::oldc(1) = 0.1 * (k - 1);
            const Made u = make(q);
            EXPECT_FALSE(u.recompute) << k;
            EXPECT_EQ(hs::iupd, k);
        }
        glob.icoords(1) = 0.3;
        hs::oldc(1) = 0.2;
        const Made r = make(q);
        EXPECT_TRUE(r.recompute);
        EXPECT_FALSE(glob.hessian_valid);
        EXPECT_TRUE(hs::fd_hess_running);
        EXPECT_DOUBLE_EQ(glob.icoords(1), 0.31);
    }
    // A converged geometry gets no new Hessian.
    {
        setup(3);
        glob.inithessian = 0;
        for (int i = 1; i <= 3; ++i)
            glob.icoords(i) = 0.0;
        const Linear_gradient flat{q.a, {}};
        const Made m = make(flat);
        EXPECT_TRUE(m.converged);
        EXPECT_FALSE(m.recompute);
        EXPECT_FALSE(hs::fd_hess_running);
        EXPECT_EQ(glob.icoords(1), 0.0);
    }
    // A Hessian file that is not there.
    {
        setup(3);
        glob.inithessian = 5;
        const auto here = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("no_hessian_file"));
        const Made m = make(q);
        std::filesystem::current_path(here);
        EXPECT_EQ(m.o.status, 1);
        EXPECT_TRUE(contains(m.o.report, "Reading Hessian from file failed")) << m.o.report;
    }
}

TEST(DeltaTest, NineEqualEstimatesAndTheMidpointRestored) {
    const double a = 1.7;
    setup(2);
    glob.iopt = 9;
    vnt_global::printl = 2;
    const Vec x0 = {0.3, -0.2};
    const auto surface = [&](const Vec& x, Vec& g) {
        g[0] = 2.0 * a * x[0];
        g[1] = 0.0;
        return a * x[0] * x[0];
    };
    Vec g(2);
    std::copy(x0.begin(), x0.end(), glob.icoords.flat().begin());
    glob.energy = surface(x0, g);
    const double e0 = glob.energy;
    std::copy(g.begin(), g.end(), glob.igradient.flat().begin());
    std::vector<double> visited;
    std::string report;
    bool more = true;
    for (int call = 0; call < 40 && more; ++call) {
        const auto o = run_guarded("delta", [&] { vnt_test_delta(more); });
        ASSERT_EQ(o.status, 0) << o.report;
        report += o.report;
        if (!more)
            break;
        const Vec x(glob.icoords.flat().begin(), glob.icoords.flat().end());
        visited.push_back(x[0]);
        EXPECT_EQ(glob.xcoords(1, 1), x[0]); // the engine sees the displaced point
        glob.energy = surface(x, g);
        std::copy(g.begin(), g.end(), glob.igradient.flat().begin());
    }
    ASSERT_EQ(visited.size(), 18u);
    EXPECT_NEAR(visited[16], x0[0] + 0.05, 1e-15);
    EXPECT_NEAR(visited[17], x0[0] - 0.05, 1e-15);
    EXPECT_NEAR(glob.icoords(1), x0[0], 1e-15);
    EXPECT_EQ(glob.energy, e0);
    EXPECT_EQ(glob.igradient(1), 2.0 * a * x0[0]);
    const auto table = report.find("Delta    First diagonal element of the Hessian\n");
    ASSERT_NE(table, std::string::npos) << report;
    std::istringstream lines(report.substr(table));
    std::string line;
    std::getline(lines, line);
    for (int k = 0; k < 9; ++k) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_NEAR(std::stod(line.substr(10)), 2.0 * a, 1e-9) << line;
    }
}

TEST(DeltaTest, RefusedWithoutTheModuleOrWithMicroiterations) {
    setup(2);
    glob.microiter_mode = 1;
    bool more = false;
    auto o = run_guarded("micro", [&] { vnt_test_delta(more); });
    EXPECT_TRUE(contains(o.report, "vnt_test_delta not yet compatible with microiterative PRFO"));
    EXPECT_EQ(glob.icoords(1), 0.0);
    setup(2);
    hs::hessian_release();
    o = run_guarded("no module", [&] { vnt_test_delta(more); });
    EXPECT_TRUE(
        contains(o.report, "Hessian module must be initiated when vnt_test_delta is called"));
}

} // namespace
} // namespace zarku
