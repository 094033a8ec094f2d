// String method with swarms: the cycle of restrained and free steps with its announcements, the
// defaults that never restrain, the report flags of `report_centers`, the set-up report and the
// data file, forces against central differences of the restraint energy, and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/core/run_options.h"
#include "kestro/sampling/nfe_kestro_proxy.h"
#include "kestro/sampling/nfe_stsm_hooks.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "kestro/terms/tests/finite_difference.h"
#include "lib/tests/unit_capture.h"
#include "lib/units.h"

namespace {

using namespace kestro;
namespace stsm = nfe_stsm_hooks;
namespace proxy = nfe_kestro_proxy;
using kestro::testing::exit_status_of;
using kestro::testing::Nfe_atoms;
using kestro::testing::Scratch_folder;
using kestro::testing::slurp;
using kestro::testing::Unit_capture;
using kestro::testing::Unit_input;

// A distance 1-2 held at 1.4 and an angle 1-2-3 held at 1.9.
const std::string two_cvs = " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2,\n"
                            " anchor_position = 1.4, anchor_strength = 30 /\n"
                            " &colvar\n cv_type = 'ANGLE', cv_ni = 3, cv_i = 1, 2, 3,\n"
                            " anchor_position = 1.9, anchor_strength = 8 /\n";

// The method's state is again in namespace variables, so a test or a pass of a loop that sets up
// the method once more has to go through TearDown first. Tests call setup(), then force(), and
// look at the returned energy, f_, the captured log and stsm::.
class Stsm : public ::testing::Test {
protected:
    // 300 steps leave room for the longest loop here, 200 steps. A cycle longer than nstlim would
    // be cut.
    void SetUp() override {
        run_options::mdi.nstlim = 300;
        run_options::mdr.dt = 0.002;
        run_options::mdr.t = 0;
    }
    void TearDown() override {
        // Both exit calls run after every test, including those where set-up was refused or the
        // method was off.
        stsm::on_kestro_exit();
        stsm::on_multikestro_exit();
        // Set-up corrects output_freq in place, for example from 0 to 1, so it has to be put back
        // for the next test.
        stsm::output_freq = 50;
        stsm::cv_file = Fixed_text<256>("nfe-stsm-cv");
        proxy::nfe_real_mdstep = false;
        for (const int u : {96, 81})
            if (units::is_open(u))
                units::close(u);
    }
    // Writes the CV file, puts `group` after &cntrl on unit 5 and runs the set-up. Returns -1 when
    // set-up came back normally and otherwise its exit status, with the text of unit 6 in `log`
    // either way.
    int setup(const std::string& group, const std::string& cv, std::string& log) {
        std::ofstream("nfe-stsm-cv") << cv;
        Unit_input options(5, "title\n &cntrl\n /\n" + group);
        Unit_capture out(6);
        const std::vector<double> mass(4, 12.0);
        const int status = exit_status_of([&] { stsm::on_kestro_init(5, mass); });
        log = out.text();
        return status;
    }
    // One force call (a real MD step when `step`): the energy, the forces in f_, the log.
    double force(bool step, std::string& log) {
        // f_ is cleared first so that it holds this call's forces alone. That lets a test demand
        // exact zeros on a free step.
        f_.assign(x_.size(), 0.0);
        double e = 0;
        Unit_capture out(6);
        // Set for this one call only. With `step` false the method evaluates at its present cycle
        // position and does not move on.
        proxy::nfe_real_mdstep = step;
        stsm::on_force(x_, f_, e);
        proxy::nfe_real_mdstep = false;
        log = out.text();
        return e;
    }
    // Away from both anchors: the distance 1-2 is about 1.304 against 1.4 and the angle about 1.94
    // against 1.9. A restrained step therefore has a positive energy.
    std::vector<double> x_ = {0, 0, 0, 1.3, 0.1, 0, 1.7, 1.4, 0.2, 2.9, 1.6, 1.1};
    std::vector<double> f_;
    Scratch_folder scratch_{"stsm"};
    Nfe_atoms atoms_{4};
};

// One cycle is equilibration plus release, 10 + 20 = 30 steps, and the restraint acts in the first
// 10. Three repeats share one set of anchors, so a new restraint is announced every 90 steps and a
// restored one at the other cycle starts.
TEST_F(Stsm, CyclesOfRestrainedAndFreeStepsWithTheirAnnouncements) {
    std::string log;
    ASSERT_EQ(setup(" &stsm\n equilibration = 10, release = 20, repeats = 3 /\n", two_cvs, log), -1)
        << log;
    EXPECT_EQ(stsm::run_freq, 30);
    const std::string block_end = " NFE : #   << colvar(1) = 1.400000 >>\n"
                                  " NFE : #   << colvar(2) = 1.900000 >>\n"
                                  " NFE : #   equilibration begins...\n\n";
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        // An evaluation that is not a step first: it sees the same cycle position.
        std::string extra;
        // The evaluation comes before the step of the same pass because the step moves the
        // position on. Energy and announcement must then agree, even at a cycle start, where both
        // calls print the block.
        const double e0 = force(false, extra);
        const double e = force(true, log);
        EXPECT_EQ(e, e0);
        EXPECT_EQ(extra, log);
        // Steps 0 to 9 are restrained, 10 to 29 free, 30 to 39 restrained again.
        const bool restrained = step % 30 < 10;
        if (restrained) {
            EXPECT_GT(e, 0.0);
        } else {
            // Exact zeros: in the free stretch nothing may be left of the restraint, not even
            // rounding.
            EXPECT_EQ(e, 0.0);
            EXPECT_EQ(f_, std::vector<double>(12, 0.0));
        }
        if (step % 30 != 0) {
            EXPECT_EQ(log, "");
            continue;
        }
        // Steps 0, 90 and 180 open a new round of three repeats. Steps 30, 60, 120 and 150 only
        // restore the anchors.
        const bool fresh = step == 0 || step == 90 || step == 180;
        EXPECT_EQ(log, std::string("\n NFE : #   ") +
                           (fresh ? "new restraint:" : "restoring restraint:") + "\n" + block_end);
    }
    // 400 calls were made, half of them real steps.
    EXPECT_EQ(stsm::mdstep, 200);
}

