// Step control: plain scaling, the energy and gradient-projection trust radii, the line search
// and its checkpoint, and an L-BFGS minimisation driven by the line search.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_scalestep.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using vnt_scalestep_module::tr;
using Vec = std::vector<double>;

// Index i of the returned vector is element i + 1 of the array, whose own call operator counts
// from 1.
Vec values(const vnt_allocate::Real1& a) {
    return Vec(a.flat().begin(), a.flat().end());
}

// Copies as many elements as v holds, with no size check: the array must already be allocated with
// at least that many, and a shorter v leaves the tail as it was.
void set(vnt_allocate::Real1& a, const Vec& v) {
    std::copy(v.begin(), v.end(), a.flat().begin());
}

class StepControl : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        vnt_linesearch::linesearch_reset();
        lbfgs_module::lbfgs_reset();
        vnt_global::vnt_global_reset();
    }
    // Puts the module globals back to their start state. Tests that loop over cases call it once
    // per case, so that radii, energies or search positions do not carry over from one case to the
    // next.
    static void reset() {
        vnt_linesearch::linesearch_reset();
        lbfgs_module::lbfgs_reset();
        vnt_global::vnt_global_reset();
        vnt_global::printl = 2;
    }
    // The record of an n-variable optimisation with this step control, radii set up.
    static void setup(int n, int iline, double max_step) {
        glob.nivar = n;
        glob.iline = iline;
        glob.max_step = max_step;
        glob.step_scale = 1.0;
        glob.icoord = 0;
        // Freeing before allocating lets a test call setup again with another n, as the checkpoint
        // test does when it goes from 3 variables to 4 and back.
        for (auto* a : {&glob.icoords, &glob.igradient, &glob.step}) {
            vnt_allocate::deallocate_r1(*a);
            vnt_allocate::allocate_r1(*a, n);
        }
        // Comes last because the trust radii are derived from glob.max_step, which has to be in
        // place by then.
        linesearch_init();
    }
};

// One common factor scales the whole vector, so its direction is kept. With a limit of 0.1 and a
// largest component of 0.3 the factor is 1/3, which turns 0.1 into 0.0333 and -0.2 into -0.0667.
TEST_F(StepControl, PlainScalingLimitsTheLargestComponent) {
    setup(3, 0, 0.1);
    set(glob.step, {0.3, 0.1, -0.2});
    vnt_global::printl = 4;
    const auto o = run_guarded("scale", [] { vnt_scalestep(); });
    const Vec s = values(glob.step);
    EXPECT_DOUBLE_EQ(s[0], 0.1);
    EXPECT_DOUBLE_EQ(s[1], 0.1 / 3.0);
    EXPECT_DOUBLE_EQ(s[2], -0.2 / 3.0);
    EXPECT_TRUE(contains(o.report, "Scaling step back by    0.33333\n")) << o.report;

    // NaN components do not count; the step scale applies first.
    set(glob.step, {NAN, 0.05, 0.02});
    // Doubling gives 0.1 and 0.04. The larger one just meets the limit of 0.1, so no cut follows;
    // cutting before doubling would give the same here, but a NaN taken as the maximum would not.
    glob.step_scale = 2.0;
    vnt_scalestep();
    EXPECT_DOUBLE_EQ(glob.step(2), 0.1);
    EXPECT_DOUBLE_EQ(glob.step(3), 0.04);

    // A dimer step: the first half only.
    glob.nivar = 4;
    // The step array still has three elements from setup, so it has to grow before four values are
    // copied in.
    vnt_allocate::deallocate_r1(glob.step);
    vnt_allocate::allocate_r1(glob.step, 4);
    glob.icoord = 210;
    glob.step_scale = 1.0;
    set(glob.step, {0.4, -0.2, 5.0, 7.0});
    vnt_scalestep();
    // The largest component of the first half is 0.4, so the factor is 0.25 and gives 0.1 and
    // -0.05. The 5.0 and 7.0 lie far above the limit, yet neither sets the factor nor is scaled.
    EXPECT_EQ(values(glob.step), (Vec{0.1, -0.05, 5.0, 7.0}));
}

// The initial radius is min(0.1, max_step): a limit of 0.5 gives 0.1, a limit of 0.05 gives 0.05.
// The maximum radius is the full max_step in both cases.
TEST_F(StepControl, InitialRadiusIsTheMaximumStepUpToATenth) {
    for (const auto& [max_step, radius] : {std::pair{0.5, 0.1}, std::pair{0.05, 0.05}}) {
        reset();
        setup(2, 1, max_step);
        EXPECT_EQ(tr.initial_radius, radius);
        EXPECT_EQ(tr.max_radius, max_step);
        EXPECT_EQ(tr.min_radius, 1e-7);
        test_acceptance(); // a first point: accepted at the initial radius
        EXPECT_TRUE(glob.step_accepted);
        EXPECT_EQ(tr.radius, radius);
    }
}

