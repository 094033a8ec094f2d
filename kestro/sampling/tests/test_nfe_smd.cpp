// Steered MD: interpolation of handles and spring constants in time, the work of a pull on a
// frozen variable against the integral done by hand, the work line and trailer, a second force
// call within one step, the wrapped torsion, forces against central differences, the set-up
// report and the refusals of set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_smd_hooks.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace smd = nfe_smd_hooks;
namespace proxy = nfe_kestro_proxy;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Scratch_folder;
using kestro::testing::slurp;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;
constexpr double pi = std::numbers::pi;

std::string distance_cv(const std::string& more) {
    return " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n " + more + " /\n";
}

// The method under test keeps its state in namespace variables that outlive a test. The fixture
// therefore sets the run options before each test and afterwards shuts the method down and puts
// back the settings a test may have changed. Tests go through setup() first, then force() for each
// evaluation, and read the results from smd:: and from the members below.
class Smd : public ::testing::Test {
protected:
    // A run of 100 steps makes the run fraction step/100, so a path ends at step 100. Tests that
    // need other options change them between SetUp and setup(), since set-up reads them.
    void SetUp() override {
        run_options::mdi.nstlim = 100;
        run_options::mdi.imin = 0;
        run_options::mdr.dt = 0.002;
        run_options::mdr.t = 0;
        proxy::remember_rem(0);
    }
    void TearDown() override {
        {
            // The exit call may write to unit 6, so it runs under a capture that ends with this
            // block and keeps the test output quiet.
            Unit_capture quiet(6);
            smd::on_kestro_exit();
        }
        // Set-up itself rewrites output_freq (0 becomes 1, and 1000 becomes 100 in a 100-step
        // run), and a group may name another output_file. Without these lines the next test would
        // start from the values of the last one.
        smd::output_file = Fixed_text<256>("nfe-smd.txt");
        smd::output_freq = 50;
        smd::cv_file = Fixed_text<256>("nfe-smd-cv");
        proxy::nfe_real_mdstep = false;
        proxy::remember_rem(proxy::rem_unset);
        run_options::mdi.imin = 0;
        // The exit call closes the work file on unit 79. This loop catches a unit still open after
        // a test that stopped half way, which would otherwise reach the next set-up.
        for (const int u : {92, 79})
            if (units::is_open(u))
                units::close(u);
    }
    // Set-up with `group` after the cntrl group of the option file and `cv` as the CV file; the
    // exit status (-1 when set-up returned) and the run log.
    int setup(const std::string& group, const std::string& cv, std::string& log) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before set-up opens it.
        std::ofstream("nfe-smd-cv") << cv;
        // Unit 5 plays the option file, and on_kestro_init gets the same unit number. With an
        // empty `group` the text holds only &cntrl, which is how a test asks for no steered MD.
        Unit_input options(5, "title\n &cntrl\n /\n" + group);
        Unit_capture out(6);
        // One mass for each of the four atoms, to match Nfe_atoms and the twelve coordinates in
        // x_.
        const std::vector<double> mass(4, 12.0);
        const int status = exit_status_of([&] { smd::on_kestro_init(5, mass, x_); });
        // The text is fetched while the capture is still in scope, and on a refusal too, because
        // exit_status_of hands control back here in both cases.
        log = out.text();
        return status;
    }
    // One force call; a real MD step when `step`.
    double force(bool step, std::vector<double>& f) {
        // Forces start from zero, so what comes back in `f` is the method's contribution alone and
        // can be compared directly with a gradient.
        f.assign(x_.size(), 0.0);
        double e = 0;
        // The flag tells a time step from a mere evaluation: only a call made with it set advances
        // smd::mdstep and the work. It is cleared again after the call so that a direct on_force
        // in a test does not count as a step.
        proxy::nfe_real_mdstep = step;
        smd::on_force(x_, f, wdriven_, udriven_, e);
        proxy::nfe_real_mdstep = false;
        return e;
    }
    // Atoms 1 and 2 are 1 A apart; 1-2-3-4 is a torsion of -3.1 rad.
    std::vector<double> x_ = {1, 0, 0, 0, 0, 0, 0, 0, 1.5, std::cos(-3.1), std::sin(-3.1), 1.5};
    // Filled in by on_force and kept between calls. After a pull wdriven_ equals smd::work, and
    // udriven_ is k/2 (handle - value)^2 with no wrapping of the difference.
    double wdriven_ = 0, udriven_ = 0;
    Scratch_folder scratch_{"smd"};
    Nfe_atoms atoms_{4};
};