// Without equilibration the restrained stretch is empty, and the cycle length is 1 instead of 0.
// Each call thus stands at the start of a cycle and announces a new restraint while applying none.
TEST_F(Stsm, TheDefaultsNeverRestrain) {
    std::string log;
    ASSERT_EQ(setup(" &stsm\n /\n", two_cvs, log), -1) << log;
    EXPECT_EQ(stsm::run_freq, 1);
    for (int step = 0; step < 5; ++step) {
        // Real steps and plain evaluations alternate, beginning with a real one. Both kinds must
        // give zero.
        EXPECT_EQ(force(step % 2 == 0, log), 0.0);
        EXPECT_EQ(f_, std::vector<double>(12, 0.0));
        EXPECT_TRUE(log.starts_with("\n NFE : #   new restraint:\n")) << log;
    }
}

// 30 + 30 would make a cycle of 60 steps in a run of 40, so run_freq is held to 40. The output
// interval of 0 becomes 1 in the same set-up.
TEST_F(Stsm, ALongCycleIsCutToTheRun) {
    std::string log;
    run_options::mdi.nstlim = 40;
    ASSERT_EQ(setup(" &stsm\n equilibration = 30, release = 30, output_freq = 0 /\n", two_cvs, log),
              -1)
        << log;
    EXPECT_EQ(stsm::run_freq, 40);
    EXPECT_EQ(stsm::output_freq, 1);
}

TEST_F(Stsm, RestraintForcesAreMinusTheGradientOfItsEnergy) {
    std::string log;
    // A negative strength is taken as it stands: the restraint pushes away from its anchor.
    ASSERT_EQ(setup(" &stsm\n equilibration = 5 /\n",
                    two_cvs + " &colvar\n cv_type = 'TORSION', cv_ni = 4, cv_i = 1, 2, 3, 4,\n"
                              " anchor_position = 3.0, anchor_strength = -2 /\n",
                    log),
              -1)
        << log;
    // No real step has been made, so the method is still at position 0, inside the five restrained
    // steps, and stays there for all the evaluations below.
    const double e = force(false, log);
    // Tested for being non-zero, not positive, since the negative torsion strength lowers the sum.
    EXPECT_NE(e, 0.0);
    const auto energy = [](const std::vector<double>& y) {
        std::vector<double> g(y.size(), 0.0);
        double ey = 0;
        // Position 0 is a cycle start, where each evaluation prints its announcement. The capture
        // keeps those of the difference check out of the test output.
        Unit_capture quiet(6);
        stsm::on_force(y, g, ey);
        return ey;
    };
    EXPECT_LE(kestro::testing::fd_error(x_, f_, energy), 1e-6);
    // The force on a variable is -strength * (value - anchor). With strength -2 it has the sign of
    // the displacement, so the product is positive; an ordinary restraint would make it negative.
    EXPECT_GT(stsm::f_cv[2] * (stsm::cv_inst[2] - 3.0), 0.0) << "pushed away";
}