// One acceptance test from the start point x0 = 0 with gradient g0, after the step to the
// current point (icoords = step) with gradient g1.
struct Acceptance_case {
    const char* name;
    // 1 runs the energy test, test_acceptance; 2 runs the gradient projection, test_acceptance_g.
    int iline;
    // g0 is put into oldgradient and g1 into igradient, the two places where the tests look for
    // the slopes at the ends of the step.
    Vec step, g0, g1;
    double energy; // the previous energy is 0
    double radius; // before the test; max_radius 0.5
    bool accepted;
    double radius_after;
    Vec step_after, coords_after;
    const char* message; // in the report at print level 4, "" for none to check
};

TEST_F(StepControl, AcceptanceTestsMoveTheRadiusAndTheVariables) {
    // The projection cases follow from where the line through both slopes crosses zero, as a
    // fraction g0/(g0 - g1) of the step. Slopes -1 and -0.5 give 2, beyond the step, so the radius
    // doubles. Slopes -10 and 10 give 0.5, inside it, and the step is cut to 0.9 times that, 0.45.
    const std::vector<Acceptance_case> cases = {
        {"energy rise, step shorter than radius",
         1,
         {0.1, 0.0},
         {-1, 0},
         {1, 0},
         1.0,
         0.2,
         false,
         0.05,
         {0.05, 0.0},
         {0.05, 0.0},
         " Rejecting step, energy  1.000E+00 higher"},
        {"energy rise, step longer than radius",
         1,
         {0.0, 0.4},
         {0, -1},
         {0, 1},
         1.0,
         0.2,
         false,
         0.1,
         {0.0, 0.2},
         {0.0, 0.2},
         " Trust radius          1.0000E-01"},
        {"Armijo and curvature: doubled",
         1,
         {0.1, 0.0},
         {-1, 0},
         {-0.5, 0},
         -0.1,
         0.2,
         true,
         0.4,
         {0.1, 0.0},
         {0.1, 0.0},
         "Wolfe conditions fulfilled, increasing trust radius"},
        {"doubling stops at the maximum",
         1,
         {0.1, 0.0},
         {-1, 0},
         {-0.5, 0},
         -0.1,
         0.3,
         true,
         0.5,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
        {"curvature missed: unchanged",
         1,
         {0.1, 0.0},
         {-1, 0},
         {-1.0, 0},
         -0.1,
         0.2,
         true,
         0.2,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
        {"Armijo missed: unchanged, accepted",
         1,
         {0.1, 0.0},
         {-1, 0},
         {-0.5, 0},
         -1e-6,
         0.2,
         true,
         0.2,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
        {"zero step: accepted, unchanged",
         1,
         {0.0, 0.0},
         {-1, 0},
         {-1, 0},
         0.0,
         0.2,
         true,
         0.2,
         {0.0, 0.0},
         {0.0, 0.0},
         ""},
        {"projection still descending: accepted",
         2,
         {0.1, 0.0},
         {-1, 0},
         {-2, 0},
         0.0,
         0.2,
         true,
         0.2,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
        {"minimum beyond the step: radius grows",
         2,
         {0.1, 0.0},
         {-1, 0},
         {-0.5, 0},
         0.0,
         0.2,
         true,
         0.4,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
        {"minimum inside the step: cut to 0.45",
         2,
         {0.1, 0.0},
         {-10, 0},
         {10, 0},
         0.0,
         0.2,
         false,
         0.0675,
         {0.045, 0.0},
         {0.045, 0.0},
         "scaling: 4.500E-01"},
        {"equal slopes within 1e-10: cut to 0.1",
         2,
         {0.1, 0.0},
         {0.01, 0},
         {0.01 + 1e-12, 0},
         0.0,
         0.2,
         false,
         0.015,
         {0.01, 0.0},
         {0.01, 0.0},
         "scaling: 1.000E-01"},
        {"equal slopes: accepted where it stands",
         2,
         {0.1, 0.0},
         {0.5, 0},
         {0.5, 0},
         0.0,
         0.2,
         true,
         0.2,
         {0.1, 0.0},
         {0.1, 0.0},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        setup(2, c.iline, 0.5);
        vnt_global::printl = 4;
        set(glob.step, c.step);
        set(glob.icoords, c.step);
        set(vnt_linesearch::oldgradient, c.g0);
        set(glob.igradient, c.g1);
        // Without a previous energy the point would count as the first one and be accepted
        // untested.
        glob.last_energy_set = true;
        glob.last_energy = 0.0;
        glob.energy = c.energy;
        // Starts from the opposite of the expected answer, so a routine that leaves the flag alone
        // fails the case.
        glob.step_accepted = !c.accepted;
        // Replaces the radius that setup derived; it has to follow setup, which would overwrite
        // it.
        tr.radius = c.radius;
        const auto o = run_guarded("acc", [&] {
            if (c.iline == 1)
                test_acceptance();
            else
                test_acceptance_g();
        });
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(glob.step_accepted, c.accepted);
        EXPECT_NEAR(tr.radius, c.radius_after, 1e-15);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(glob.step(i + 1), c.step_after[i], 1e-15);
            EXPECT_NEAR(glob.icoords(i + 1), c.coords_after[i], 1e-15);
        }
        if (*c.message) {
            EXPECT_TRUE(contains(o.report, c.message)) << o.report;
        }
        // On acceptance the projection test makes the current gradient the reference for the next
        // step. Under the energy test it is vnt_scalestep that stores it, which
        // TrustRadiusScalingKeepsTheGradientOfTheStartPoint checks.
        if (c.accepted && c.iline == 2) {
            EXPECT_EQ(values(vnt_linesearch::oldgradient), c.g1);
        }
    }
}

// Both tests reject this step, and the cut takes the radius under the minimum of 1e-7: the energy
// test halves it to 5e-8, the projection arrives at 1.5 * 0.45e-7 = 6.75e-8. Instead of a
// rejection the point is then accepted as a new start, with the radius opened to its maximum.
TEST_F(StepControl, RadiusBelowItsMinimumRestartsTheOptimiser) {
    for (const int iline : {1, 2}) {
        SCOPED_TRACE(iline);
        reset();
        setup(2, iline, 0.5);
        glob.iopt = 3;
        vnt_lbfgs_init(2, 3);
        Vec s(2);
        // Feeds the optimiser a point first, so that the restart has a history to drop.
        vnt_lbfgs_step(Vec{0, 0}, Vec{1, 0}, s);
        set(glob.step, {1e-7, 0.0});
        set(glob.icoords, {1e-7, 0.0});
        set(vnt_linesearch::oldgradient, {-1, 0});
        set(glob.igradient, {1, 0});
        glob.last_energy_set = true;
        glob.last_energy = 0.0;
        glob.energy = 1.0;
        tr.radius = 1e-7;
        const auto o = run_guarded("restart", [&] {
            if (iline == 1)
                test_acceptance();
            else
                test_acceptance_g();
        });
        EXPECT_TRUE(contains(o.report, " Step too small, restarting optimiser.")) << o.report;
        EXPECT_TRUE(glob.step_accepted);
        EXPECT_EQ(tr.radius, 0.5);
        // With the previous energy marked as unset, the next acceptance test treats its point as a
        // first one.
        EXPECT_FALSE(glob.last_energy_set);
        EXPECT_EQ(lbfgs_module::lbfgs->iter, 0);
        // The energy test still records the current energy on a restart, although the flag above
        // says that it is not to be used.
        if (iline == 1) {
            EXPECT_EQ(glob.last_energy, 1.0);
        }
    }
}

// This radius limits the Euclidean length, not the largest component as plain scaling does. The
// step (0.3, 0.4) has length 0.5, so the factor is 0.1 / 0.5 = 0.2. The gradient is stored at the
// same time, because the next acceptance test needs the slope at the point the step leaves.
TEST_F(StepControl, TrustRadiusScalingKeepsTheGradientOfTheStartPoint) {
    setup(2, 1, 0.5);
    tr.radius = 0.1;
    set(glob.step, {0.3, 0.4});
    set(glob.igradient, {2.0, 3.0});
    const auto o = run_guarded("tr", [] { vnt_scalestep(); });
    EXPECT_NEAR(glob.step(1), 0.06, 1e-16);
    EXPECT_NEAR(glob.step(2), 0.08, 1e-16);
    EXPECT_EQ(values(vnt_linesearch::oldgradient), (Vec{2.0, 3.0}));
    EXPECT_TRUE(contains(o.log, " Predicted step length 5.0000E-01\n"
                                " Trust radius          1.0000E-01\n"))
        << o.log;
    // The line search gives every direction the initial radius as its length.
    glob.iline = 3;
    set(glob.step, {3.0, -4.0});
    // The length is 5, so the factor 0.02 gives 0.06 and -0.08; the sign of each component is
    // kept.
    vnt_scalestep();
    EXPECT_NEAR(glob.step(1), 0.06, 1e-16);
    EXPECT_NEAR(glob.step(2), -0.08, 1e-16);
}

// Each routine checks that it fits the chosen step control and ends the run if not. run_guarded
// turns that end into status 1 and collects the error text, so the loop can go on to the next
// case.
TEST_F(StepControl, WrongCallsEndTheRun) {
    struct Case {
        const char* name;
        int iline, microiter_mode;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"energy test", 2, 0, test_acceptance,
         "warning, test_acceptance should only be called for iline=1"},
        {"projection test", 1, 0, test_acceptance_g,
         "test_acceptance_g should only be called for iline=2"},
        {"line search", 1, 0, linesearch, "linesearch should only be called for iline=3"},
        {"line search, microiterations", 3, 1, linesearch,
         "Microiterative opt with linesearch not yet implemented"},
        {"unknown step control", 7, 0, vnt_scalestep, "Line search error error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        setup(1, c.iline, 0.5);
        glob.microiter_mode = c.microiter_mode;
        glob.last_energy_set = true;
        glob.energy = 1.0;
        set(glob.step, {0.1});
        tr.radius = 0.2;
        // Has to exist before the call, since it can only collect what is written to the unit
        // during its lifetime.
        testing::Captured_unit err(vnt_global::stderr_unit, "stderr");
        const auto o = run_guarded("wrong", c.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + c.message + "\n")) << o.report;
        // An unknown step control also names its number on the error unit, besides the general
        // message in the report.
        if (c.iline == 7) {
            EXPECT_TRUE(contains(err.text(), " Line search            7 not implemented\n"));
        }
    }
}

// The microiterations keep their radius in trmic, apart from tr, and work on vectors passed in by
// the caller instead of the arrays in glob.
TEST_F(StepControl, MicroiterationsHaveTheirOwnRadius) {
    setup(2, 0, 0.5);
    glob.microiter_mode = 2;
    // Run a second time because microiter_mode was not yet set when setup called it.
    linesearch_init();
    auto& t = vnt_scalestep_module::trmic;
    EXPECT_EQ(t.radius, 0.1);
    Vec step{0.3, 0.4};
    vnt_scalestep_microiter(2, step);
    EXPECT_NEAR(step[0], 0.06, 1e-16);
    EXPECT_NEAR(step[1], 0.08, 1e-16);

    Vec coords{1.0, 1.0}, gradient{1.0, 0.0}, previous{-1.0, 0.0};
    double old_energy = 0.0;
    // to_macro starts as true so that the first test has to clear it.
    bool accepted = false, to_macro = true;
    Microiter_acceptance in{2, 1.0, gradient, previous, true};
    auto test = [&] {
        run_guarded("mic", [&] {
            test_acceptance_microiter(in, old_energy, step, coords, accepted, to_macro);
        });
    };
    // The energy went from 0 to 1, so the step is rejected. Radius and step length are both 0.1,
    // which leaves a radius of 0.05 and a step of (0.03, 0.04). The coordinates already contain
    // the old step, so only the difference is taken back: 1.0 - 0.06 + 0.03 = 0.97.
    test();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(to_macro);
    EXPECT_NEAR(t.radius, 0.05, 1e-16);
    EXPECT_NEAR(coords[0], 0.97, 1e-15);
    // Shrunk below its minimum, control goes back to the macroiterations.
    t.radius = 1e-7;
    test();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(to_macro);
    EXPECT_EQ(old_energy, 1.0);
    // Here the radius returns to its initial value of 0.1, while the restart in the
    // macroiterations opens tr to its maximum.
    EXPECT_EQ(t.radius, 0.1);
}

// The line search after its first call: direction d = (1, 0) from x0 = 0, previous slope p0 at
// oldalpha 0, new slope p1 at alpha 1.
struct Search {
    double p0, p1;
};

// Calls the search twice. The first call, made with no previous energy, records the start point
// and its slope; the coordinates are then moved by the full direction, as the driving loop would
// do, and the second call judges that trial. Only slopes are set, so the energies play no part in
// where it goes next.
void search_from(const Search& c) {
    set(glob.step, {1.0, 0.0});
    set(glob.icoords, {0.0, 0.0});
    set(glob.igradient, {c.p0, 0.0});
    glob.last_energy_set = false;
    linesearch();
    glob.last_energy_set = true;
    set(glob.icoords, {1.0, 0.0});
    set(glob.igradient, {c.p1, 0.0});
    linesearch();
}

TEST_F(StepControl, LineSearchMovesBySecantWithinLimits) {
    // The secant position is p0 / (p0 - p1), in units of the direction. Slopes -1 and 0.25 give 1
    // / 1.25 = 0.8, which is used as it is, while -1 and -0.2 give 1.25 and are held at 1.2.
    // Slopes -0.5 and -1 give -1, behind a start that descends, so the search goes forward to 1.4
    // instead.
    const std::vector<std::pair<Search, double>> cases = {
        {{-1.0, 1.0}, 0.6},  // secant 0.5, raised to 0.6
        {{-1.0, -0.5}, 1.2}, // secant 2, limited to 1.2
        {{-1.0, 3.0}, 0.6},  // secant 0.25
        {{-1.0, -0.2}, 1.2}, // still descending, far
        {{-1.0, 0.25}, 0.8}, // secant inside the limits
        {{1.0, 2.0}, -1.0},  // ascending both ends: r < 0 with p1 >= 0 stays
        {{-0.5, -1.0}, 1.4}, // steeper at alpha: extrapolate
    };
    for (const auto& [c, next] : cases) {
        SCOPED_TRACE(std::to_string(c.p0) + " " + std::to_string(c.p1));
        reset();
        setup(2, 3, 0.5);
        vnt_global::printl = 0;
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding by a plain reference default.
        const auto o = run_guarded("ls", [&, &c = c] { search_from(c); });
        EXPECT_FALSE(glob.step_accepted);
        EXPECT_NEAR(glob.icoords(1), next, 1e-15);
        EXPECT_EQ(glob.icoords(2), 0.0);
        EXPECT_EQ(glob.step(1), 1.0); // the direction stays
        // Start 0 and direction (1, 0) make the first coordinate equal to alpha, so the two can be
        // compared directly.
        EXPECT_NEAR(vnt_linesearch::alpha, glob.icoords(1), 1e-15);
        EXPECT_EQ(vnt_linesearch::oldalpha, 1.0);
        // The diagnostic lines appear at every print level.
        EXPECT_TRUE(contains(o.log, "qq Position     1.00000E+00    0.00000E+00\n")) << o.log;
        EXPECT_TRUE(contains(o.log, "newal, alpha, frac")) << o.log;
        // At print level 0 the report stays empty, which shows that the diagnostic lines go to the
        // log alone.
        EXPECT_EQ(o.report, "");
    }
}

// On acceptance the step is rewritten from the search direction to the displacement actually made,
// here 0.6 times (1, 0), and alpha and oldalpha go back to 1 and 0, ready for the next direction.
TEST_F(StepControl, LineSearchFinishesWhereTheSlopeVanishes) {
    setup(2, 3, 0.5);
    run_guarded("ls", [] { search_from({-1.0, 1.0}); }); // now at alpha 0.6
    set(glob.igradient, {1e-9, 0.0});
    const auto o = run_guarded("done", [] { linesearch(); });
    EXPECT_TRUE(glob.step_accepted);
    EXPECT_NEAR(glob.step(1), 0.6, 1e-15);
    EXPECT_EQ(vnt_linesearch::alpha, 1.0);
    EXPECT_EQ(vnt_linesearch::oldalpha, 0.0);
    EXPECT_TRUE(contains(o.log, " qq Current accepted\nqq Position ")) << o.log;
    EXPECT_TRUE(contains(o.log, "qq Step         6.00000E-01    0.00000E+00\n")) << o.log;

    // Equal slopes at both points: stop where the search stands.
    reset();
    setup(2, 3, 0.5);
    // Two slopes of -1 make the secant's denominator zero, so there is no next position to compute
    // and the trial at 1 is accepted.
    run_guarded("ls", [] { search_from({-1.0, -1.0}); });
    EXPECT_TRUE(glob.step_accepted);
    EXPECT_EQ(glob.icoords(1), 1.0);
    EXPECT_EQ(glob.step(1), 1.0);
}

// One-dimensional profiles along the search direction (1, 0): the energy and its slope at t.
struct Profile {
    std::string name;
    // Returns the energy at t and writes the slope there through the second argument.
    std::function<double(double, double&)> f;
    double t_min; // the minimum the search must settle in
};

// -exp(-(t - c)^2 / w) and its slope.
double well(double t, double c, double w, double& p) {
    // e is already negative, so the slope -2(t - c)/w * e is negative left of c and positive right
    // of it. For c = 0.2 and w = 0.05 the energy at 0 is about -0.45; at 1 it is about -3e-6 with
    // a slope of only 9e-5, which looks converged by the slope alone.
    const double e = -std::exp(-(t - c) * (t - c) / w);
    p = -2.0 * (t - c) / w * e;
    return e;
}

struct Searched {
    bool finished = false;
    // Position of the last trial handed to the search.
    double t = 0.0;
    double highest = -HUGE_VAL; // highest energy of the trials after the search turned back
    // Set when the search ended by giving up the direction, not by finding a minimum.
    bool restarted = false;
    std::string report;
};

// Drives one search from t = 0 the way the main loop does: the first point, a move by the
// direction, then a trial per call until the search accepts.
Searched search_along(const std::function<double(double, double&)>& f) {
    Searched out;
    set(glob.step, {1.0, 0.0});
    set(glob.icoords, {0.0, 0.0});
    double p = 0.0;
    glob.energy = f(0.0, p);
    set(glob.igradient, {p, 0.0});
    glob.last_energy_set = false;
    out.report = run_guarded("first", [] { linesearch(); }).report;
    // The driver, not the search, records the energy of the start point, so this has to happen
    // before the first trial replaces glob.energy.
    glob.last_energy = glob.energy;
    glob.last_energy_set = true;
    glob.icoords(1) = 1.0;
    // The limit turns a search that never accepts into a failed check on finished instead of an
    // endless loop.
    for (int call = 0; call < 200 && !out.finished; ++call) {
        // Read before the call, because a search that does not accept moves the coordinates on to
        // its next trial.
        out.t = glob.icoords(1);
        glob.energy = f(out.t, p);
        set(glob.igradient, {p, 0.0});
        out.report += run_guarded("trial", [] { linesearch(); }).report;
        out.finished = glob.step_accepted;
        // A restart clears the flag and an ordinary acceptance leaves it set, so it tells the two
        // endings apart.
        out.restarted = !glob.last_energy_set;
    }
    return out;
}

TEST_F(StepControl, LineSearchSettlesInAMinimumOfTheProfile) {
    const std::vector<Profile> profiles = {
        // Overshoot of a parabola: the first trial lies above the start.
        {"parabola",
         [](double t, double& p) {
             // The first trial at 1 has energy 1 against 0 at the start, and slope 3 against -1.
             p = -1.0 + 4.0 * t;
             return -t + 2.0 * t * t;
         },
         0.25},
        // A steep wall just ahead of the start.
        {"wall",
         [](double t, double& p) {
             // At the first trial the energy is 49 and the slope 99; the minimum lies at a
             // hundredth of that distance.
             p = -1.0 + 100.0 * t;
             return -t + 50.0 * t * t;
         },
         0.01},
        {"quartic",
         [](double t, double& p) {
             // The slopes at 0 and 1 are -1 and 3, whose secant points to 0.25, well short of the
             // minimum near 0.63, so a single move is not enough.
             p = 4.0 * t * t * t - 1.0;
             return t * t * t * t - t;
         },
         std::cbrt(0.25)},
        // Minimum at pi/8, a maximum at 3 pi/8 between it and the first trial: the secant through
        // two rising slopes points to the maximum.
        {"ridge past the minimum",
         [](double t, double& p) {
             p = -std::cos(4.0 * t);
             return -std::sin(4.0 * t) / 4.0;
         },
         std::acos(-1.0) / 8.0},
        // A Gaussian well with flat flanks, the first trial far out on one of them: the slope
        // there all but vanishes though the energy lies well above the start.
        {"narrow well", [](double t, double& p) { return well(t, 0.2, 0.05, p); }, 0.2},
        {"wide well", [](double t, double& p) { return well(t, 0.2, 0.5, p); }, 0.2},
        // The direction climbs: the minimum lies behind the start.
        {"behind the start",
         [](double t, double& p) {
             // Slopes 1 at the start and 3 at the trial put the secant zero at 1 / (1 - 3) = -0.5,
             // so the search has to accept a negative position.
             p = 1.0 + 2.0 * t;
             return t + t * t;
         },
         -0.5},
    };
    for (const Profile& c : profiles) {
        SCOPED_TRACE(c.name);
        reset();
        setup(2, 3, 0.5);
        vnt_global::printl = 0;
        double p0 = 0.0;
        const double e0 = c.f(0.0, p0);
        const Searched s = search_along(c.f);
        ASSERT_TRUE(s.finished);
        EXPECT_FALSE(s.restarted);
        EXPECT_NEAR(s.t, c.t_min, 1e-6);
        double p = 0.0;
        // The slope also vanishes on a maximum or a flat flank; asking for an energy below the
        // start rules out settling on one that lies higher.
        EXPECT_LT(c.f(s.t, p), e0);
        EXPECT_NEAR(glob.step(1), s.t, 1e-12); // the step is the whole displacement
        EXPECT_EQ(vnt_linesearch::alpha, 1.0);
    }
}

TEST_F(StepControl, LineSearchWithoutAnyDecreaseRestartsTheOptimiser) {
    // The slope says downhill, the energy rises both ways (a gradient that does not belong to
    // the energy): the search halves back towards the start and then gives the direction up.
    setup(2, 3, 0.5);
    // The slope is -1 everywhere, and equal slopes alone would end the search at the first trial,
    // as in LineSearchFinishesWhereTheSlopeVanishes. It is the energy, 1e4 above the start at t =
    // 1, that has to send it back.
    const Searched s = search_along([](double t, double& p) {
        p = -1.0;
        return 1e4 * t * t;
    });
    ASSERT_TRUE(s.finished);
    EXPECT_TRUE(s.restarted);
    EXPECT_LT(std::abs(s.t), 1e-6);
    EXPECT_TRUE(contains(s.report, " Step too small, restarting optimiser.")) << s.report;
}

// Plays the main loop: each cycle evaluates energy and gradient, lets the search judge the point,
// and asks L-BFGS for a new direction only once the search has accepted. Cycles count evaluations
// and steps count accepted points.
TEST_F(StepControl, LineSearchDrivesLbfgsToTheMinimumOfAQuadratic) {
    constexpr int n = 12;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec> q(n, Vec(n));
    for (auto& row : q)
        for (auto& x : row)
            x = u(rng);
    std::vector<Vec> a(n, Vec(n, 0.0));
    Vec b(n);
    // Builds a = q^T q + 0.5 I, which is symmetric with eigenvalues of at least 0.5. The quadratic
    // therefore has exactly one minimum, where a x = b.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                a[i][j] += q[k][i] * q[k][j];
        a[i][i] += 0.5;
        b[i] = u(rng);
    }
    setup(n, 3, 0.5);
    glob.iopt = 3;
    vnt_global::printl = 0;
    vnt_lbfgs_init(n, n);
    glob.step_accepted = true;
    int steps = 0;
    double gnorm = 1.0;
    // Collects the search's diagnostic lines, which are written even at print level 0.
    testing::Captured_unit log(kestro::units::run_log, "qq");
    for (int cycle = 0; cycle < 2000 && steps <= 30; ++cycle) {
        double e = 0.0;
        gnorm = 0.0;
        for (int i = 0; i < n; ++i) {
            double gi = -b[i];
            for (int j = 0; j < n; ++j)
                gi += a[i][j] * glob.icoords(j + 1);
            glob.igradient(i + 1) = gi;
            // gi is a x - b, so 0.5 * (gi - b) * x sums to 0.5 x^T a x - b^T x. This needs gi
            // complete, hence its place after the inner loop.
            e += glob.icoords(i + 1) * (0.5 * (gi - b[i]) + 0.0);
            gnorm += gi * gi;
        }
        gnorm = std::sqrt(gnorm);
        glob.energy = e;
        if (gnorm < 1e-10)
            break;
        linesearch();
        // An unfinished search has already moved the coordinates to its next trial, so the next
        // cycle only has to evaluate there; adding the step again would displace that trial.
        if (!glob.step_accepted)
            continue;
        ++steps;
        // The three calls depend on their order: L-BFGS writes the raw direction into glob.step,
        // vnt_scalestep gives it its length, and only then is it added to the coordinates.
        vnt_lbfgs_step(glob.icoords.flat(), glob.igradient.flat(), glob.step.flat());
        vnt_scalestep();
        for (int i = 1; i <= n; ++i)
            glob.icoords(i) += glob.step(i);
        // glob.energy still belongs to the accepted point, since the moved coordinates are
        // evaluated in the next cycle. It becomes the reference for that search.
        glob.last_energy = glob.energy;
        glob.last_energy_set = true;
    }
    EXPECT_LT(gnorm, 1e-10);
    EXPECT_LE(steps, 30);
}

class LinesearchCheckpoint : public StepControl {
protected:
    // The checkpoint has a fixed relative name, so each test runs inside a scratch directory, away
    // from files of the same name elsewhere.
    void SetUp() override {
        StepControl::SetUp();
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("lsck"));
    }
    void TearDown() override {
        // Goes back to the directory saved in SetUp, so that later tests do not start in the
        // scratch directory.
        std::filesystem::current_path(old_dir);
        StepControl::TearDown();
    }
    std::filesystem::path old_dir;
};

TEST_F(LinesearchCheckpoint, RoundTripAndRefusals) {
    setup(3, 2, 0.3);
    set(vnt_linesearch::oldgradient, {1.5, -2.5, 1e-300});
    // Differs from the 0.1 that setup would derive, so finding it after the read proves that it
    // came from the file.
    tr.radius = 0.125;
    vnt_checkpoint_linesearch_write();
    const auto saved = tr;
    reset();
    // The new limit of 0.9 would give a maximum radius of 0.9; the 0.3 expected below can only
    // come from the checkpoint. The number of variables must stay the same for the file to be
    // accepted.
    setup(3, 2, 0.9);
    bool tok = false;
    vnt_checkpoint_linesearch_read(tok);
    EXPECT_TRUE(tok);
    EXPECT_EQ(values(vnt_linesearch::oldgradient), (Vec{1.5, -2.5, 1e-300}));
    EXPECT_EQ(tr.initial_radius, saved.initial_radius);
    EXPECT_EQ(tr.max_radius, 0.3);
    EXPECT_EQ(tr.radius, 0.125);
    EXPECT_EQ(tr.min_radius, 1e-7);

    // Plain scaling keeps no file and reads none.
    glob.iline = 0;
    // Removes the file of the first part, so that its absence afterwards shows that the write did
    // nothing.
    std::filesystem::remove("vnt_linesearch.chk");
    vnt_checkpoint_linesearch_write();
    EXPECT_FALSE(std::filesystem::exists("vnt_linesearch.chk"));
    tok = false;
    vnt_checkpoint_linesearch_read(tok);
    // With plain scaling there is nothing to restore, so a missing file counts as success; with
    // iline 1 the same situation is a failure.
    EXPECT_TRUE(tok);

    glob.iline = 1;
    struct Case {
        const char* name;
        // Number of variables the file is written with; 0 means that no file is written.
        int nivar_written;
        const char* warning;
    };
    for (const Case& c : {Case{"missing", 0, "File vnt_linesearch.chk not found"},
                          Case{"other size", 4, "Error reading CG checkpoint file"}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove("vnt_linesearch.chk");
        if (c.nivar_written > 0) {
            setup(c.nivar_written, 1, 0.3);
            vnt_checkpoint_linesearch_write();
            // Back to 3 variables, so the arrays no longer match the file written for 4.
            setup(3, 1, 0.3);
        }
        tok = true;
        const auto o = run_guarded("ck", [&] { vnt_checkpoint_linesearch_read(tok); });
        EXPECT_FALSE(tok);
        EXPECT_TRUE(contains(o.report, std::string("Checkpoint reading WARNING: ") + c.warning))
            << o.report;
        // A failed read must also release the unit, or a later checkpoint could not open it.
        EXPECT_FALSE(kestro::units::is_open(vnt_checkpoint::checkpoint_unit));
    }
}

// A search resumed from the file goes on from where it stood; a file that ends after the
// arrays (written without the position) starts a new search.
TEST_F(LinesearchCheckpoint, SearchPositionComesBack) {
    setup(2, 3, 0.3);
    set(vnt_linesearch::oldgradient, {0.5, -0.5});
    // Neither value is one that a new search starts with (1 and 0), so a read that skips them
    // would be noticed.
    vnt_linesearch::alpha = 0.6;
    vnt_linesearch::oldalpha = 1.0;
    vnt_checkpoint_linesearch_write();
    reset();
    setup(2, 3, 0.3);
    bool tok = false;
    vnt_checkpoint_linesearch_read(tok);
    EXPECT_TRUE(tok);
    EXPECT_EQ(vnt_linesearch::alpha, 0.6);
    EXPECT_EQ(vnt_linesearch::oldalpha, 1.0);

    const int u = vnt_checkpoint::checkpoint_unit;
    ASSERT_TRUE(vnt_checkpoint::open_write(u, "vnt_linesearch.chk"));
    vnt_checkpoint::write_separator(u, "Linesearch-Arrays");
    // The previous gradient comes first, then the four radius values, of which the third, 0.2, is
    // the current radius. The END separator follows directly, where a full file would hold the
    // search position.
    vnt_checkpoint::Record_out().put(Vec{0.25, 0.75}).put(0.1).put(0.3).put(0.2).put(1e-7).write(u);
    vnt_checkpoint::write_separator(u, "END");
    vnt_checkpoint::close(u);
    reset();
    setup(2, 3, 0.3);
    tok = false;
    vnt_checkpoint_linesearch_read(tok);
    EXPECT_TRUE(tok);
    EXPECT_EQ(values(vnt_linesearch::oldgradient), (Vec{0.25, 0.75}));
    EXPECT_EQ(tr.radius, 0.2);
    // Without a stored position the read still succeeds, and alpha and oldalpha hold the 1 and 0
    // of a fresh search.
    EXPECT_EQ(vnt_linesearch::alpha, 1.0);
    EXPECT_EQ(vnt_linesearch::oldalpha, 0.0);
    EXPECT_FALSE(kestro::units::is_open(u));
}

} // namespace
} // namespace zarku
