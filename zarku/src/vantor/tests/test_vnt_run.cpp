// Whole optimisation jobs through the entry on model surfaces: every first-order optimiser
// under every step control, the run's limits and failures, the interface checks of the entry
// and what a run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_run.h"
#include "zarku/src/vantor/vnt_task.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Model_engine;
using testing::run_job;
using vnt_global::glob;
using vnt_stat::stat;
using Vec = std::vector<double>;

// The search resumes one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Takes the largest absolute component from a fresh call of the surface, so a converged point is
// judged independently of the gradient the optimiser worked with. The energy returned by the
// surface is not used.
double largest_gradient(const testing::Surface& surface, const Vec& x) {
    Vec g(x.size());
    surface(x, g);
    double m = 0.0;
    for (double v : g)
        m = std::max(m, std::abs(v));
    return m;
}

struct Minimum {
    Vec start;
    double x, y, energy;
};

// The three minima, each from a start in its own basin.
const std::vector<Minimum> muller_brown_minima = {
    {{-0.75, 1.3}, -0.558, 1.442, -146.70},
    {{0.45, 0.15}, 0.623, 0.028, -108.17},
    {{-0.15, 0.55}, -0.050, 0.467, -80.77},
};

struct Method {
    int iopt;
    int iline;
};

// Steepest descent takes -g scaled, the second conjugate-gradient variant scales in the step
// former and again under plain scaling: each stays below 2 over the largest curvature (about
// 4100 at the deepest minimum).
double step_scale(const Method& m) {
    // Under plain scaling the factor is applied twice: 0.014 * 0.014 = 1.96e-4, close to the 2e-4
    // used for iopt 0 and 1 and below the bound 2 / 4100 = 4.9e-4. Using 2e-4 here would shrink
    // the steps to 4e-8 of the gradient.
    if (m.iopt == 2)
        return 0.014;
    if (m.iopt == 0 || m.iopt == 1)
        return 2e-4;
    return 1.0;
}

class MullerBrown : public ::testing::TestWithParam<Method> {};

// Runs once for each of the 20 pairs listed below, five optimisers times four step controls, and
// starts from three points in each run. A failing ASSERT leaves the body at once, so the remaining
// starts are then skipped.
TEST_P(MullerBrown, ReachesEachMinimum) {
    const Method m = GetParam();
    const double tolerance = 0.005;
    for (const Minimum& min : muller_brown_minima) {
        Model_engine engine(min.start, testing::muller_brown);
        engine.options = [&](Vnt_params&) {
            glob.iopt = m.iopt;
            glob.iline = m.iline;
            glob.tolerance = tolerance;
            // A short maximum step helps to keep the path in the basin it starts from. A long one
            // could cross a ridge and converge to another minimum, which the coordinate checks
            // would report as a failure.
            glob.max_step = 0.02;
            glob.step_scale = step_scale(m);
            glob.timestep = 0.015;
            glob.max_cycles = 10000;
            vnt_global::printl = 0;
            vnt_global::printf = 0;
        };
        const auto job = run_job("mb", engine);
        const std::string where = "iopt " + std::to_string(m.iopt) + " iline " +
                                  std::to_string(m.iline) + " from " +
                                  std::to_string(min.start[0]) + "," + std::to_string(min.start[1]);
        ASSERT_EQ(job.outcome.status, 0) << where << job.outcome.report;
        // Status 0 alone does not show success, since a run that stops at its cycle limit returns
        // it too; convergence has to be asked for separately.
        EXPECT_TRUE(vnt_task_module::tconverged) << where << " after " << stat.steps;
        const Vec& x = engine.last_evaluated;
        EXPECT_NEAR(x[0], min.x, 1e-3) << where;
        EXPECT_NEAR(x[1], min.y, 1e-3) << where;
        Vec g(2);
        // The reference energies are given to two decimals and the coordinates to three, which
        // sets how tight these checks can be.
        EXPECT_NEAR(testing::muller_brown(x, g), min.energy, 0.01) << where;
        EXPECT_LT(largest_gradient(testing::muller_brown, x), tolerance) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOptimiserAndStepControl, MullerBrown,
                         ::testing::Values(Method{0, 0}, Method{0, 1}, Method{0, 2}, Method{1, 0},
                                           Method{1, 1}, Method{1, 2}, Method{2, 0}, Method{2, 1},
                                           Method{2, 2}, Method{3, 0}, Method{3, 1}, Method{3, 2},
                                           Method{3, 3}, Method{30, 0}, Method{30, 1},
                                           Method{30, 2}, Method{0, 3}, Method{1, 3}, Method{2, 3},
                                           Method{30, 3}),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them to be distinct. Method{30, 2} becomes iopt30_iline2.
                             return "iopt" + std::to_string(info.param.iopt) + "_iline" +
                                    std::to_string(info.param.iline);
                         });

