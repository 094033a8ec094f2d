// Step formation: steepest descent, both conjugate-gradient variants, damped dynamics, the
// restart, and the transition-state arrays the task sequences read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using Vec = std::vector<double>;
namespace fm = vnt_formstep_module;

// Copies v to the front of an array that must already be allocated with at least v.size()
// elements. Nothing here checks the length or clears a remaining tail.
void set(vnt_allocate::Real1& a, const Vec& v) {
    std::copy(v.begin(), v.end(), a.flat().begin());
}
// Returns a copy, so the result can be compared after the array itself has been rewritten or
// released.
Vec values(const vnt_allocate::Real1& a) {
    return Vec(a.flat().begin(), a.flat().end());
}

// A step former of n variables for iopt, the way a run sets it up.
void setup(int n, int iopt, int iline = 0) {
    // The reset comes first, because it would otherwise undo the settings below. For the same
    // reason a test that wants other options changes them after setup returns.
    testing::reset_optimiser();
    vnt_global::printl = 2;
    glob.nivar = glob.nvar = n;
    glob.iopt = iopt;
    glob.iline = iline;
    // Half scaling lets a case tell scaled steps from unscaled ones. For g = (1, -2), steepest
    // descent gives (-1, 2) with iline 0 and (-0.5, 1) with iline 1.
    glob.step_scale = 0.5;
    glob.lbfgs_memory = 5;
    // The time step enters the damped step squared, as 0.25. With g = 1.3 and friction 0.3, the
    // first step is -0.25 * 1.3 / 1.3 = -0.25.
    glob.timestep = 0.5;
    glob.friction_start = 0.3;
    glob.friction_factor = 0.9;
    glob.friction_penalty = 0.6;
    // The coordinates, gradient and step belong to glob and are allocated here. The former's own
    // history arrays are not, yet the tests write to them right after setup, so they have to exist
    // once vnt_formstep_init has run.
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step})
        vnt_allocate::allocate_r1(*a, n);
    // Starts as true so that the check after the call proves vnt_formstep_init wrote false. The
    // algorithms passed to setup here work from gradients alone.
    bool need_hessian = true;
    vnt_formstep_init(need_hessian);
    EXPECT_FALSE(need_hessian);
}

// One row holds the complete state before a single vnt_formstep call and the state expected after
// it. Rows are positional initialisers, so a new field must be added to each of them at the same
// position.
struct Case {
    const char* name;
    int iopt;
    int iline;
    // Copied to last_energy_set. When false, the former must ignore any history: the first-step
    // rows fill the old arrays with 9 or 7, and none of that shows up in the expected step.
    bool has_previous;
    // State before the call: previous gradient and previous coordinates (or direction).
    Vec oldg1, oldcoords;
    // Conjugate steps taken since the last restart, as found on entry. Only the second variant
    // (iopt 2) is checked for it: 3 becomes 4, while 10 and 11 both restart and give 0.
    int cgstep;
    // Only their order matters, and only to damped dynamics. -2 after -1 is a fall and lowers the
    // friction; -1 after -1 is not and brings in the penalty friction.
    double energy, last_energy;
    Vec x, g;
    // Expected step, and what the former keeps.
    Vec step;
    // Expected oldcoords after the call; empty means unchecked. For iopt 1 and 30 these are the
    // coordinates of this call. For iopt 2 they are the direction before scaling, so (3, 2) is
    // kept while the step is (1.5, 1).
    Vec kept_oldcoords;
    int kept_cgstep;
    const char* log_line; // on the run log or the report, "" for none
};

// Each row runs as a separate test named after its first field, so names must be unique and valid
// as identifiers.
class StepFormation : public ::testing::TestWithParam<Case> {};

