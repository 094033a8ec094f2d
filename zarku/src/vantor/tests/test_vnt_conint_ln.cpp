// The Lagrange-Newton seam search on two paraboloids of one curvature with a linear coupling:
// the whole search against the constrained minimum of the mean energy solved directly, the
// multipliers at the start, the seam thresholds and their hysteresis, the rotation of an
// orthogonal pair, the first bordered Hessian and the checkpoint file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_conint.h"
#include "zarku/src/vantor/vnt_formstep.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Model_engine;
using testing::run_job;
using testing::Two_paraboloids;
using vnt_conint::conint;
using vnt_global::glob;
using Vec = std::vector<double>;

// Both states share their curvature, which makes E1 - E2 linear in x. seam_minimum depends on
// this: with two different curvatures the seam would be curved and one linear solve could not give
// the expected end point.
const Two_paraboloids model{
    {1.0, 2.0, 0.5}, {0.1, -0.2, 0.3}, {-0.1, 0.05, 0.2}, {0.3, 0.1, -0.2}, 0.002};

// Solves a x = b by Gaussian elimination with partial pivoting (a by rows).
Vec solve(std::vector<Vec> a, Vec b) {
    // Both arguments are taken by value and reduced in place. The matrix must be regular, since
    // the pivots are divided by without a check. Example: rows (2, 1) and (4, 3) with b = (3, 7)
    // are swapped, f = 0.5 leaves (0, -0.5) and -0.5, and back substitution gives x = (1, 1).
    const std::size_t n = b.size();
    for (std::size_t c = 0; c < n; ++c) {
        // The pivot is the largest entry on or below the diagonal. The system of seam_minimum has
        // zeros in its last two diagonal places, which get their values only in the course of the
        // elimination.
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        // The right-hand side has to follow each exchange of rows, or the equations would be mixed
        // up.
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    Vec x(n);
    // Counts from n - 1 down to 0; the test comes before the decrement, so the unsigned index is
    // not used after wrapping.
    for (std::size_t c = n; c-- > 0;) {
        double s = b[c];
        for (std::size_t k = c + 1; k < n; ++k)
            s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return x;
}

// Lowest mean energy with E1 = E2 and the coupling coordinate h.x held at its start value:
// the mean energy is k (x - m)^2 / 2 about the midpoint m, the gap is linear in x.
Vec seam_minimum(const Vec& start) {
    // Solves the stationarity conditions with one multiplier per constraint: k x + lambda d + mu h
    // = k m, together with d.x = -d0 and h.x = h0. The unknowns are the three coordinates followed
    // by lambda and mu.
    const Vec& k = model.k;
    Vec m(3), d(3);
    // d0 is the part of E1 - E2 that does not depend on x; the shift raises the second state and
    // so enters with a minus sign.
    double d0 = -model.shift, h0 = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        m[i] = 0.5 * (model.a[i] + model.b[i]);
        d[i] = k[i] * (model.b[i] - model.a[i]); // gradient of E1 - E2
        // For one coordinate with k = 2, a = -0.2 and b = 0.05, expanding the two squares gives a
        // gap of 0.5 x + 0.0375: the slope is d = 2 * 0.25 and the constant is 0.04 - 0.0025.
        d0 += 0.5 * k[i] * (model.a[i] * model.a[i] - model.b[i] * model.b[i]);
        h0 += model.h[i] * start[i];
    }
    std::vector<Vec> a(5, Vec(5, 0.0));
    Vec rhs(5, 0.0);
    for (std::size_t i = 0; i < 3; ++i) {
        a[i][i] = k[i];
        // Each constraint vector stands as a row and as a column, so the matrix is symmetric; the
        // 2 by 2 corner of the multipliers stays zero. The search's own first Hessian, checked
        // further down, has the same shape.
        a[i][3] = a[3][i] = d[i];
        a[i][4] = a[4][i] = model.h[i];
        rhs[i] = k[i] * m[i];
    }
    rhs[3] = -d0;
    rhs[4] = h0;
    const Vec s = solve(a, rhs);
    // The two multipliers are dropped; only the geometry is compared.
    return {s[0], s[1], s[2]};
}

void lagrange_newton(Model_engine& engine, int inithessian) {
    engine.two_states = model;
    // inithessian is captured by value because the function runs inside run_job, after this one
    // has returned.
    engine.options = [inithessian](Vnt_params&) {
        glob.imultistate = 3;
        glob.iopt = 40;
        // Method 3, optimiser 40 and coordinates 10 belong together: read-in refuses the method
        // with optimiser 3 or with coordinates 0, and it refuses inithessian 0 as well.
        glob.icoord = 10;
        glob.inithessian = inithessian;
        // Much tighter than the 1e-6 allowed for the coordinates at the end, so the comparison is
        // not limited by an early stop.
        glob.tolerance = 1e-9;
        glob.max_cycles = 200;
        vnt_global::printl = 4;
    };
}

TEST(LagrangeNewton, ReachesTheLowestPointOfTheSeam) {
    const Vec start = {0.05, 0.1, -0.05};
    const Vec want = seam_minimum(start);
    // The initial Hessian may change the path but not the end point, so the three starts are held
    // against the same minimum.
    for (int inithessian : {4, 2, 3}) {
        Model_engine engine(start, testing::quadratic({1, 1, 1}, {0, 0, 0}), true);
        lagrange_newton(engine, inithessian);
        const testing::Job job = run_job("ln", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        EXPECT_TRUE(contains(job.outcome.report, "GEOMETRY OPTIMIZED")) << inithessian;
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(engine.last_evaluated[i], want[i], 1e-6) << inithessian << " " << i;
        // On the way the seam was found, and the search followed it with the rotated pair.
        EXPECT_TRUE(contains(job.outcome.report, "Conical intersection seam found")) << inithessian;
        EXPECT_TRUE(contains(job.outcome.report, "FINAL ENERGY DIFFERENCE=")) << inithessian;
    }
}

TEST(LagrangeNewton, StartsWithBothMultipliersAtZero) {
    const Vec start = {0.05, 0.1, -0.05};
    Model_engine engine(start, testing::quadratic({1, 1, 1}, {0, 0, 0}), true);
    lagrange_newton(engine, 4);
    // The expected energies and gradients are computed here at the start point, apart from the
    // run, for use inside the callback.
    std::vector<double> e(2), g(6), h(3);
    model(start, e, g, h);
    int seen = 0;
    // The callback sees the global record as it stands when an evaluation is asked for: at the
    // first call the start coordinates, at the second the gradient built from the first
    // evaluation.
    engine.on_evaluation = [&](std::span<const double>) {
        ++seen;
        if (seen == 1) {
            // Three atom coordinates and two multipliers. The multipliers are ordinary coordinates
            // 4 and 5 to the optimiser and carry weight 1.
            EXPECT_EQ(glob.nivar, 5);
            EXPECT_EQ(glob.icoords(4), 0.0);
            EXPECT_EQ(glob.icoords(5), 0.0);
            EXPECT_EQ(glob.iweight(4), 1.0);
            EXPECT_EQ(glob.iweight(5), 1.0);
        } else if (seen == 2) {
            // The first gradient: the mean gradient, then the gap and zero.
            for (std::int64_t i = 1; i <= 3; ++i)
                EXPECT_NEAR(glob.igradient(i), 0.5 * (g[i - 1] + g[i + 2]), 1e-15);
            // The derivative with respect to the first multiplier is the constraint itself, here
            // the gap.
            EXPECT_NEAR(glob.igradient(4), e[0] - e[1], 1e-15);
            EXPECT_EQ(glob.igradient(5), 0.0);
        }
    };
    const testing::Job job = run_job("lnstart", engine);
    EXPECT_EQ(job.outcome.status, 0) << job.outcome.report;
    // Without a second evaluation the checks of the gradient would be passed over silently.
    EXPECT_GE(seen, 2);
}

// One atom, the two multipliers, the arrays of the method allocated.
class Ln : public ::testing::Test {
protected:
    // The sizes come first: vnt_ln_allocate dimensions the method's vectors from the global
    // counts, so nat and nivar must be set before it is called.
    void SetUp() override {
        testing::reset_optimiser();
        vnt_global::printl = 4;
        glob.nat = 1;
        glob.nvar = 3;
        glob.nivar = 5;
        glob.atom_input = true;
        glob.imultistate = 3;
        // Both thresholds are in kcal/mol; the first test below converts them to hartree.
        glob.ln_threshold1 = 1e-4;
        glob.ln_threshold2 = 1.0;
        vnt_allocate::allocate_r1(glob.msenergy, 2);
        vnt_allocate::allocate_r1(glob.icoords, 5);
        vnt_allocate::allocate_r1(glob.igradient, 5);
        vnt_allocate::allocate_r1(glob.step, 5);
        vnt_ln_allocate();
    }
    void TearDown() override {
        vnt_hessian::hessian_release();
        testing::reset_optimiser();
    }
    // Sets the current difference gradient and coupling, three values each, which is the length
    // these vectors have when nivar is 5.
    void vectors(const Vec& d, const Vec& c) {
        std::copy(d.begin(), d.end(), conint.idiff_gradient.flat().begin());
        std::copy(c.begin(), c.end(), conint.icoupling.flat().begin());
    }
    // State 1 lies de above state 2, so a positive argument gives a positive E1 - E2.
    void gap(double de) {
        glob.msenergy(1) = -0.5 + de;
        glob.msenergy(2) = -0.5;
    }
};

TEST_F(Ln, SeamThresholdsHaveAHysteresis) {
    const double t1 = 1.5935962291688587e-07, t2 = 1.5935962291688587e-03;
    EXPECT_DOUBLE_EQ(1e-4 / vnt_conint::kcal_per_hartree, t1);
    EXPECT_DOUBLE_EQ(1.0 / vnt_conint::kcal_per_hartree, t2);
    struct Case {
        const char* name;
        bool on_seam;
        double gap;
        bool after;
    };
    // The offsets of one part in 1e9 survive the arithmetic in gap(): next to t1 they are about
    // 1.6e-16, while numbers just below 0.5 are spaced about 5.6e-17 apart. The gap of 1e-5
    // appears twice, as its result depends on where the search comes from.
    const std::vector<Case> cases = {
        {"just below t1 from afar", false, t1 * (1 - 1e-9), true},
        {"just above t1 from afar", false, t1 * (1 + 1e-9), false},
        {"between the two from afar", false, 1e-5, false},
        {"between the two from the seam", true, 1e-5, true},
        {"just below t2 from the seam", true, t2 * (1 - 1e-9), true},
        {"just above t2 from the seam", true, t2 * (1 + 1e-9), false},
    };
    for (const Case& c : cases) {
        // Set again for each case, because the routine may rotate the pair in place.
        vectors({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
        conint.extrapolatable = c.on_seam;
        gap(c.gap);
        testing::Outcome o = testing::run_guarded("gap", [] { vnt_make_ln_gradient_posttrans(); });
        EXPECT_EQ(conint.extrapolatable, c.after) << c.name;
        // The messages are looked for where the flag changes, not where it keeps its value.
        if (!c.on_seam && c.after) {
            EXPECT_TRUE(contains(o.report, "Below threshold of:")) << o.report;
        }
        if (c.on_seam && !c.after) {
            EXPECT_TRUE(contains(o.report, "Above threshold of:")) << o.report;
        }
    }
}

TEST_F(Ln, AnOrthogonalPairOnTheSeamKeepsItsDirection) {
    // Nothing saved yet and d, c already orthogonal: no rotation, no swap, both signs +1.
    vectors({0.4, 0.0, 0.0}, {0.0, 0.3, 0.0});
    const Vec mean = {0.1, 0.2, 0.3};
    std::copy(mean.begin(), mean.end(), conint.imean_gradient.flat().begin());
    glob.icoords(4) = 0.5;
    glob.icoords(5) = -2.0;
    // Below the lower threshold of about 1.59e-7, so the flag turns true and the on-seam branch is
    // the one tested.
    gap(1e-8);
    testing::run_guarded("seam", [] { vnt_make_ln_gradient_posttrans(); });
    ASSERT_TRUE(conint.extrapolatable);
    EXPECT_NEAR(conint.idiff_gradient(1), 0.4, 1e-15);
    EXPECT_NEAR(conint.icoupling(2), 0.3, 1e-15);
    // The gradient is the mean plus each multiplier times its vector: 0.1 + 0.5 * 0.4 = 0.3 along
    // x, and 0.2 - 2.0 * 0.3 = -0.4 along y.
    EXPECT_NEAR(glob.igradient(1), 0.1 + 0.5 * 0.4, 1e-15);
    EXPECT_NEAR(glob.igradient(2), 0.2 - 2.0 * 0.3, 1e-15);
    // Compared with the same subtraction instead of 1e-8, since -0.5 + 1e-8 is already rounded
    // when it is stored.
    EXPECT_EQ(glob.igradient(4), glob.msenergy(1) - glob.msenergy(2));
    EXPECT_EQ(glob.igradient(5), 0.0);
}

TEST_F(Ln, RotatedPairIsOrthogonalAndFollowsTheSavedOne) {
    // The product of the two vectors is 0.08 + 0.03 = 0.11, so the pair has to be rotated. It is
    // saved first to give the rotation a reference for its direction.
    vectors({0.4, 0.1, 0.0}, {0.2, 0.3, 0.1});
    vnt_ln_savegrads();
    // A copy, because the rotation overwrites idiff_gradient.
    const Vec d0(conint.idiff_gradient.flat().begin(), conint.idiff_gradient.flat().end());
    gap(1e-8);
    testing::run_guarded("rotate", [] { vnt_make_ln_gradient_posttrans(); });
    const auto d = conint.idiff_gradient.flat(), c = conint.icoupling.flat();
    EXPECT_NEAR(d[0] * c[0] + d[1] * c[1] + d[2] * c[2], 0.0, 1e-14);
    // Aligned with the saved difference, and the old vector restored.
    EXPECT_GT(d[0] * d0[0] + d[1] * d0[1] + d[2] * d0[2], 0.0);
    EXPECT_DOUBLE_EQ(conint.idiff_gradient_old(1), 0.4);
    EXPECT_DOUBLE_EQ(conint.idiff_gradient_old(2), 0.1);
}

TEST_F(Ln, FirstHessianIsTheBorderedIdentity) {
    vnt_hessian::hessian_allocate(5);
    glob.inithessian = 4;
    glob.hessian_update = 2;
    glob.max_updates = 50;
    glob.tolerance = 1e-12;
    glob.tolerance_e = 1e-15;
    // Together with the very small tolerances this keeps the routine from reporting convergence.
    glob.igradient(1) = 1.0; // far from converged
    const Vec d = {0.4, -0.1, 0.2}, c = {0.0, 0.3, 0.5};
    vectors(d, c);
    bool fd_running = false, converged = false;
    testing::run_guarded("hess", [&] { vnt_conint_make_ln_hess(fd_running, converged); });
    ASSERT_TRUE(glob.hessian_valid);
    EXPECT_FALSE(converged);
    EXPECT_FALSE(fd_running);
    // Identity in the coordinate block, d in row and column 4, c in row and column 5, zeros where
    // the multipliers meet: (2,4) and (4,2) are -0.1, (3,5) is 0.5 and (4,5) is 0. The entries are
    // compared exactly, as the vectors are to be copied in unchanged.
    for (std::int64_t i = 1; i <= 5; ++i)
        for (std::int64_t j = 1; j <= 5; ++j) {
            double want = 0.0;
            if (i <= 3 && j <= 3)
                want = i == j ? 1.0 : 0.0;
            else if (i <= 3)
                want = j == 4 ? d[i - 1] : c[i - 1];
            else if (j <= 3)
                want = i == 4 ? d[j - 1] : c[j - 1];
            EXPECT_EQ(glob.ihessian(i, j), want) << i << "," << j;
        }
}

TEST_F(Ln, CheckpointRoundTripAndRefusals) {
    const auto folder = testing::scratch_dir("lnchk");
    const auto here = std::filesystem::current_path();
    // The checkpoint is addressed by a bare file name, so the test works from a scratch folder and
    // returns to the old one at the end.
    std::filesystem::current_path(folder);
    // Every element gets a value of its own, 0.25 to 3.75 and then 4.25 to 6.75, so exchanged or
    // shifted vectors would show. Multiples of 0.25 are exact in binary, which allows comparison
    // for equality.
    double v = 0.0;
    for (auto* a : {&conint.imean_gradient, &conint.imean_gradient_old, &conint.idiff_gradient_old,
                    &conint.icoupling, &conint.icoupling_old})
        for (double& x : a->flat())
            x = (v += 0.25);
    for (auto* a : {&conint.xmean_gradient, &conint.xdiff_gradient})
        for (double& x : a->flat())
            x = (v += 0.5);
    conint.extrapolatable = true;
    // Gathers the vectors in one fixed order, so that the states before writing and after reading
    // can be compared as a whole.
    const auto keep = [] {
        std::vector<double> all;
        for (const auto* a : {&conint.imean_gradient, &conint.imean_gradient_old,
                              &conint.idiff_gradient_old, &conint.icoupling, &conint.icoupling_old})
            all.insert(all.end(), a->flat().begin(), a->flat().end());
        for (const auto* a : {&conint.xmean_gradient, &conint.xdiff_gradient})
            all.insert(all.end(), a->flat().begin(), a->flat().end());
        return all;
    };
    const std::vector<double> written = keep();
    vnt_checkpoint_conint_write();
    // 8 (6 nat + 5 n) + 8 bytes of data between the two labels.
    EXPECT_EQ(std::filesystem::file_size("vnt_conint.chk"), 3 * 8 + 20 + 20 + 8 * (6 + 15) + 8);

    vnt_ln_allocate(); // zero vectors, flags false
    bool ok = false;
    testing::run_guarded("read", [&] { vnt_checkpoint_conint_read(ok); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(keep(), written);
    EXPECT_TRUE(conint.extrapolatable);
    // The two flags were written with different values, so this would reveal them being exchanged.
    EXPECT_FALSE(conint.extrapolatable_old);

    // Another number of variables: a warning, and the run's own vectors stay.
    glob.nivar = 6;
    // icoords was allocated for five values and has to grow with nivar; the method's own vectors
    // are then allocated anew for the larger count.
    vnt_allocate::deallocate_r1(glob.icoords);
    vnt_allocate::allocate_r1(glob.icoords, 6);
    vnt_ln_allocate();
    // Set to true so that the false expected below must come from the reading.
    ok = true;
    testing::Outcome o = testing::run_guarded("size", [&] { vnt_checkpoint_conint_read(ok); });
    // A file that does not fit is no reason to stop; the caller learns of it through ok.
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(o.report, "Checkpoint reading WARNING: Error reading conint checkpoint "
                                   "file"))
        << o.report;
    EXPECT_EQ(conint.imean_gradient(1), 0.0);

    std::filesystem::remove("vnt_conint.chk");
    o = testing::run_guarded("missing", [&] { vnt_checkpoint_conint_read(ok); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(o.report, "Checkpoint reading WARNING: File vnt_conint.chk not found"));
    // The other methods keep no file of their own.
    glob.imultistate = 1;
    // The file has been removed by now, yet ok becomes true: for another method there is nothing
    // to read and hence nothing to fail.
    vnt_checkpoint_conint_read(ok);
    EXPECT_TRUE(ok);
    // The EXPECT checks do not leave the test when they fail, so the working directory is restored
    // in that case too.
    std::filesystem::current_path(here);
}

} // namespace
} // namespace zarku