// Each value of report_centers must switch on exactly the listed report lines, in the order
// drifted, smoothed, reparametrized.
TEST_F(Stsm, ReportFlagsOfReportCenters) {
    const std::string drift = " NFE : drifted centers will be reported.\n",
                      smooth = " NFE : smoothed centers will be reported.\n",
                      reparam = " NFE : reparametrized centers will be reported.\n";
    struct Case {
        const char* value;
        std::string lines;
    };
    // NO_ followed by a name drops one report and keeps the other two. Case does not matter, and a
    // word that is not known, such as SMOOTH, gives no report and no refusal.
    const std::vector<Case> cases = {
        {"NONE", ""},
        {"ALL", drift + smooth + reparam},
        {"DRIFT", drift},
        {"SMOOTHED", smooth},
        {"REPARAMETRIZED", reparam},
        {"NO_DRIFT", smooth + reparam},
        {"NO_SMOOTHED", drift + reparam},
        {"NO_REPARAMETRIZED", drift + smooth},
        {"none", ""},
        {"no_drift", smooth + reparam},
        {"SMOOTH", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string log;
        ASSERT_EQ(
            setup(" &stsm\n report_centers = '" + std::string(c.value) + "' /\n", two_cvs, log), -1)
            << log;
        const std::string before = " NFE : smoothing strength = 0.0000\n";
        const std::size_t at = log.find(before);
        ASSERT_NE(at, std::string::npos) << log;
        // The 8 is the length of the blank report line that ends the section. Including it shows
        // that no further line follows those expected, which matters most for the cases with none.
        EXPECT_EQ(log.substr(at + before.size(), c.lines.size() + 8), c.lines + " NFE : \n") << log;
        // Only TearDown is needed between cases, because nothing set by SetUp is changed in the
        // loop.
        TearDown();
    }
}

TEST_F(Stsm, SetUpReportHeaderAndDataLines) {
    std::string log;
    ASSERT_EQ(setup(" &stsm\n image = 0, equilibration = 4, release = 6, repeats = 2,\n"
                    " smoothing = 0.25, output_file = 'img.dat', output_freq = 2 /\n",
                    two_cvs, log),
              -1)
        << log;
    // Step counts are followed by their time at 0.002 ps a step: 2, 4 and 6 steps give 0.0040,
    // 0.0080 and 0.0120. Image 0 is reported as 1/1.
    const std::string head =
        " NFE : ~~ ~~ ~~ ~~ ~~ STRING METHOD WITH SWARMS OF TRAJECTOTIES ~~ ~~ ~~ ~~ ~~\n"
        " NFE : \n"
        " NFE : output_file = img.dat\n"
        " NFE : output_freq = 2 (0.0040 ps)\n"
        " NFE : equilibration per iteration = 4 (0.0080 ps)\n"
        " NFE : release per iteration = 6 (0.0120 ps)\n"
        " NFE : number of repeats per copy = 2\n"
        " NFE : number of copies per image = 0\n"
        " NFE : image id = 1/1\n"
        " NFE : smoothing strength = 0.2500\n"
        " NFE : \n"
        " NFE : CV #1 << anchor : position = 1.400000, strength = 30.000000 >>\n"
        " NFE :   type = 'DISTANCE'\n";
    EXPECT_TRUE(log.starts_with(head)) << log;
    std::string tildes = "~~";
    // 24 pairs in all, the one above and 23 more.
    for (int k = 1; k < 24; ++k)
        tildes += " ~~";
    EXPECT_TRUE(log.ends_with(" NFE : " + tildes + "\n\n")) << log;
    TearDown();
    // Image 1 gives the same line as image 0 did, while image 3 below is kept as 3/1 even though
    // the count is 1.
    ASSERT_EQ(setup(" &stsm\n image = 1 /\n", two_cvs, log), -1) << log;
    EXPECT_NE(log.find(" NFE : image id = 1/1\n"), std::string::npos);
    TearDown();
    ASSERT_EQ(setup(" &stsm\n image = 3, output_freq = 2 /\n", two_cvs, log), -1) << log;
    EXPECT_NE(log.find(" NFE : image id = 3/1\n"), std::string::npos);

    for (int step = 0; step < 3; ++step) {
        // Nothing in the test advances the clock, so it is set by hand. With output_freq 2, steps
        // 0 and 2 write lines, at 0.0000 and 0.0040 ps.
        run_options::mdr.t = 0.002 * step;
        force(true, log);
    }
    // Shuts the method down before the data file is read.
    stsm::on_kestro_exit();
    // This last group names no output_file, so the lines must be in nfe-stsm.dat although an
    // earlier set-up in the test wrote to img.dat.
    const std::string file = slurp("nfe-stsm.dat");
    const std::string expected_head =
        "# = NFE%STSM Initial Pathway" + std::string(50, '=') +
        "\n#   << anchor(1) : position = 1.400000, strength = 30.000000 >>\n"
        "#   << anchor(2) : position = 1.900000, strength = 8.000000 >>\n"
        "# " +
        std::string(77, '-') + "\n# MD time (ps), CV(1:2)\n# " + std::string(77, '=') + "\n";
    EXPECT_TRUE(file.starts_with(expected_head)) << file;
    char line[128];
    std::snprintf(line, sizeof line, "%12.4f %16.8f %16.8f\n", 0.004, stsm::cv_inst[0],
                  stsm::cv_inst[1]);
    // The first data line is 12 + 2 * 17 + 1 = 47 characters and is compared with itself, so the
    // real test is that exactly one line follows it and equals the one built above. The first
    // line's time is checked separately below.
    EXPECT_EQ(file.substr(expected_head.size()),
              file.substr(expected_head.size(), 12 + 2 * 17 + 1) + line)
        << file;
    EXPECT_TRUE(file.substr(expected_head.size()).starts_with("      0.0000 ")) << file;
}

TEST_F(Stsm, NoGroupLeavesTheMethodOff) {
    std::string log;
    ASSERT_EQ(setup("", two_cvs, log), -1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(stsm::ncolvars, 0);
    EXPECT_FALSE(units::is_open(81));
    // A real step with the method off gives no energy and prints nothing.
    EXPECT_EQ(force(true, log), 0.0);
    EXPECT_EQ(log, "");
}

// Each case must stop set-up with status 1 and its full message, whether the fault is in the
// option group, the CV file or the output path.
TEST_F(Stsm, Refusals) {
    struct Case {
        const char* name;
        std::string group, cv, message;
    };
    const std::vector<Case> cases = {
        {"unreadable group", " &stsm\n repeats = 'x' /\n", two_cvs,
         "Cannot read &stsm namelist: &stsm: bad integer value 'x' for key 'repeats' (line 2 of "
         "the "
         "group: \" repeats = 'x' /\")"},
        {"repeats 0", " &stsm\n repeats = 0 /\n", two_cvs, "repeats (0) must be at least 1"},
        {"no variable", " &stsm\n /\n", "none here\n", "no variable(s) in the CV file nfe-stsm-cv"},
        {"anchor not finite", " &stsm\n /\n",
         " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, anchor_position = NaN /\n",
         "Cannot read &colvar namelist: &colvar: anchor_position(1) = nan is not a finite number "
         "(line 2 of the group: \" cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 2, anchor_position = "
         "NaN /\")"},
        {"data file", " &stsm\n output_file = 'no/such/dir/s.dat' /\n", two_cvs,
         "failed to open 'no/such/dir/s.dat' for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(setup(c.group, c.cv, log), 1);
        // The line breaks are part of the search, so the message has to match from its beginning
        // to its end.
        EXPECT_NE(log.find("\n ** NFE-Error ** : " + c.message + "\n\n"), std::string::npos) << log;
        EXPECT_EQ(stsm::ncolvars, 0); // a stopped set-up leaves the method off
        EXPECT_FALSE(units::is_open(96));
        TearDown();
    }
}

} // namespace