// For the first conjugate-gradient variant, old gradient (1, 0) against g = (1, 2) overlaps by 1,
// which does not exceed 0.2 * 5. Beta is then 4 and the displacement (0.5, 0.5), giving -1 + 2 = 1
// and -2 + 2 = 0. An overlap of 1.5 restarts with -g instead.
TEST_P(StepFormation, FormsTheStepByHand) {
    const Case& c = GetParam();
    setup(static_cast<int>(c.x.size()), c.iopt, c.iline);
    // Raises the print level above the 2 chosen in setup, so this has to follow setup. The log
    // lines in the table are looked for at level 4.
    vnt_global::printl = 4;
    set(glob.icoords, c.x);
    set(glob.igradient, c.g);
    // Rows for steepest descent and damped dynamics leave the old gradient empty, and the array is
    // then not touched at all.
    if (!c.oldg1.empty())
        set(fm::oldg1, c.oldg1);
    if (!c.oldcoords.empty())
        set(fm::oldcoords, c.oldcoords);
    // History and energies go in after setup, whose reset and initialisation would otherwise
    // overwrite them.
    fm::cgstep = c.cgstep;
    glob.last_energy_set = c.has_previous;
    glob.energy = c.energy;
    glob.last_energy = c.last_energy;
    const auto o = run_guarded(c.name, [] { vnt_formstep(); });
    // A stopped run leaves no meaningful step, so the test ends here and shows the report.
    ASSERT_EQ(o.status, 0) << o.report;
    const Vec s = values(glob.step);
    ASSERT_EQ(s.size(), c.step.size());
    // In the damped rows the step is ((1 - f) * d - dt^2 * g) / (1 + f), with d the last
    // displacement. For f = 0.6, d = (0.5, -1) and g = (1.6, 0), this is (0.2 - 0.4) / 1.6 =
    // -0.125 and -0.4 / 1.6 = -0.25.
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_NEAR(s[i], c.step[i], 1e-14) << i;
    if (!c.kept_oldcoords.empty()) {
        const Vec kept = values(fm::oldcoords);
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_NEAR(kept[i], c.kept_oldcoords[i], 1e-14) << i;
    }
    if (c.iopt == 2) {
        EXPECT_EQ(fm::cgstep, c.kept_cgstep);
    }
    // Both variants store the current gradient for the next beta, on a restart too. The comparison
    // is exact because the values are copied and not computed.
    if (c.iopt == 1 || c.iopt == 2) {
        EXPECT_EQ(values(fm::oldg1), c.g);
    }
    const std::string line = c.log_line;
    const std::string text = o.log + o.report;
    // An empty log line only demands that no conjugate-gradient restart was announced; other
    // output is not examined.
    if (line.empty()) {
        EXPECT_FALSE(contains(text, "CG algorithm")) << text;
    } else {
        // Log and report are searched as one text, so a row need not say which of the two carries
        // its message.
        EXPECT_TRUE(contains(text, line)) << text;
    }
}