TEST(Optimisation, RosenbrockByLbfgsWithTheEnergyTrustRadius) {
    Model_engine engine({-1.2, 1.0}, testing::rosenbrock);
    engine.options = [](Vnt_params&) {
        glob.iopt = 3;
        glob.iline = 1;
        // The floor of the valley is nearly flat, so the energy hardly changes well before (1, 1)
        // is reached. Both tolerances are therefore tight; looser ones could let the run end short
        // of the 1e-5 asked of the coordinates below.
        glob.tolerance = 1e-7;
        glob.tolerance_e = 1e-14;
        glob.max_cycles = 2000;
        vnt_global::printl = 0;
    };
    const auto job = run_job("rosenbrock", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(vnt_task_module::tconverged);
    EXPECT_NEAR(engine.last_evaluated[0], 1.0, 1e-5);
    EXPECT_NEAR(engine.last_evaluated[1], 1.0, 1e-5);
}

TEST(Optimisation, LennardJonesTetrahedronWithAFrozenAtom) {
    // Four atoms near a tetrahedron; atom 1 frozen. The minimum has six pairs at 2^(1/6) and
    // the energy -6 in reduced units, wherever atom 1 is held.
    const Vec start = {0.0, 0.0, 0.0, 1.2, 0.1, 0.0, 0.5, 1.0, 0.1, 0.6, 0.4, 0.9};
    Model_engine engine(start, testing::lennard_jones, true);
    engine.options = [](Vnt_params& p) {
        // The entry of an atom in spec set to -1 freezes that atom; index 0 belongs to atom 1.
        p.spec[0] = -1;
        glob.iopt = 3;
        glob.tolerance = 1e-6;
        glob.max_step = 0.1;
        vnt_global::printl = 2;
        vnt_global::printf = 4;
    };
    const auto job = run_job("lj4", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(vnt_task_module::tconverged);
    const Vec& x = engine.last_evaluated;
    Vec g(12);
    // Each of the six pairs contributes -1 at its best distance, and a regular tetrahedron gives
    // all of them that distance at once.
    EXPECT_NEAR(testing::lennard_jones(x, g), -6.0, 1e-9);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            // Coordinates are stored as x, y, z per atom, so atom i begins at 3 * i. With j
            // starting at i + 1 each of the six pairs is visited once and no atom is paired with
            // itself.
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k)
                r2 += std::pow(x[3 * i + k] - x[3 * j + k], 2);
            EXPECT_NEAR(std::sqrt(r2), std::pow(2.0, 1.0 / 6.0), 1e-5) << i << j;
        }
    // Compared exactly and not within a tolerance: the frozen coordinates must come through
    // unchanged, not recomputed to nearly the same values.
    for (const Vec& geometry : engine.geometries)
        EXPECT_EQ(Vec(geometry.begin(), geometry.begin() + 3), (Vec{0.0, 0.0, 0.0}));
    // Every geometry evaluated but the converged one goes back to the engine; every one is
    // kept for its files.
    EXPECT_EQ(static_cast<int>(engine.geometries.size()), engine.evaluations - 1);
    EXPECT_EQ(engine.stored, engine.evaluations);
    const std::string& r = job.outcome.report;
    EXPECT_TRUE(contains(r, "**                              VANTOR")) << r;
    EXPECT_EQ(count(r, "GEOMETRY FOR OPTIMIZATION STEP"), stat.steps);
    EXPECT_EQ(count(r, " ANALYTICAL GRADIENT: "), engine.evaluations); // file level 4
    EXPECT_TRUE(contains(r, "  Ar  ")) << r;
    EXPECT_TRUE(contains(r, " GEOMETRY OPTIMIZED AFTER")) << r;
    EXPECT_TRUE(contains(r, "================ OPTIMIZED GEOMETRY INFORMATION ==============\n"));
    EXPECT_TRUE(contains(r, " MINIMIZED ENERGY =     -6.000000000\n")) << r;
    EXPECT_TRUE(contains(r, " @ Finish Optimization Job\n"));
    // Atom input without a path search opens no path file.
    EXPECT_TRUE(std::filesystem::is_empty(job.folder));
}

