// Second-order steps: the P-RFO step against its rational-function equations solved here by
// bisection, its soft-mode and mode-following choices, the Newton-Raphson step against the
// Newton equations, the transition-mode record, and whole searches for the saddle points of
// the Mueller-Brown surface and of a double well with the transition-mode files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/modules/tests/rigid_complement.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vantor_main_driver.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_task.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Model_engine;
using testing::run_guarded;
using testing::run_job;
using vnt_global::glob;
using Vec = std::vector<double>;
namespace hs = vnt_hessian;
namespace fm = vnt_formstep_module;

// A step former of n plain variables for iopt, the way a run sets it up.
void setup(int n, int iopt, double soft_limit = 0.05, int nzero = 0) {
    // The optimiser keeps its state in globals, so everything is cleared before the values below
    // are set. A test that needs other globals, such as the mode-following choice or the atom
    // count, therefore sets them after this call.
    testing::reset_optimiser();
    vnt_global::printl = 4;
    glob.nivar = glob.nvar = n;
    glob.iopt = iopt;
    glob.soft_limit = soft_limit;
    glob.nzero = nzero;
    glob.min_step = 1e-5;
    // The step former reads its gradient from the record and leaves its step there, so these
    // arrays need n entries each before it runs.
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step})
        vnt_allocate::allocate_r1(*a, n);
    vnt_allocate::allocate_r2(glob.xcoords, 1, n);
    bool need_hessian = false;
    // Passing false in and expecting true back shows that the chosen iopt asks for a Hessian, so
    // this helper serves only the second-order algorithms.
    vnt_formstep_init(need_hessian);
    EXPECT_TRUE(need_hessian);
}

// Hessian diag(b) and gradient g into the record.
void load(const Vec& b, const Vec& g) {
    // A diagonal Hessian makes the variables themselves the eigenvectors. With b in ascending
    // order, mode i lies along variable i, and the expected step can be written down component by
    // component without a diagonalisation here.
    const int n = static_cast<int>(b.size());
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j)
            glob.ihessian(i, j) = i == j ? b[i - 1] : 0.0;
        glob.igradient(i) = g[i - 1];
    }
    // The step former goes by this flag and not by the numbers in the matrix; a step asked for
    // while it is false ends the run.
    glob.hessian_valid = true;
}

// Holds a copy of the step, so that it outlives the next setup, which resets the globals and
// allocates the record anew.
struct Formed {
    Vec step;
    testing::Outcome o;
};
Formed form() {
    Formed f;
    // A run-ending error comes back as status 1 with its report text, so the tests of refused
    // input use the same path as those of good steps.
    f.o = run_guarded("step", [] { vnt_formstep(); });
    f.step.assign(glob.step.flat().begin(), glob.step.flat().end());
    return f;
}