// g = (1, 2): g.g = 5, so an overlap of 1 is exactly 0.2 g.g.
INSTANTIATE_TEST_SUITE_P(
    Cases, StepFormation,
    ::testing::Values(
        Case{"SteepestDescentUnscaledWithoutStepControl",
             0,
             0,
             true,
             {},
             {},
             0,
             0,
             0,
             {0.0, 0.0},
             {1.0, -2.0},
             {-1.0, 2.0},
             {},
             0,
             ""},
        Case{"SteepestDescentScaledUnderStepControl",
             0,
             1,
             true,
             {},
             {},
             0,
             0,
             0,
             {0.0, 0.0},
             {1.0, -2.0},
             {-0.5, 1.0},
             {},
             0,
             ""},
        Case{"Cg1FirstStepIsMinusG",
             1,
             2,
             false,
             {9.0, 9.0},
             {9.0, 9.0},
             0,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-1.0, -2.0},
             {0.5, 0.5},
             0,
             ""},
        // beta = (5 - 1) / 1 on the displacement (0.5, 0.5).
        Case{"Cg1OverlapEqualToTheLimitContinues",
             1,
             2,
             true,
             {1.0, 0.0},
             {0.0, 0.0},
             0,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {1.0, 0.0},
             {0.5, 0.5},
             0,
             ""},
        Case{"Cg1LargerOverlapRestarts",
             1,
             2,
             true,
             {1.5, 0.0},
             {0.0, 0.0},
             0,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-1.0, -2.0},
             {0.5, 0.5},
             0,
             "Restarting CG algorithm"},
        Case{"Cg2FirstStepIsMinusGScaled",
             2,
             2,
             false,
             {9.0, 9.0},
             {9.0, 9.0},
             7,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-0.5, -1.0},
             {-1.0, -2.0},
             0,
             ""},
        // beta = (5 - 1) / 1 = 4 on the previous direction (1, 1): (3, 2), scaled by 0.5.
        Case{"Cg2ConjugateStep",
             2,
             2,
             true,
             {1.0, 0.0},
             {1.0, 1.0},
             3,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {1.5, 1.0},
             {3.0, 2.0},
             4,
             ""},
        // beta = (5 - 6) / 11.25 < 0 is taken as 0, and the count still advances.
        Case{"Cg2NegativeBetaIsZero",
             2,
             2,
             true,
             {3.0, 1.5},
             {1.0, 1.0},
             3,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-0.5, -1.0},
             {-1.0, -2.0},
             4,
             ""},
        Case{"Cg2EleventhStepRestarts",
             2,
             2,
             true,
             {1.0, 0.0},
             {1.0, 1.0},
             10,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-0.5, -1.0},
             {-1.0, -2.0},
             0,
             "Restarting CG algorithm"},
        Case{"Cg2AfterRestartWithPreviousEnergyRestarts",
             2,
             2,
             true,
             {1.0, 0.0},
             {1.0, 1.0},
             11,
             0,
             0,
             {0.5, 0.5},
             {1.0, 2.0},
             {-0.5, -1.0},
             {-1.0, -2.0},
             0,
             "Restarting CG algorithm"},
        // First step: no inertia, friction 0.3: -dt^2 g / 1.3.
        Case{"DampedFirstStep",
             30,
             0,
             false,
             {},
             {7.0, 7.0},
             0,
             0,
             0,
             {1.0, 2.0},
             {1.3, -2.6},
             {-0.25, 0.5},
             {1.0, 2.0},
             0,
             ""},
        // Energy fell: friction 0.3 * 0.9 = 0.27 on the displacement (0.5, -1).
        Case{"DampedEnergyDecreased",
             30,
             0,
             true,
             {},
             {0.5, 3.0},
             0,
             -2.0,
             -1.0,
             {1.0, 2.0},
             {1.27, 0.0},
             {(0.73 * 0.5 - 0.25 * 1.27) / 1.27, (0.73 * -1.0) / 1.27},
             {1.0, 2.0},
             0,
             ""},
        // Unchanged energy counts as a rise: friction 0.6.
        Case{"DampedEnergyUnchangedUsesHighFriction",
             30,
             0,
             true,
             {},
             {0.5, 3.0},
             0,
             -1.0,
             -1.0,
             {1.0, 2.0},
             {1.6, 0.0},
             {(0.4 * 0.5 - 0.25 * 1.6) / 1.6, (0.4 * -1.0) / 1.6},
             {1.0, 2.0},
             0,
             "Energy increasing, using high friction"}),
    [](const auto& info) { return std::string(info.param.name); });

// The decayed friction is stored and carried from step to step, whereas the penalty friction
// applies to a single step and leaves the stored value alone.
TEST(StepFormer, DampedFrictionDecaysOnlyOnStrictDecreases) {
    setup(1, 30);
    set(glob.icoords, {0.0});
    set(glob.igradient, {1.0});
    // Without a previous energy there is nothing to compare, so the start friction is used without
    // decay.
    glob.last_energy_set = false;
    vnt_formstep();
    EXPECT_DOUBLE_EQ(fm::fricm, 0.3);
    glob.last_energy_set = true;
    glob.last_energy = 1.0;
    glob.energy = 0.5;
    vnt_formstep();
    // 0.3 * 0.9, after the energy fell from 1.0 to 0.5.
    EXPECT_DOUBLE_EQ(fm::fricm, 0.27);
    glob.energy = 1.0; // no decrease
    vnt_formstep();
    // This step uses the penalty of 0.6, but the stored friction remains 0.27, so a later fall
    // resumes the decay from there.
    EXPECT_DOUBLE_EQ(fm::fricm, 0.27);
}

// The gradient stays the same throughout, so beta is (5 - 5) / 5 = 0 and only the count drives the
// restart.
TEST(StepFormer, TenConjugateStepsFollowEachRestart) {
    setup(2, 2, 2);
    set(glob.icoords, {0.0, 0.0});
    set(glob.igradient, {1.0, 2.0});
    glob.last_energy_set = false;
    // The first step sets the count to 0, which makes the loop below start at 1.
    vnt_formstep();
    glob.last_energy_set = true;
    std::vector<int> counts;
    for (int i = 0; i < 11; ++i) {
        vnt_formstep();
        counts.push_back(fm::cgstep);
    }
    // The eleventh call finds a count of 10 and restarts, so the last entry is 0 and not 11.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
}