// mode_eval takes the run fraction t and spreads the values evenly over 0 to 1. Outside that range
// the end value holds, so -0.5 gives the first value and 7.0 the last, and a single value is
// constant for any t.
TEST(SmdModeEval, LinesAndSplinesAtTheirPoints) {
    struct Case {
        smd::Mode mode;
        std::vector<double> v;
        double t, expected;
    };
    const auto L = smd::Mode::lines, S = smd::Mode::spline;
    // Worked values: lines through {1, 5, 2} at 0.75 are half way along the second interval, (5 +
    // 2) / 2 = 3.5. The spline has zero slope at both ends, so {0, 1} at s = 0.25 gives 3s^2 -
    // 2s^3 = 0.1875 - 0.03125 = 0.15625. For {0, 1, 4} at 0.75 the inner tangent 2 adds 0.125 * 2
    // to the mean 2.5, which makes 2.75.
    const std::vector<Case> cases = {
        {L, {1, 3}, 0.5, 2.0},
        {L, {1, 3}, -0.5, 1.0},
        {L, {1, 3}, 1.0, 3.0},
        {L, {1, 3}, 7.0, 3.0},
        {L, {1, 5, 2}, 0.75, 3.5},
        {S, {0, 1}, 0.25, 0.15625},
        {S, {0, 1, 4}, 0.75, 2.75},
        {S, {0, 1, 4}, 0.5, 1.0},
        {S, {4}, 0.3, 4.0},
        {L, {4}, -1.0, 4.0},
        {S, {2, 2, 2, 2}, 0.4, 2.0},
        // Hermite with the interior tangent (4 - 0) / 2 on the first interval at s = 0.5.
        {S, {0, 1, 4}, 0.25, 0.5 * 1 + 0.125 * 0 + 0.5 * 0 + (0.125 - 0.25) * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(smd::mode_eval(c.mode, c.v, c.t), c.expected, 1e-14);
    }
}

// The handle is read back after each step and must sit at the path value for step/100.
TEST_F(Smd, HandleAndSpringFollowTheRunFraction) {
    std::string log;
    ASSERT_EQ(
        setup(" &smd\n output_freq = 10 /\n",
              distance_cv("path = 1, 3, npath = 2, path_mode = 'lines', harm = 10, nharm = 1"),
              log),
        -1)
        << log;
    std::vector<double> f;
    // The loop goes 20 steps past nstlim on purpose. At step 50 the handle is 1 + 0.5 * (3 - 1) =
    // 2, and from step 100 on it stays at 3 instead of running beyond the path.
    for (int step = 0; step <= 120; ++step) {
        force(true, f);
        const smd::Steered_colvar_t& s = smd::cv[0];
        if (step == 50) {
            EXPECT_DOUBLE_EQ(s.handle_position, 2.0);
            EXPECT_EQ(s.spring_constant, 10.0);
        }
        if (step >= 100) {
            EXPECT_EQ(s.handle_position, 3.0);
        }
    }
    // Steps 0 to 120 make 121 calls. The counter goes on rising after the handle has stopped.
    EXPECT_EQ(smd::mdstep, 121);
}

// Handle from a to b on a variable that does not move (value s): the work is the change of the
// restraint energy, k/2 [(b - s)^2 - (a - s)^2], for any path shape in time.
TEST_F(Smd, WorkOnAFrozenVariableIsTheChangeOfTheRestraintEnergy) {
    // s is the distance of atoms 1 and 2 in x_, which no force call moves, and k repeats the harm
    // value in the group text below. Change either one together with its source.
    const double s = 1.0, k = 7.25;
    // Both shapes run from 0.9 to 2.4 and differ only in between. The second names no path_mode
    // and so takes the spline. With the variable fixed, the force is linear in the handle, so a
    // trapezoid sum over the steps telescopes to the energy difference whatever the shape.
    for (const char* shape : {"path = 0.9, 2.4, npath = 2, path_mode = 'LINES'",
                              "path = 0.9, 1.2, 2.0, 2.4, npath = 4"}) {
        SCOPED_TRACE(shape);
        std::string log;
        ASSERT_EQ(setup(" &smd\n output_freq = 1000 /\n",
                        distance_cv(std::string(shape) + ", harm = 7.25, nharm = 1"), log),
                  -1)
            << log;
        // An output interval longer than the run is cut to the run length, which puts work lines
        // at steps 0 and 100.
        EXPECT_EQ(smd::output_freq, 100);
        std::vector<double> f;
        for (int step = 0; step <= 100; ++step) {
            force(true, f);
            // There is no earlier handle position at the first step, so no work can have been done
            // yet.
            if (step == 0) {
                EXPECT_EQ(smd::work, 0.0);
            }
            // An extra evaluation within the step adds nothing to the work.
            const double before = smd::work;
            force(false, f);
            EXPECT_EQ(smd::work, before);
            // Two calls were made in this pass but only the real step counts.
            EXPECT_EQ(smd::mdstep, step + 1);
        }
        const double a = 0.9, b = 2.4;
        // With these numbers 3.625 * (1.96 - 0.01) = 7.06875. The tolerances below are relative to
        // it and leave room only for rounding over the hundred steps.
        const double expected = 0.5 * k * ((b - s) * (b - s) - (a - s) * (a - s));
        EXPECT_NEAR(smd::work, expected, 1e-10 * std::abs(expected));
        EXPECT_NEAR(wdriven_, expected, 1e-10 * std::abs(expected));
        EXPECT_NEAR(udriven_, 0.5 * k * (b - s) * (b - s), 1e-12);

        // Work lines at steps 0 and 100, the first with no work; the trailer at the end.
        smd::on_kestro_exit();
        // Exit turns the method off and closes unit 79, so the file is complete before it is read
        // and the second shape can be set up afresh in the same test. TearDown then calls exit on
        // a method that is already off.
        EXPECT_EQ(smd::ncolvars, 0);
        EXPECT_FALSE(units::is_open(79));
        std::istringstream file(slurp("nfe-smd.txt"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(file, l);)
            lines.push_back(l);
        // Three header lines, the work lines of steps 0 and 100, and three trailer lines.
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[0], "#");
        EXPECT_EQ(lines[1], "# MD time (ps), CV, handle_position, spring_constant, work");
        EXPECT_EQ(lines[3], "      0.0000       1.00000000       0.90000000       7.25000000 "
                            "      0.00000000");
        // The time takes 12 characters and a blank, the value, handle and spring 16 and a blank
        // each, and the work 16 with nothing after it: 13 + 51 + 16 = 80.
        EXPECT_EQ(lines[3].size(), 13u + 3 * 17 + 16);
        char want[128];
        std::snprintf(want, sizeof want, "%16.8f", expected);
        // Only the work column is compared here. The trailer below repeats the same work with ten
        // decimals instead of eight.
        EXPECT_TRUE(lines[4].ends_with(want)) << lines[4];
        std::snprintf(want, sizeof want, "# <> total work done: %16.10f", expected);
        EXPECT_EQ(lines[5], "#");
        EXPECT_EQ(lines[6], want);
        EXPECT_EQ(lines[7], "#");
    }
}

// Handle and variable lie on either side of the cut at pi. Restraint energy and force must use the
// short way round, while udriven_ keeps the plain difference. Both path values are 3.1, so the
// handle does not depend on time.
TEST_F(Smd, TorsionEnergyWrapsWhileTheDrivenEnergyDoesNot) {
    std::string log;
    ASSERT_EQ(setup(" &smd\n /\n",
                    " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
                    " path = 3.1, 3.1, npath = 2, harm = 4.0, nharm = 1 /\n",
                    log),
              -1)
        << log;
    std::vector<double> f;
    const double e = force(true, f);
    ASSERT_NEAR(smd::cv[0].cv_value, -3.1, 1e-12);
    // 3.1 - (-3.1) = 6.2, less one turn is about -0.0832. The restraint energy is then about
    // 0.0138, against 76.88 for the unwrapped driven energy. The negative sign means the torsion
    // is pushed down through -pi to reach 3.1.
    const double wrapped = 6.2 - 2 * pi;
    EXPECT_NEAR(e, 0.5 * 4.0 * wrapped * wrapped, 1e-12);
    EXPECT_NEAR(udriven_, 0.5 * 4.0 * 6.2 * 6.2, 1e-12);
    EXPECT_NEAR(smd::fcv_curr[0], 4.0 * wrapped, 1e-12);
}

// One distance, one angle and one torsion act together, so the sum over variables is checked along
// with each gradient. The distance also has a spring that changes in time.
TEST_F(Smd, ForcesAreMinusTheGradientOfTheRestraintEnergy) {
    std::string log;
    ASSERT_EQ(setup(" &smd\n /\n",
                    distance_cv("path = 2.2, 2.0, npath = 2, harm = 12, 30, nharm = 2") +
                        " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 1, 2, 3,\n"
                        " path = 1.0, 2.0, npath = 2, harm = 5, nharm = 1 /\n"
                        " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
                        " path = 0.5, 2.5, npath = 2, harm = 3, nharm = 1 /\n",
                    log),
              -1)
        << log;
    std::vector<double> f;
    for (int step = 0; step < 37; ++step)
        force(true, f); // handles and springs part of the way
    // A copy, because x_ is overwritten inside the loop and force() reads its coordinates from x_.
    const std::vector<double> x0 = x_;
    for (const std::vector<double>& x :
         {x0, std::vector<double>{0.1, 0.2, -0.3, 0, 0, 0, 0.2, 0.1, 1.4, 1.1, -0.9, 1.2}}) {
        x_ = x;
        // Not a real step, so the handles and springs stay where step 37 put them. If time moved
        // on between evaluations, the energy would no longer be a function of the coordinates
        // alone and the differences would mean nothing.
        const double e = force(false, f);
        // A restraint that was switched off would pass the gradient check with zeros, so the
        // energy must be positive first.
        EXPECT_GT(e, 0);
        // Calls on_force directly with its own work and energy variables, leaving the members
        // alone. The step flag is false here because force() cleared it.
        const auto energy = [&](const std::vector<double>& y) {
            std::vector<double> g(y.size(), 0.0);
            double ey = 0, w = 0, u = 0;
            smd::on_force(y, g, w, u, ey);
            return ey;
        };
        EXPECT_LE(kestro::testing::fd_error(x, f, energy), 1e-6);
    }
    // The many evaluations of the difference check must have left the step count at 37.
    EXPECT_EQ(smd::mdstep, 37);
}

// The log is pinned from its first character up to the first variable's type, then at its closing
// line. What the variable prints in between is left open.
TEST_F(Smd, SetUpReport) {
    std::string log;
    ASSERT_EQ(setup(" &smd\n output_freq = 0, output_file = 'pull.txt' /\n",
                    distance_cv("path = 1, 2, 3, 4, 5, 6, npath = 6, harm = 2.5, nharm = 1,"
                                " harm_mode = 'lines'"),
                    log),
              -1)
        << log;
    // An output_freq of 0 is raised to 1, and the report shows the corrected value with its time,
    // 1 * 0.002 ps.
    EXPECT_EQ(smd::output_freq, 1);
    const std::string stars = " *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *  *"
                              "  *  *";
    // Checks the literal, not the program: 24 stars, two characters for the first and three for
    // each of the others, make 71.
    ASSERT_EQ(stars.size(), 71u);
    // The path breaks after four values, modes are printed in upper case however they were typed,
    // and the path_mode left out of the group is reported as SPLINE.
    const std::string expected =
        " NFE :  *  *  *  *  *  *  *  *  S T E E R E D  M.D.  *  *  *  *  *  *  *  *  *\n"
        " NFE : \n"
        " NFE : output_file = pull.txt\n"
        " NFE : output_freq = 1 (0.0020 ps)\n"
        " NFE : \n"
        " NFE : CV #1\n"
        " NFE : \n"
        " NFE :  <> path = (1.0000, 2.0000, 3.0000, 4.0000,\n"
        " NFE :      5.0000, 6.0000)\n"
        " NFE :  <> path_mode = SPLINE\n"
        " NFE :  <> harm = (2.5000)\n"
        " NFE :  <> harm_mode = LINES\n"
        " NFE : \n"
        " NFE :   type = 'DISTANCE'\n";
    EXPECT_TRUE(log.starts_with(expected)) << log;
    EXPECT_TRUE(log.ends_with(" NFE : \n NFE : " + stars + "\n\n")) << log;
    EXPECT_TRUE(units::is_open(79));
}

// The CV file is valid and present, so only the absent &smd group can keep the method off.
TEST_F(Smd, NoGroupLeavesSteeredMdOff) {
    std::string log;
    ASSERT_EQ(setup("", distance_cv("path = 1, 2, npath = 2, harm = 1, nharm = 1"), log), -1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(smd::ncolvars, 0);
    EXPECT_FALSE(units::is_open(79));
    EXPECT_FALSE(units::is_open(92));
    // None of the values is zero, so a call that cleared its arguments would be noticed as well as
    // one that added to them. on_force is called directly because force() would reset the forces.
    std::vector<double> f(12, 0.5);
    double w = 3, u = 4, e = 5;
    proxy::nfe_real_mdstep = true;
    smd::on_force(x_, f, w, u, e);
    EXPECT_EQ(f, std::vector<double>(12, 0.5));
    EXPECT_EQ(w, 3.0);
    EXPECT_EQ(u, 4.0);
    EXPECT_EQ(e, 5.0);
    Unit_capture out(6);
    smd::on_kestro_exit();
    // With the method off, exit prints nothing.
    EXPECT_EQ(out.text(), "");
}

// Each case departs in one respect from a set-up that works, must stop with status 1 and must give
// its message in full.
TEST_F(Smd, Refusals) {
    const std::string ok = "path = 1, 2, npath = 2, harm = 1, nharm = 1";
    struct Case {
        const char* name;
        int imin, nstlim;
        std::string group, cv, message;
    };
    const std::vector<Case> cases = {
        {"minimisation", 1, 100, " &smd\n /\n", distance_cv(ok), "imin.ne.0 is not supported"},
        {"no steps", 0, 0, " &smd\n /\n", distance_cv(ok),
         "nstlim (0) must be positive for steered MD"},
        {"unreadable group", 0, 100, " &smd\n output_freq = 'x' /\n", distance_cv(ok),
         "Cannot read smd namelist: &smd: bad integer value 'x' for key 'output_freq' (line 2 of "
         "the group: \" output_freq = 'x' /\")"},
        {"no variable", 0, 100, " &smd\n /\n", "nothing\n",
         "no variable(s) in the CV file nfe-smd-cv"},
        {"one path value", 0, 100, " &smd\n /\n",
         distance_cv(ok) + distance_cv("path = 1, npath = 1, harm = 1, nharm = 1"),
         "'path' for CV #2 contains less than 2 values"},
        {"no harm", 0, 100, " &smd\n /\n", distance_cv("path = 1, 2, npath = 2"),
         "'harm' for CV #1 contains less than 1 value"},
        {"negative harm", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 2, harm = 1, -2, nharm = 2"),
         "CV #1 : harm(2) is negative"},
        {"harm_mode", 0, 100, " &smd\n /\n", distance_cv(ok + ", harm_mode = 'linear'"),
         "CV #1 : unknown harm_mode = 'LINEAR'"},
        {"path_mode", 0, 100, " &smd\n /\n", distance_cv(ok + ", path_mode = 'Cubic'"),
         "CV #1 : unknown path_mode = 'CUBIC'"},
        {"npath above the list", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 20001, harm = 1, nharm = 1"),
         "CV #1 : npath (20001) exceeds the 20000 entries of the path list"},
        {"nharm above the list", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 2, harm = 1, nharm = 20001"),
         "CV #1 : nharm (20001) exceeds the 20000 entries of the harm list"},
        {"path not finite", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, NaN, npath = 2, harm = 1, nharm = 1"),
         "Cannot read &colvar namelist: &colvar: path(2) = nan is not a finite number (line 3 of "
         "the group: \" path = 1, NaN, npath = 2, harm = 1, nharm = 1 /\")"},
        {"harm not finite", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 2, harm = Inf, nharm = 1"),
         "Cannot read &colvar namelist: &colvar: harm(1) = inf is not a finite number (line 3 of "
         "the group: \" path = 1, 2, npath = 2, harm = Inf, nharm = 1 /\")"},
        // Counts that do not match their lists would read zeros or drop values.
        {"npath above the values", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 5, harm = 1, nharm = 1"),
         "CV #1 : npath = 5 but path gives 2 values"},
        {"npath below the values", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, 3, npath = 2, harm = 1, nharm = 1"),
         "CV #1 : npath = 2 but path gives 3 values"},
        {"nharm above the values", 0, 100, " &smd\n /\n",
         distance_cv("path = 1, 2, npath = 2, harm = 1, nharm = 3"),
         "CV #1 : nharm = 3 but harm gives 1 value"},
        {"a path value skipped", 0, 100, " &smd\n /\n",
         distance_cv("path(1) = 1, path(3) = 2, npath = 3, harm = 1, nharm = 1"),
         "CV #1 : path(2) is not given"},
        {"negative distance", 0, 100, " &smd\n /\n",
         distance_cv("path = -1, 2, npath = 2, harm = 1, nharm = 1"),
         "CV #1 : path(1) = -1.0000 is below 0.0000, the least value of the variable"},
        {"work file", 0, 100, " &smd\n output_file = 'no/such/dir/w.txt' /\n", distance_cv(ok),
         "failed to open 'no/such/dir/w.txt' for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set after SetUp, which fills in the usual values, and before setup(), which reads them.
        run_options::mdi.imin = c.imin;
        run_options::mdi.nstlim = c.nstlim;
        std::string log;
        EXPECT_EQ(setup(c.group, c.cv, log), 1);
        // The search includes the line breaks around the message, so a message with extra text at
        // its end would not match.
        EXPECT_NE(log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos) << log;
        // A stopped set-up leaves the method off, its files closed.
        EXPECT_EQ(smd::ncolvars, 0);
        EXPECT_TRUE(smd::cv.empty());
        EXPECT_FALSE(units::is_open(92));
        EXPECT_FALSE(units::is_open(79));
        // The fixture is recycled by hand so that each case meets the same starting state. The
        // test framework's own TearDown after the last case then acts on a fresh SetUp.
        TearDown();
        SetUp();
    }
}

} // namespace