// The root below b_low of lambda = sum g_i^2 / (lambda - b_i) over the minimised modes.
double lambda_root(const Vec& b, const Vec& g, const std::vector<bool>& minimised) {
    // With no minimised mode this stays at 1e300 and the bracket below means nothing, so the
    // caller must have at least one true entry in minimised.
    double b_low = 1e300;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (minimised[i])
            b_low = std::min(b_low, b[i]);
    // Below b_low each term of h is negative and h falls steadily, from large positive values far
    // down to minus infinity at b_low. One root therefore lies in the bracket. The lower end of
    // -1e3 is far enough for the small gradients used here.
    double lo = -1e3, hi = b_low - 1e-15;
    const auto h = [&](double l) {
        double f = 0.0;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (minimised[i])
                f += g[i] * g[i] / (l - b[i]);
        return f - l;
    };
    // A positive h puts the root above mid, so lo moves up; otherwise hi moves down. Two hundred
    // halvings of a bracket about 1e3 wide go well past double precision, so the result does not
    // depend on a stopping test.
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (h(mid) > 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// One step to form and the output it must give. The modes are listed in ascending order of
// curvature, which makes entry 0 the transition mode; its entry in minimised is false in every
// case, because it is maximised with a lambda of its own.
struct Prfo_case {
    const char* name;
    Vec b, g;
    double soft;
    // How many soft modes may be left out. If more than this fall below the soft limit, the
    // criterion is tightened until no more than nzero remain.
    int nzero;
    std::vector<bool> minimised; // modes other than the transition mode (mode 1) that count
    std::vector<const char*> lines;
    std::vector<const char*> absent;
};

TEST(PrfoStep, SolvesTheRationalFunctionEquations) {
    // In the soft-mode cases -0.02 and 0.01 both lie under the limit of 0.05. With nzero 0 the
    // criterion drops to 0.01, and a mode exactly at the criterion is no longer soft, so both are
    // minimised. With nzero 1 it drops to 0.02, which leaves only the mode at 0.01 to be ignored.
    const std::vector<Prfo_case> cases = {
        {"every mode hard, lambda = f(lambda)",
         {-0.5, 0.3, 1.2},
         {0.1, 0.2, -0.3},
         0.05,
         0,
         {false, true, true},
         {"Lambda for maximising TS mode:  ", "Lambda converged in"},
         {"soft modes"}},
        {"lowest minimised mode below the bracket: bisection",
         {-0.5, -0.1, 0.8},
         {0.2, 0.05, 0.4},
         0.05,
         0,
         {false, true, true},
         {"Lambda converged in"},
         {}},
        {"two soft modes, nzero 0: both tightened away",
         {-0.5, -0.02, 0.01, 1.0},
         {0.1, 0.01, 0.02, 0.3},
         0.05,
         0,
         {false, true, true, true},
         {"Criterion for soft modes tightened to   1.0000E-02"},
         {"Ignoring"}},
        {"two soft modes, nzero 1: the smaller is ignored",
         {-0.5, -0.02, 0.01, 1.0},
         {0.1, 0.01, 0.02, 0.3},
         0.05,
         1,
         {false, true, false, true},
         {"Criterion for soft modes tightened to   2.0000E-02", "Mode    3 considered soft",
          "Ignoring   1 soft modes", "Mode    3 ignored, as |eigenvalue|"},
         {}},
        {"the transition mode is never soft",
         {-0.001, 0.5, 1.0},
         {0.02, 0.1, 0.1},
         0.05,
         0,
         {false, true, true},
         {},
         {"soft"}},
        {"one variable: the transition mode alone",
         {-0.3},
         {0.1},
         0.05,
         0,
         {false},
         {"Lambda for minimising other modes:   0.0000E+00"},
         {"Lambda converged"}},
        {"every other mode soft",
         {-0.3, 0.01},
         {0.1, 0.02},
         0.05,
         1,
         {false, false},
         {"Ignoring   1 soft modes"},
         {"Lambda converged"}},
    };
    for (const Prfo_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh globals, because a reference mode or a tightened criterion
        // from the case before could change the step.
        setup(static_cast<int>(c.b.size()), 10, c.soft, c.nzero);
        load(c.b, c.g);
        const Formed f = form();
        ASSERT_EQ(f.o.status, 0) << f.o.report << f.o.log;
        const double bt = c.b[0], gt = c.g[0];
        // The larger root of lp * lp - bt * lp - gt * gt = 0, which lies above both bt and zero
        // when gt is not zero. The step then has the sign of the gradient and goes uphill. For bt
        // = -0.5 and gt = 0.1, lp is about 0.0193 and the step about 0.193.
        const double lp = 0.5 * (bt + std::sqrt(bt * bt + 4.0 * gt * gt));
        EXPECT_NEAR(f.step[0], -gt / (bt - lp), 1e-12);
        // Guards lambda_root, whose bracket needs a minimised mode. The cases with one variable or
        // with all other modes soft have none, and their lambda is taken as zero.
        const bool any =
            std::find(c.minimised.begin(), c.minimised.end(), true) != c.minimised.end();
        const double lam = any ? lambda_root(c.b, c.g, c.minimised) : 0.0;
        for (std::size_t i = 1; i < c.b.size(); ++i) {
            // Since lam lies below the lowest minimised curvature, c.b[i] - lam is positive and
            // the step runs downhill even along a mode with negative curvature, such as -0.1 in
            // the second case. An ignored mode must not move.
            const double want = c.minimised[i] ? -c.g[i] / (c.b[i] - lam) : 0.0;
            // The lambda of the minimised modes comes out of an iteration with its own convergence
            // limit, so the tolerance is far wider than the 1e-12 used for the transition mode,
            // whose lambda has a closed form. It turns relative once the expected step exceeds 1.
            EXPECT_NEAR(f.step[i], want, 2e-4 * std::max(1.0, std::abs(want))) << i;
        }
        // Messages go to either the report or the log, so the two are searched as one text.
        const std::string all = f.o.report + f.o.log;
        for (const char* line : c.lines)
            EXPECT_TRUE(contains(all, line)) << line << "\n" << all;
        for (const char* line : c.absent)
            EXPECT_FALSE(contains(all, line)) << line << "\n" << all;
    }
}

TEST(PrfoStep, ZeroGradientAlongTheTransitionMode) {
    // A negative curvature: no component along the mode.
    setup(2, 10);
    // Here lp = 0.5 * (-0.5 + 0.5) = 0, so the formula gives 0 / -0.5, an ordinary zero step.
    load({-0.5, 0.8}, {0.0, 0.2});
    Formed f = form();
    ASSERT_EQ(f.o.status, 0) << f.o.report;
    EXPECT_NEAR(f.step[0], 0.0, 1e-15);
    // No negative curvature: a unit step against the eigenvector.
    setup(2, 10);
    // Here lp = 0.3 equals the curvature, and the formula would give 0 / 0. The step former has to
    // treat this case by itself.
    load({0.3, 0.8}, {0.0, 0.2});
    f = form();
    ASSERT_EQ(f.o.status, 0) << f.o.report;
    // Only the size is compared, because an eigenvector is fixed only up to its sign.
    EXPECT_NEAR(std::abs(f.step[0]), 1.0, 1e-15);
}

TEST(PrfoStep, ModeFollowingKeepsTheReferenceMode) {
    // follow 2: the reference is the first lowest mode; a later Hessian whose lowest mode is
    // another direction keeps the one that overlaps the reference.
    setup(3, 10);
    // Set after setup, which resets the globals. The first step then stores its transition mode as
    // the reference, as tsvectorset shows below.
    hs::follow = 2;
    load({-0.4, 0.2, 1.0}, {0.1, 0.1, 0.1});
    ASSERT_EQ(form().o.status, 0);
    EXPECT_TRUE(hs::tsvectorset);
    // No setup comes before this second Hessian, so the stored reference survives. The ascending
    // order is now -0.3, 0.2, 1.0: mode 1 lies along variable 2 and has no overlap with the
    // reference along variable 1, while mode 2 overlaps it fully.
    load({0.2, -0.3, 1.0}, {0.1, 0.1, 0.1}); // lowest now along variable 2
    // Gives the search a known starting mode, so that the report must name a switch from 1 to 2.
    hs::tsmode = 1;
    const Formed f = form();
    ASSERT_EQ(f.o.status, 0) << f.o.report;
    EXPECT_TRUE(contains(f.o.report, "Switching TS mode from mode   1 to mode   2")) << f.o.report;
    EXPECT_EQ(hs::tsmode, 2);
    // Variable 1 (curvature 0.2, now the transition mode) is maximised: uphill.
    EXPECT_GT(f.step[0] * 0.1, 0.0);
    // The products with the gradient 0.1 give the direction: positive is uphill, negative
    // downhill. Variable 2 goes downhill although its curvature of -0.3 is the lowest, because the
    // mode to maximise is picked by overlap and not by order.
    EXPECT_LT(f.step[1] * 0.1, 0.0); // variable 2 is minimised

    // Settings for which no step may be formed; each must end the run with its own message.
    struct Refusal {
        int follow;
        bool has_hessian;
        const char* message;
    };
    for (const Refusal& r : {Refusal{1, true, "Hessian mode following 1 not implemented"},
                             Refusal{5, true, "Hessian mode following wrong"},
                             Refusal{0, false, "No Hessian present in P-RFO"}}) {
        setup(2, 10);
        load({-0.4, 0.2}, {0.1, 0.1});
        hs::follow = r.follow;
        // The matrix has been filled by load, so the last case is refused because of the flag
        // alone.
        glob.hessian_valid = r.has_hessian;
        const Formed g = form();
        EXPECT_EQ(g.o.status, 1) << r.message;
        EXPECT_TRUE(contains(g.o.report, r.message)) << g.o.report;
    }
}

TEST(SecondOrderStep, CartesianRigidMotionsAreProjectedBeforeTheStep) {
    // A triatomic in Cartesians, bent (six rigid motions R) or straight (five): its internal
    // modes span the complement Q of R. Away from a stationary point the Cartesian Hessian also
    // curves along the rotations, here more steeply downhill than the internal transition mode,
    // and couples them to the internal modes. The P-RFO and Newton-Raphson steps must be those
    // of the internal variables alone.
    struct Molecule {
        const char* name;
        Vec xyz;  // bohr
        Vec b, g; // curvatures and gradient along Q
    };
    struct Road {
        const char* name;
        int iopt;
    };
    struct Rigid_case {
        const char* name;
        bool mass_weighted;
        // Six entries serve both molecules; the straight one has five rigid motions and leaves the
        // last entry unread.
        Vec rigid_curvature; // along R, added to the Hessian with a coupling to Q
    };
    for (const Molecule& mol : {Molecule{"bent",
                                         {0.0, 0.0, 0.0, 0.0, 0.1, 2.4, 0.0, 1.9, 1.1},
                                         {-0.3, 0.5, 1.2},
                                         {0.05, -0.02, 0.03}},
                                Molecule{"straight",
                                         {0.0, 0.0, 0.0, 0.0, 0.0, 2.4, 0.0, 0.0, -2.2},
                                         {-0.3, 0.5, 0.8, 1.2},
                                         {0.05, -0.02, 0.01, 0.03}}})
        for (const Road& road : {Road{"P-RFO", 10}, Road{"Newton-Raphson", 20}})
            for (const Rigid_case& c :
                 {Rigid_case{"internal curvature only", false, {0, 0, 0, 0, 0, 0}},
                  Rigid_case{"rotations curving downhill", false, {0, 0, 0, -0.9, -0.6, 0.2}},
                  Rigid_case{"mass-weighted, rigid curvatures",
                             true,
                             {0.1, -0.2, 0.0, -0.8, 0.3, -0.5}}}) {
                SCOPED_TRACE(std::string(mol.name) + ", " + road.name + ", " + c.name);
                const std::size_t nq = mol.b.size();
                const Vec mass = {14.0, 16.0, 1.0};
                std::vector<double> w(3, 1.0);
                // Without mass weighting the loop body never runs and the weights stay 1. With it
                // the rigid motions are built in coordinates scaled by the square root of the
                // mass, the same space in which the step is then formed.
                for (int a = 0; a < 3 && c.mass_weighted; ++a)
                    w[static_cast<std::size_t>(a)] = std::sqrt(mass[static_cast<std::size_t>(a)]);
                const auto rigid = rigid_motions(mol.xyz, w);
                // Nine Cartesians less three internal modes leave six rigid motions for the bent
                // molecule; less four they leave five for the straight one, where turning about
                // the axis moves no atom.
                ASSERT_EQ(rigid.size(), 9u - nq);
                // Q: the complement of R.
                std::vector<Vec> all = rigid;
                testing::complete_basis(all, 9);
                ASSERT_EQ(all.size(), 9u);
                // Relies on complete_basis keeping the vectors it was given in front and appending
                // the new ones, so that everything after the rigid motions spans the internal
                // space.
                const std::vector<Vec> q(all.begin() + static_cast<std::ptrdiff_t>(rigid.size()),
                                         all.end());

                // The projected rigid motions end up with curvatures near zero, under the limit of
                // 0.005, while the smallest internal curvature is 0.3 in size. With nzero equal to
                // the number of rigid motions, exactly those can be left out.
                setup(9, road.iopt, 0.005, static_cast<int>(rigid.size()));
                glob.nat = 3;
                glob.nicore = 9;
                glob.mass_weight = c.mass_weighted;
                // The array made in setup has one row for plain variables. Atoms need three
                // coordinates each, one atom per column, so it is freed and allocated again in
                // that shape.
                vnt_allocate::deallocate_r2(glob.xcoords);
                vnt_allocate::allocate_r2(glob.xcoords, 3, 3);
                vnt_allocate::allocate_i1(glob.spec, 3);
                vnt_allocate::allocate_r1(glob.mass, 3);
                for (int a = 1; a <= 3; ++a) {
                    glob.spec(a) = 0;
                    glob.mass(a) = mass[static_cast<std::size_t>(a - 1)];
                    for (int k = 1; k <= 3; ++k)
                        glob.xcoords(k, a) = mol.xyz[static_cast<std::size_t>(3 * (a - 1) + k - 1)];
                }
                // Builds the Cartesian gradient and Hessian from the internal ones: the gradient
                // is Q g, and the Hessian is Q b Q^T plus a rigid block and a coupling. The later
                // terms are what the projection has to remove again.
                for (std::size_t i = 0; i < 9; ++i) {
                    double gi = 0.0;
                    for (std::size_t m = 0; m < nq; ++m)
                        gi += q[m][i] * mol.g[m];
                    // The gradient of a rigid motion is the noise of the differences.
                    for (std::size_t r = 0; r < rigid.size(); ++r)
                        gi += 1e-3 * c.rigid_curvature[r] * rigid[r][i];
                    glob.igradient(static_cast<int>(i) + 1) = gi;
                    for (std::size_t j = 0; j < 9; ++j) {
                        double h = 0.0;
                        for (std::size_t m = 0; m < nq; ++m)
                            h += q[m][i] * mol.b[m] * q[m][j];
                        for (std::size_t r = 0; r < rigid.size(); ++r) {
                            h += rigid[r][i] * c.rigid_curvature[r] * rigid[r][j];
                            // Each rigid motion is tied to one internal mode, with r % nq wrapping
                            // round: for three internal modes the partners are 0, 1, 2, 0, 1, 2.
                            // Both orders of the product are added, which keeps the Hessian
                            // symmetric.
                            const double coupling = 0.1 * c.rigid_curvature[r];
                            h += coupling *
                                 (rigid[r][i] * q[r % nq][j] + q[r % nq][i] * rigid[r][j]);
                        }
                        glob.ihessian(static_cast<int>(i) + 1, static_cast<int>(j) + 1) = h;
                    }
                }
                glob.hessian_valid = true;
                // The copied step is needed because the setup for the internal variables below
                // wipes the record.
                const Formed cartesian = form();
                ASSERT_EQ(cartesian.o.status, 0) << cartesian.o.report << cartesian.o.log;
                // Without the projection a rigid curvature such as -0.9 would not count as soft,
                // and the number in this line would fall short. It is looked for only on the P-RFO
                // road, as Newton-Raphson words its soft-mode output differently.
                if (road.iopt == 10)
                    EXPECT_TRUE(
                        contains(cartesian.o.report,
                                 "Ignoring   " + std::to_string(rigid.size()) + " soft modes"))
                        << cartesian.o.report;

                // The same step over the internal variables, no rigid motions among them.
                setup(static_cast<int>(nq), road.iopt, 0.005, 0);
                load(mol.b, mol.g);
                const Formed internal = form();
                ASSERT_EQ(internal.o.status, 0) << internal.o.report;
                for (std::size_t i = 0; i < 9; ++i) {
                    // The internal step is carried back to Cartesians as Q s. This vector has no
                    // part along the rigid motions, so agreement in all nine components also shows
                    // that the molecule is neither shifted nor turned.
                    double want = 0.0;
                    for (std::size_t m = 0; m < nq; ++m)
                        want += q[m][i] * internal.step[m];
                    EXPECT_NEAR(cartesian.step[i], want, 1e-10) << i;
                }
            }
}

TEST(NewtonRaphson, SolvesTheNewtonEquationsOverTheHardModes) {
    // nzero 0: every mode, H s = -g.
    setup(2, 20, 0.05, 0);
    // The off-diagonal elements keep the eigenvectors off the axes, so the way into the modes and
    // back is tested too. The matrix is indefinite, and the equations hold with the step near
    // (0.0333, -0.3667).
    glob.ihessian(1, 1) = 2.0, glob.ihessian(1, 2) = glob.ihessian(2, 1) = 1.0;
    glob.ihessian(2, 2) = -1.0;
    glob.igradient(1) = 0.3, glob.igradient(2) = -0.4;
    glob.hessian_valid = true;
    Formed f = form();
    ASSERT_EQ(f.o.status, 0) << f.o.report;
    EXPECT_NEAR(2.0 * f.step[0] + f.step[1], -0.3, 1e-13);
    EXPECT_NEAR(f.step[0] - f.step[1], 0.4, 1e-13);
    // nzero 2: the two smallest |lambda| and every mode of the second one's size are left out.
    setup(4, 20, 0.05, 2);
    // Ordered by size the curvatures are 0.1, 0.2, 0.2, 3.0, so the second smallest sets the
    // criterion at 0.2. The modes at -0.2 and 0.2 both reach it, which drops three modes although
    // nzero is 2. What remains is -0.6 / 3.0 = -0.2.
    load({0.1, -0.2, 0.2, 3.0}, {0.1, 0.1, 0.1, 0.6});
    f = form();
    ASSERT_EQ(f.o.status, 0) << f.o.report;
    EXPECT_TRUE(contains(f.o.report, "Criterion for soft modes in NR:  2.000E-01")) << f.o.report;
    EXPECT_NEAR(f.step[0], 0.0, 1e-15);
    EXPECT_NEAR(f.step[1], 0.0, 1e-15);
    EXPECT_NEAR(f.step[2], 0.0, 1e-15);
    EXPECT_NEAR(f.step[3], -0.2, 1e-14);
    // Without a Hessian.
    setup(2, 20);
    // Nothing is loaded after the setup, so the Hessian is still marked as not valid.
    f = form();
    EXPECT_EQ(f.o.status, 1);
    EXPECT_TRUE(contains(f.o.report, "No Hessian present in Newton-Raphson"));
}

TEST(TransitionMode, ModeInVariablesBecomesAStepOfFiveHundredths) {
    setup(3, 10);
    vnt_global::printf = 1; // nothing written, the record still cleared per triple
    const Vec x = {1.0, 2.0, 3.0};
    const double e = -1.5;
    bool ok = false;
    Vec out(3);
    // A zero mode is ignored.
    vnt_formstep_set_tsmode(3, 0, x);
    // A vector of zero length cannot be scaled to a set length, so it must leave neither a stored
    // mode nor the tsm_ok flag behind.
    vnt_formstep_set_tsmode(3, 11, Vec{0.0, 0.0, 0.0});
    vnt_formstep_get_ra("TSMODE_R", 3, out, ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fm::tsm_ok);
    // A geometry of another size is dropped and a mode then stores nothing.
    vnt_formstep_set_tsmode(2, 0, Vec{1.0, 2.0});
    // The only geometry offered had two values, so there is none that a mode of three variables
    // could belong to.
    vnt_formstep_set_tsmode(3, 11, Vec{3.0, 0.0, 4.0});
    vnt_formstep_get_ra("TSMODE_R", 3, out, ok);
    EXPECT_FALSE(ok);
    // The full triple.
    vnt_formstep_set_tsmode(1, -1, Vec{e});
    // The energy came first; the geometry and then the mode complete the triple. The mode comes
    // last because it is stored only when a fitting geometry is held.
    vnt_formstep_set_tsmode(3, 0, x);
    vnt_formstep_set_tsmode(3, 11, Vec{3.0, 0.0, 4.0});
    vnt_formstep_get_ra("TSMODE_R", 3, out, ok);
    ASSERT_TRUE(ok);
    // The mode (3, 0, 4) has length 5 and is scaled by 0.05 / 5 = 0.01.
    EXPECT_NEAR(out[0], 0.03, 1e-15);
    EXPECT_NEAR(out[1], 0.0, 1e-15);
    EXPECT_NEAR(out[2], 0.04, 1e-15);
    // A complete triple clears its three flags so that the next one starts afresh, while the mode
    // stays readable in the store.
    EXPECT_FALSE(fm::tsc_ok || fm::tsm_ok || fm::tenergy);
    // Mode 1: a geometry in the variables (plain variables: the same values).
    vnt_formstep_set_tsmode(3, 0, x);
    vnt_formstep_set_tsmode(3, 1, Vec{4.0, 5.0, 6.0});
    vnt_formstep_get_ra("TSCOORDS", 3, out, ok);
    ASSERT_TRUE(ok);
    // The values passed with mode 1 must come back, not the 1, 2, 3 given just before with mode 0.
    EXPECT_EQ(out, (Vec{4.0, 5.0, 6.0}));
}

// Hessian of the Mueller-Brown surface by central differences of its gradient.
void muller_brown_curvatures(const Vec& x, double& low, double& high) {
    // Small enough for the central difference, whose error goes with h squared, to tell the signs
    // of the curvatures, which is all that the caller checks.
    const double h = 1e-5;
    double m[2][2];
    for (int j = 0; j < 2; ++j) {
        Vec p = x, q = x, gp(2), gq(2);
        p[j] += h;
        q[j] -= h;
        testing::muller_brown(p, gp);
        testing::muller_brown(q, gq);
        for (int i = 0; i < 2; ++i)
            m[i][j] = (gp[i] - gq[i]) / (2.0 * h);
    }
    // The two difference estimates of the mixed derivative need not agree to the last digit; their
    // mean makes the matrix exactly symmetric.
    const double a = m[0][0], b = 0.5 * (m[0][1] + m[1][0]), d = m[1][1];
    // Eigenvalues of a symmetric 2 by 2 matrix are mean - r and mean + r. For a = 2, b = 1, d = -1
    // the mean is 0.5 and r = sqrt(2.25 + 1), about 1.803, giving -1.303 and 2.303.
    const double mean = 0.5 * (a + d), r = std::sqrt(0.25 * (a - d) * (a - d) + b * b);
    low = mean - r;
    high = mean + r;
}

TEST(SaddleSearch, PrfoAndNewtonRaphsonReachEachMullerBrownSaddle) {
    struct Saddle {
        Vec start;
        double x, y, energy;
    };
    // The starts lie close to the saddles because a plain Newton-Raphson step heads for a nearby
    // stationary point of whatever kind and does not look for a saddle.
    const std::vector<Saddle> saddles = {{{-0.80, 0.60}, -0.822, 0.624, -40.66},
                                         {{0.23, 0.28}, 0.212, 0.293, -72.25}};
    for (int iopt : {10, 20})
        for (const Saddle& s : saddles) {
            const std::string where = "iopt " + std::to_string(iopt) + " from " +
                                      std::to_string(s.start[0]) + "," + std::to_string(s.start[1]);
            Model_engine engine(s.start, testing::muller_brown);
            engine.options = [&](Vnt_params&) {
                glob.iopt = iopt;
                glob.tolerance = 1e-4;
                glob.max_step = 0.05;
                glob.max_cycles = 200;
                vnt_global::printl = 0;
                vnt_global::printf = 0;
            };
            const auto job = run_job("saddle", engine);
            ASSERT_EQ(job.outcome.status, 0) << where << job.outcome.report;
            // Convergence has its own flag. The point is then judged by position, energy and
            // curvature, so a search that settled in a minimum would fail.
            EXPECT_TRUE(vnt_task_module::tconverged) << where;
            const Vec& x = engine.last_evaluated;
            EXPECT_NEAR(x[0], s.x, 1e-3) << where;
            EXPECT_NEAR(x[1], s.y, 1e-3) << where;
            Vec g(2);
            EXPECT_NEAR(testing::muller_brown(x, g), s.energy, 0.01) << where;
            double low = 0.0, high = 0.0;
            muller_brown_curvatures(x, low, high);
            // One curvature below zero and one above make the point a first-order saddle in two
            // dimensions.
            EXPECT_LT(low, 0.0) << where;
            EXPECT_GT(high, 0.0) << where;
        }
}

// Without Hessian updates the Hessian builder tests convergence before every rebuild; the run
// says it has converged all the same.
TEST(SaddleSearch, ConvergedRunSaysSoWithAndWithoutHessianUpdates) {
    for (int iopt : {10, 20})
        for (int updates : {0, 50}) {
            const std::string where =
                "iopt " + std::to_string(iopt) + " max_updates " + std::to_string(updates);
            Model_engine engine({0.23, 0.28}, testing::muller_brown);
            engine.options = [&](Vnt_params&) {
                glob.iopt = iopt;
                glob.max_updates = updates;
                glob.tolerance = 1e-4;
                glob.max_step = 0.05;
                glob.max_cycles = 200;
                // The line looked for below is read from the report, so printing stays on here,
                // unlike in the search above.
                vnt_global::printl = 1;
                vnt_global::printf = 0;
            };
            const auto job = run_job("saddle_updates", engine);
            ASSERT_EQ(job.outcome.status, 0) << where << job.outcome.report;
            ASSERT_TRUE(vnt_task_module::tconverged) << where;
            const std::string& r = job.outcome.report;
            const auto at = r.find(" GEOMETRY OPTIMIZED AFTER");
            ASSERT_NE(at, std::string::npos) << where << "\n" << r;
            // A second search from one character past the first hit shows that the line is printed
            // once, even though convergence may be tested in more than one place.
            EXPECT_EQ(r.find(" GEOMETRY OPTIMIZED AFTER", at + 1), std::string::npos) << where;
            // The 37 characters are 25 for the leading text, 5 for the step count in i5 and 7 for
            // the closing word.
            EXPECT_EQ(r.substr(at, 37),
                      kestro::ffmt::format("(a,i5,a)", {" GEOMETRY OPTIMIZED AFTER",
                                                        vnt_stat::stat.steps, " CYCLES"}))
                << where;
        }
}

TEST(SaddleSearch, ConvergedStartSpendsOneEnergy) {
    Model_engine engine({1.0, -2.0}, testing::quadratic({2.0, 3.0}, {1.0, -2.0}));
    engine.options = [](Vnt_params&) { glob.iopt = 20; };
    const auto job = run_job("converged", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(vnt_task_module::tconverged);
    // Convergence has to be found from the first gradient. A displaced point for the Hessian, or a
    // step, would raise this count.
    EXPECT_EQ(engine.evaluations, 1);
}

TEST(DeltaTestRun, NineEstimatesOfTheCurvatureAndNoSteps) {
    const double a = 0.8;
    // The second derivative along x[0] is 2a = 1.6 everywhere and the gradient is linear, so a
    // difference of gradients has no truncation error at any step size. This is why one tight
    // tolerance fits all nine rows below.
    Model_engine engine({0.4, 0.1}, [a](std::span<const double> x, std::span<double> g) {
        g[0] = 2.0 * a * x[0];
        g[1] = 2.0 * x[1];
        return a * x[0] * x[0] + x[1] * x[1];
    });
    engine.options = [](Vnt_params&) { glob.iopt = 9; };
    const auto job = run_job("delta run", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_EQ(engine.evaluations, 19); // the midpoint and both sides of nine step sizes
    // The last point is the minus side of the last step size, 0.05. The run ends there without
    // going back to the start, and the second variable is never displaced.
    EXPECT_NEAR(engine.last_evaluated[0], 0.4 - 0.05, 1e-15);
    EXPECT_EQ(engine.last_evaluated[1], 0.1);
    const std::string& r = job.outcome.report;
    EXPECT_TRUE(contains(r, "Optimisation algorithm: no optimization. Test different deltas"));
    EXPECT_FALSE(contains(r, "GEOMETRY INFORMATION"));
    const auto table = r.find("Delta    First diagonal element of the Hessian\n");
    ASSERT_NE(table, std::string::npos) << r;
    std::istringstream lines(r.substr(table));
    std::string line;
    // Takes the heading, with which the cut-out text begins, so that the loop sees only the rows.
    std::getline(lines, line);
    for (int k = 0; k < 9; ++k) {
        ASSERT_TRUE(std::getline(lines, line));
        // The first ten characters are cut off with the step size, so that stod reads the
        // curvature estimate.
        EXPECT_NEAR(std::stod(line.substr(10)), 2.0 * a, 1e-9) << line;
    }
}

// The model engine handing its transition-state frames to the QM engine's file writer, and
// keeping them.
class Writing_engine : public Model_engine {
public:
    using Model_engine::Model_engine;
    std::vector<std::pair<int, Vec>> frames;
    void put_coords(std::int32_t nvar, std::int32_t mode, double energy,
                    std::span<const double> coords, std::int32_t rank) override {
        // The span belongs to the caller, so the values are copied, and only the first nvar of
        // them.
        frames.emplace_back(mode, Vec(coords.begin(), coords.begin() + nvar));
        Zarku_vnt_engine().put_coords(nvar, mode, energy, coords, rank);
    }
};

TEST(SaddleSearch, TransitionModeFilesHoldTheRecordedGeometryAndMode) {
    // One atom on (x^2 - 1)^2 + y^2 + z^2: the saddle at the origin, its mode along x.
    const auto well = [](std::span<const double> x, std::span<double> g) {
        // Along x the curvature is 12 * x * x - 4, or -4 at the origin, while y and z have
        // curvature 2. The origin is thus a saddle with a single downhill direction, lying between
        // the minima at x = -1 and x = 1.
        const double w = x[0] * x[0] - 1.0;
        g[0] = 4.0 * x[0] * w;
        g[1] = 2.0 * x[1];
        g[2] = 2.0 * x[2];
        return w * w + x[1] * x[1] + x[2] * x[2];
    };
    Writing_engine engine({0.1, 0.05, -0.02}, well, true);
    engine.options = [](Vnt_params&) {
        glob.iopt = 10;
        glob.tolerance = 1e-6;
        // The files read back below are written only at a high enough setting; with the value 1
        // used in the TransitionMode test nothing is written.
        vnt_global::printf = 3;
    };
    const auto job = run_job("tsmode", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(vnt_task_module::tconverged);
    const std::vector<Vec> path = testing::xyz_rows(job.folder / "path_tsmode.xyz", 0);
    ASSERT_GE(path.size(), 2u);
    ASSERT_EQ(engine.frames.size(), 2 * path.size()); // geometry and displaced point per step
    const double ang = vnt_constants::constant("ANG_AU");
    for (std::size_t k = 0; k < path.size(); ++k) {
        const auto& [geometry_mode, geometry] = engine.frames[2 * k];
        const auto& [displaced_mode, displaced] = engine.frames[2 * k + 1];
        EXPECT_EQ(geometry_mode, 3);
        EXPECT_EQ(displaced_mode, 2);
        double length = 0.0;
        for (int i = 0; i < 3; ++i) {
            // The displaced point is the geometry plus the scaled mode, so the difference gives
            // the mode back, with the length of 0.05 checked after the loop.
            const double mode = displaced[i] - geometry[i];
            length += mode * mode;
            EXPECT_NEAR(path[k][i], mode * ang, 2e-6) << k << " " << i; // F12.6 in angstrom
        }
        EXPECT_NEAR(std::sqrt(length), 0.05, 1e-12) << k;
    }
    // The last frames: the saddle, and the mode along x.
    const Vec& geometry = engine.frames[engine.frames.size() - 2].second;
    // Frames come in pairs, so the last two entries are the geometry of the final step and its
    // displaced point.
    const Vec& displaced = engine.frames.back().second;
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(geometry[i], 0.0, 1e-5) << i;
    // The mode may point either way along x, so only its size counts.
    EXPECT_NEAR(std::abs(displaced[0] - geometry[0]), 0.05, 1e-6);
    const std::vector<Vec> ts = testing::xyz_rows(job.folder / "tsmode.xyz", 2);
    const std::vector<Vec> coords = testing::xyz_rows(job.folder / "coords.xyz", 2);
    // These two files hold just the final frame, one row for the one atom, whereas the path file
    // has a row for each step.
    ASSERT_EQ(ts.size(), 1u);
    ASSERT_EQ(coords.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ts[0][i], displaced[i], 5e-8);
        EXPECT_NEAR(coords[0][i], geometry[i], 5e-8);
    }
}

} // namespace
} // namespace zarku