TEST(StepFormer, RestartForgetsTheHistory) {
    // Conjugate gradient 2: the count becomes 11, so a step with a previous energy restarts;
    // without one it is a first step.
    setup(2, 2, 2);
    glob.last_energy_set = true;
    vnt_formstep_restart();
    // 11 lies beyond the limit of ten, so even if a previous energy were set again before the next
    // step, that step would restart.
    EXPECT_EQ(fm::cgstep, 11);
    EXPECT_FALSE(glob.last_energy_set);
    set(glob.igradient, {1.0, 2.0});
    vnt_formstep();
    EXPECT_EQ(fm::cgstep, 0);

    // Damped dynamics: start friction and no inertia.
    setup(2, 30);
    // Moves the friction away from its start value, so that finding 0.3 again proves the restart
    // restored it.
    fm::fricm = 0.01;
    set(glob.icoords, {4.0, 5.0});
    vnt_formstep_restart();
    EXPECT_DOUBLE_EQ(fm::fricm, 0.3);
    // With the old coordinates equal to the current ones the displacement is zero, so the next
    // step has no inertia.
    EXPECT_EQ(values(fm::oldcoords), (Vec{4.0, 5.0}));
}

TEST(StepFormer, TransitionStateArraysAreHandedOutOnlyWhole) {
    setup(3, 0);
    EXPECT_EQ(glob.nvar, 3);
    // The sevens mark the output as untouched; a refused request must leave them in place.
    Vec out = {7.0, 7.0, 7.0};
    bool ok = true;
    vnt_formstep_get_ra("TSCOORDS", 3, out, ok);
    EXPECT_FALSE(ok); // nothing stored yet
    vnt_formstep_set_tsmode(3, 0, Vec{1.0, 2.0, 3.0});
    // Three values are stored and two are asked for. A request of the wrong length is refused
    // rather than filled in part.
    vnt_formstep_get_ra("TSCOORDS", 2, out, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, (Vec{7.0, 7.0, 7.0}));
    // Trailing blanks in the label are ignored, so a padded label still matches.
    vnt_formstep_get_ra("TSCOORDS  ", 3, out, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, (Vec{1.0, 2.0, 3.0}));
    // This call withdraws the stored coordinates: the request that succeeded just before is now
    // refused.
    vnt_formstep_set_tsmode(1, -2, {});
    vnt_formstep_get_ra("TSCOORDS", 3, out, ok);
    EXPECT_FALSE(ok);

    // Starts as true so that the false read back must have been written by the call.
    bool running = true;
    vnt_formstep_get_logical("FD_HESS_RUNNING", running);
    EXPECT_FALSE(running);
}

// Each refusal has to end the run with status 1 and its own message. The set-up is part of the
// guarded call, so a stop there is caught as well.
TEST(StepFormer, RefusesWhatIsNotThere) {
    struct Refusal {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const std::vector<Refusal> cases = {
        {"unknown algorithm",
         [] {
             setup(2, 7);
             vnt_formstep();
         },
         "Optimisation algorithm error"},
        {"Newton-Raphson with microiterations",
         [] {
             // setup is no help here, because nicore and microiter_mode have to be set between the
             // reset and the initialisation, and it runs both.
             testing::reset_optimiser();
             glob.nivar = glob.nvar = 4;
             glob.nicore = 2;
             glob.iopt = 20;
             glob.microiter_mode = 1;
             bool need = false;
             vnt_formstep_init(need);
         },
         "iopt = 20 (Newton-Raphson and Lagrange-Newton steps) needs the Hessian of every "
         "variable"},
        {"label of get_ra",
         [] {
             // TSMODE is not a label that get_ra knows. An unknown label ends the run, unlike
             // missing data, which only returns false in ok.
             setup(2, 0);
             Vec v(2);
             bool ok = false;
             vnt_formstep_get_ra("TSMODE", 2, v, ok);
         },
         "Wrong label in vnt_formstep_get_ra"},
        {"label of get_logical",
         [] {
             setup(2, 0);
             bool v = false;
             vnt_formstep_get_logical("HESSIAN", v);
         },
         "Wrong label in vnt_formstep_get_logical"},
    };
    for (const auto& c : cases) {
        const auto o = run_guarded("refusal", c.call);
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_TRUE(contains(o.report, c.message)) << c.name << "\n" << o.report;
    }
}

} // namespace
} // namespace zarku