TEST(Optimisation, BannerAndFileLevels) {
    struct Case {
        int printl, printf;
        bool banner, gradient_table;
    };
    // The two cases lie on either side of two thresholds: the banner appears at printl 2 but not
    // at 1, the gradient table at printf 4 but not at 3. The run report is expected in both.
    for (const Case c : {Case{1, 3, false, false}, Case{2, 4, true, true}}) {
        Model_engine engine({0.3, 0.2}, testing::double_well);
        engine.options = [&](Vnt_params&) {
            vnt_global::printl = c.printl;
            vnt_global::printf = c.printf;
        };
        const auto job = run_job("levels", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        EXPECT_EQ(contains(job.outcome.report, "Geometry Optimisation"), c.banner);
        EXPECT_EQ(contains(job.outcome.report, "ANALYTICAL GRADIENT"), c.gradient_table);
        EXPECT_TRUE(contains(job.outcome.report, "VANTOR Report:"));
        // Plain variables: the path scene file is opened (and left empty).
        EXPECT_TRUE(std::filesystem::exists(job.folder / "path.inc"));
        // The surface has minima at x = 1 and x = -1. Either will do, as the test is about the
        // output.
        EXPECT_NEAR(std::abs(engine.last_evaluated[0]), 1.0, 1e-3);
    }
}

TEST(RunLimits, TheEngineCycleLimitEndsTheRunWithTheSummary) {
    Model_engine engine({-1.2, 1.0}, testing::rosenbrock);
    // This is the limit held by the engine; glob.max_cycles has a test of its own below. With the
    // small step factor five cycles are too few to converge.
    engine.limit = 5;
    engine.options = [](Vnt_params&) {
        glob.iopt = 0;
        glob.iline = 0;
        glob.step_scale = 1e-4;
    };
    const auto job = run_job("cycle limit", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_EQ(stat.steps, 5);
    EXPECT_EQ(engine.evaluations, 5);
    EXPECT_EQ(engine.geometries.size(), 0u); // plain variables: no atoms to hand back
    EXPECT_FALSE(vnt_task_module::tconverged);
    const std::string& r = job.outcome.report;
    EXPECT_EQ(count(r, "GEOMETRY FOR OPTIMIZATION STEP"), 5);
    // The three lines are looked up as one text, so they must follow each other directly. Their
    // position then starts the two later searches, which makes sure that the energy and the
    // closing line come after the warning and not merely somewhere in the output.
    const auto warning =
        r.find("\n WARNING: REACHED MAX OPT CYCLES. THE GEOMETRY IS NOT OPTIMIZED.\n"
               "          PRINTING THE GEOMETRY FROM LAST STEP.\n"
               "============= GEOMETRY INFORMATION (NOT OPTIMIZED) ===========\n");
    ASSERT_NE(warning, std::string::npos) << r;
    EXPECT_NE(r.find(" MINIMIZED ENERGY = ", warning), std::string::npos);
    EXPECT_NE(r.find(" @ Finish Optimization Job", warning), std::string::npos);
}

TEST(RunLimits, ASecondJobStartsUnconverged) {
    Model_engine engine({0.3, -0.2}, testing::quadratic({1.0, 2.0}, {0.0, 0.0}));
    engine.options = [](Vnt_params&) {
        glob.iopt = 3;
        vnt_global::printl = 0;
    };
    ASSERT_EQ(run_job("converges", engine).outcome.status, 0);
    ASSERT_TRUE(vnt_task_module::tconverged);
    // The same process, no reset in between: a job whose cycle limit allows no cycle.
    engine.limit = 0;
    // The engine is shared by both jobs and its counter runs on, so the check is that the count
    // does not move.
    const int evaluations = engine.evaluations;
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(testing::scratch_dir("no cycles"));
    int ierr = 0;
    // Calls the entry directly, in a folder of its own, because the test depends on the globals
    // the first job left behind.
    const auto o = testing::run_guarded("no cycles", [&] { dl_find(ierr, 1, engine); });
    std::filesystem::current_path(here);
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(engine.evaluations, evaluations);
    EXPECT_FALSE(vnt_task_module::tconverged);
}

TEST(RunLimits, AtomsAtTheCycleLimitGetEveryNewGeometry) {
    const Vec start = {0.0, 0.0, 0.0, 1.5, 0.0, 0.0};
    Model_engine engine(start, testing::lennard_jones, true);
    engine.limit = 3;
    engine.options = [](Vnt_params&) {
        glob.iopt = 0;
        glob.step_scale = 0.01;
    };
    const auto job = run_job("atoms limit", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    // Geometry i, counted from 0, is formed after evaluation i + 1 and is the point of evaluation
    // i + 2. So geometries[1] is the third point evaluated, while geometries[2] belongs to a
    // fourth evaluation that the limit rules out.
    ASSERT_EQ(engine.geometries.size(), 3u);
    // The third geometry handed back is a step beyond the third one evaluated.
    EXPECT_NE(engine.geometries[2], engine.last_evaluated);
    EXPECT_EQ(engine.geometries[1], engine.last_evaluated);
}

TEST(RunLimits, StepAndEvaluationLimitsRestoreTheCounters) {
    struct Case {
        const char* name;
        int max_cycles, max_energies, printl;
        const char* message;
        bool printed;
    };
    // One limit is 3 and the other far away, so it is clear which of them stops the run. The
    // message about cycles shows at printl 1, the one about evaluations at 2; the third case
    // repeats the second at level 1, where it must stay silent.
    for (const Case& c :
         {Case{"steps", 3, 100000, 1, "Stopping: maximum number of cycles reached", true},
          Case{"evaluations", 100, 3, 2, "Stopping: maximum number of energy evaluations reached",
               true},
          Case{"evaluations quiet", 100, 3, 1,
               "Stopping: maximum number of energy evaluations reached", false}}) {
        Model_engine engine({-1.2, 1.0}, testing::rosenbrock);
        engine.options = [&](Vnt_params&) {
            glob.iopt = 0;
            glob.step_scale = 1e-4;
            glob.max_cycles = c.max_cycles;
            glob.max_energies = c.max_energies;
            vnt_global::printl = c.printl;
        };
        const auto job = run_job(c.name, engine);
        ASSERT_EQ(job.outcome.status, 0) << c.name << job.outcome.report;
        EXPECT_EQ(engine.evaluations, 3) << c.name;
        // Steps and energy cycles must agree with the 3 evaluations really made; a cycle given up
        // because of the limit may not stay counted.
        EXPECT_EQ(stat.steps, 3) << c.name;
        EXPECT_EQ(stat.energy_cycles, 3) << c.name;
        EXPECT_EQ(contains(job.outcome.report, c.message), c.printed) << c.name;
        EXPECT_TRUE(contains(job.outcome.report, "GEOMETRY INFORMATION (NOT OPTIMIZED)"));
    }
}

TEST(RunLimits, NonFiniteEnergyOrGradientEndsTheRun) {
    // One run gets its bad value in the second energy, the other in the second gradient. The first
    // evaluation is good in both, so the failure meets a run already under way.
    for (const bool gradient : {false, true}) {
        Model_engine engine({-1.2, 1.0}, testing::rosenbrock);
        (gradient ? engine.nan_gradient_at : engine.nan_energy_at) = 2;
        const auto job = run_job("nan", engine);
        EXPECT_EQ(job.outcome.status, 1);
        EXPECT_EQ(engine.evaluations, 2);
        const std::string& r = job.outcome.report;
        // rfind takes the last copy of the report line and find the first failure message. Their
        // order shows that the counters are printed before the run is ended.
        const auto report = r.rfind("Number of energy evaluations on this processor");
        const auto failure = r.find("VANTOR ERROR:\nEnergy evaluation failed\n");
        ASSERT_NE(report, std::string::npos) << r;
        ASSERT_NE(failure, std::string::npos) << r;
        EXPECT_LT(report, failure);
    }
}

TEST(RunLimits, StoredHessianRunNeverCallsTheEngine) {
    Model_engine engine({-1.2, 1.0}, testing::rosenbrock);
    engine.options = [](Vnt_params&) { glob.inithessian = 5; };
    const auto job = run_job("stored", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_EQ(engine.evaluations, 0);
    EXPECT_EQ(stat.energy_calls, 1); // the cycle counts its evaluation all the same
}

TEST(Entry, RefusesInconsistentInterfaces) {
    const Vec lj2 = {0.0, 0.0, 0.0, 1.5, 0.0, 0.0};
    struct Case {
        const char* name;
        Vnt_engine::Sizes sizes; // nvarin 0: the engine's own
        std::function<void(Vnt_params&)> options;
        std::vector<std::string> lines;
    };
    // The spec case needs nat + nz + nat = 2 + 2 + 2 = 6 entries and offers 5. In the weights case
    // the total does fit, one weight for nvarin2 = 1, but the number of weights must be 0 or nat =
    // 2, so the second rule refuses it.
    const std::vector<Case> cases = {
        {"no variables", {-1, 0, 0}, nullptr, {"A positive number of variables is needed"}},
        {"status", {}, [](Vnt_params& p) { p.status = 3; }, {"Failed to read parameters"}},
        {"task farms",
         {},
         [](Vnt_params&) { glob.ntasks = 0; },
         {"glob%ntasks =      0", "Number of task farms must be positive"}},
        {"spec one short",
         {6, 0, 5},
         nullptr,
         {"nspec      5\nnat        2\nnz         2\nncons      0\nnconn      0\n"
          "nspec should be: nat + nz + 5*ncons + 2*nconn + nat",
          "Inconsistent size of array spec - interface error"}},
        {"weights of one atom too few",
         {6, 1, 6},
         [](Vnt_params& p) { p.nweight = 1; },
         {"nvarin2           1\nnframe            0\nnat               2\nnweight           1\n"
          "nmass             0\nn_po_scaling      0\n"
          "varin2 should be: nframe*nat*3 + nweight + nmass + n_po_scaling\n"
          "nweight should be either 0 or nat\nnmass should be either 0 or nat",
          "Inconsistent size of array coords2 - interface error"}},
    };
    for (const Case& c : cases) {
        Model_engine engine(lj2, testing::lennard_jones, true);
        bool asked = false;
        engine.options = [&](Vnt_params& p) {
            asked = true;
            if (c.options)
                c.options(p);
        };
        // Zero in the table already stands for the engine's own sizes. The case without variables
        // is therefore written as -1, which std::max turns into a real count of 0.
        if (c.sizes.nvarin != 0)
            engine.given_sizes =
                Vnt_engine::Sizes{std::max(c.sizes.nvarin, 0), c.sizes.nvarin2, c.sizes.nspec};
        const auto job = run_job(c.name, engine);
        EXPECT_EQ(job.outcome.status, 1) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(job.outcome.report, line)) << c.name << "\n" << job.outcome.report;
        // The number of variables is checked before the parameters are requested, so the case
        // without variables must not reach options. The other cases get that far and are refused
        // afterwards.
        EXPECT_EQ(asked, c.sizes.nvarin >= 0) << c.name;
        EXPECT_EQ(engine.evaluations, 0) << c.name;
    }
}

TEST(Entry, MassesAndRadiusScalingsFillCoords2) {
    const Vec lj2 = {0.0, 0.0, 0.0, 1.5, 0.0, 0.0};
    Model_engine engine(lj2, testing::lennard_jones, true);
    // Six coordinates for two atoms, 2 masses + 2 radius scalings = 4 entries of coords2, and 2 +
    // 2 + 2 = 6 entries of spec. The sums have to match, or the entry refuses the job as in the
    // test above.
    engine.given_sizes = Vnt_engine::Sizes{6, 4, 6};
    engine.options = [](Vnt_params& p) {
        p.nmass = 2;
        p.n_po_scaling = 2;
        // One value for the whole array, so the test does not depend on whether masses or scalings
        // come first.
        std::fill(p.coords2.begin(), p.coords2.end(), 1.0);
    };
    const auto job = run_job("masses", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(vnt_task_module::tconverged);
}

TEST(Entry, AQuietCallerSeesNothing) {
    Model_engine engine({0.3, 0.2}, testing::double_well);
    engine.options = [](Vnt_params&) {
        vnt_global::printl = 6;
        vnt_global::printf = 6;
    };
    // The 0 passed here has to win over the high print levels that options sets.
    const auto job = run_job("quiet", engine, 0);
    ASSERT_EQ(job.outcome.status, 0);
    EXPECT_TRUE(vnt_task_module::tconverged);
    EXPECT_EQ(job.outcome.report, "");
    // In the test of the file levels plain variables open path.inc; a quiet run must leave out
    // even that.
    EXPECT_TRUE(std::filesystem::is_empty(job.folder));
}

TEST(Entry, BranchesNotBuiltStopNamingThemselves) {
    struct Case {
        const char* name;
        std::function<void()> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown task", [] { glob.task = 7; }, "VANTOR ERROR:\nTask number error"},
        {"rate without its input", [] { glob.iopt = 13; }, "VANTOR ERROR:\nFile class.in missing"},
        {"internal coordinates without atoms", [] { glob.icoord = 1; },
         "VANTOR ERROR:\nNumber of atoms in HDLC must be >0!"},
    };
    for (const Case& c : cases) {
        Model_engine engine({0.3, 0.2}, testing::double_well);
        engine.options = [&](Vnt_params&) { c.options(); };
        const auto job = run_job(c.name, engine);
        EXPECT_EQ(job.outcome.status, 1) << c.name;
        EXPECT_TRUE(contains(job.outcome.report, c.message)) << c.name << job.outcome.report;
        // The stop has to leave a state that can be cleaned up, so that no second complaint
        // follows the message naming the cause.
        EXPECT_FALSE(contains(job.outcome.report, "clean up failed")) << c.name;
    }
}

// The task assignment of a cycle: path images go round the task farms, (image - 1) mod ntasks
// naming the farm; other coordinates, a single farm and a finite-difference Hessian that shares
// out its own displacements leave the choice as it was; an instanton run sharing out whole
// images takes the image from the instanton code.
TEST(TaskFarms, EachPointGoesToTheFarmOfItsImage) {
    struct Case {
        const char* name;
        std::int32_t icoord, ntasks, task, mode;
        bool fd_running, all_compute;
        std::int32_t image, image_status;
        // Where a decision is due, before is the opposite of after, so a function that leaves the
        // flag alone fails. Where the choice must stay as it was, the two are equal.
        bool before, after;
        std::int32_t image_after;
    };
    // Image 6 with 3 farms gives (6 - 1) mod 3 = 2, so farm 2 computes it; image 4 gives 0, so
    // farm 2 does not. In mode 2 the image comes from image_status: 4 gives farm 0 of 3 whatever
    // the image passed in. The last case has image_status 4 as well, but mode 1 keeps image 2, and
    // (2 - 1) mod 2 = 1 picks farm 1.
    const Case cases[] = {
        {"Cartesian coordinates", 0, 2, 1, 1, false, false, 1, 1, true, true, 1},
        {"one farm", 100, 1, 0, 1, false, false, 2, 1, false, false, 2},
        {"image 1 on farm 0 of 2", 100, 2, 0, 1, false, false, 1, 1, false, true, 1},
        {"image 2 not on farm 0 of 2", 101, 2, 0, 1, false, false, 2, 1, true, false, 2},
        {"image 3 on farm 0 of 2", 100, 2, 0, 1, false, false, 3, 1, false, true, 3},
        {"image 6 on farm 2 of 3", 100, 3, 2, 1, false, false, 6, 1, false, true, 6},
        {"image 4 not on farm 2 of 3", 100, 3, 2, 1, false, false, 4, 1, true, false, 4},
        {"every farm computes", 100, 2, 0, 1, false, true, 2, 1, false, true, 2},
        {"Hessian displacements shared out", 190, 2, 0, 1, true, false, 2, 1, true, true, 2},
        {"instanton images shared out", 190, 3, 0, 2, true, false, 1, 4, false, true, 4},
        {"instanton image not this farm's", 190, 3, 1, 2, false, false, 2, 4, true, false, 4},
        {"path images shared out by the cycle", 190, 2, 1, 1, false, false, 2, 4, false, true, 2},
    };
    // The test writes globals directly and starts no job, so it keeps the old values of the
    // instanton and Hessian modules to put them back at the end.
    const std::int32_t mode = vnt_qts::taskfarm_mode, status = vnt_qts::qts.image_status;
    const bool fd = vnt_hessian::fd_hess_running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glob.icoord = c.icoord;
        glob.ntasks = c.ntasks;
        glob.task_index = c.task;
        glob.all_tasks_compute = c.all_compute;
        glob.do_task = c.before;
        vnt_qts::taskfarm_mode = c.mode;
        vnt_qts::qts.image_status = c.image_status;
        vnt_hessian::fd_hess_running = c.fd_running;
        // The call may replace the image number, so it gets a copy and the table stays as it is.
        std::int32_t image = c.image;
        vnt_run_assign_task(image);
        EXPECT_EQ(glob.do_task, c.after);
        EXPECT_EQ(image, c.image_after);
    }
    vnt_qts::taskfarm_mode = mode;
    vnt_qts::qts.image_status = status;
    vnt_hessian::fd_hess_running = fd;
    // Back to a single farm in Cartesian coordinates, with this process doing the work. Tests run
    // later in the same process could otherwise find the two farms of the last case.
    glob.icoord = 0;
    glob.ntasks = 1;
    glob.task_index = 0;
    glob.all_tasks_compute = false;
    glob.do_task = true;
}

} // namespace
} // namespace zarku
