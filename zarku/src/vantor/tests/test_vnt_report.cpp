// The run report: which lines each option brings, limits before a run and counters after it,
// and the dotted line layout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_report.h"

namespace zarku {
namespace {

using testing::contains;
using vnt_global::glob;

// Gives the tests a common starting point: L-BFGS in delocalised internal coordinates with plain
// step scaling. A test changes a few globals and then calls report(), so an option it does not
// touch has the value given here.
class Report : public ::testing::Test {
protected:
    void SetUp() override {
        // Options and counters are process-wide, so the reset has to come first; after the
        // assignments it would wipe them again.
        vnt_global::vnt_global_reset();
        vnt_global::printl = 2;
        glob.iopt = 3;
        glob.iline = 0;
        glob.icoord = 3;
        glob.lbfgs_memory = 30;
        glob.max_step = 0.5;
        glob.step_scale = 1.0;
        glob.nivar = 12;
        glob.max_cycles = 100;
        glob.max_energies = 200;
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    // Hands back only the captured text. The status of the outcome is dropped, so a test that
    // needs it must call run_guarded itself.
    static std::string report(bool restarted = false) {
        return testing::run_guarded("report", [&] { vnt_report(restarted); }).report;
    }
};

// Builds an expected line: label, blank, dots up to column 48, another blank and a value the
// caller has already padded to ten characters. That makes 48 + 1 + 10 = 59 characters, so the line
// break sits at index 59, which is where callers insert a unit such as " steps". A label of 47 or
// more characters leaves no room for dots, and resize cuts what goes past column 48.
std::string int_line(const std::string& label, const std::string& value10) {
    std::string line = label + " ";
    line.resize(48, '.');
    return line + " " + value10 + "\n";
}

TEST_F(Report, FreshRunShowsLimitsAndTheLineLayout) {
    const std::string r = report();
    // Matching from the first character fixes the order of the lines as well as their text. The
    // numbers are those of SetUp, the step limit 0.5 appearing as 5.000E-01.
    EXPECT_TRUE(r.starts_with("\nVANTOR Report:\n===============\n"
                              "Optimisation algorithm: L-BFGS\n" +
                              int_line("Number of steps in L-BFGS memory", "        30") +
                              "Step length: simple scaled\n" +
                              int_line("Maximum step length", " 5.000E-01") +
                              int_line("Scaling step by", " 1.000E+00") +
                              "Coordinate system: Delocalised internal coordinates (DLC)\n"))
        << r;
    EXPECT_TRUE(r.ends_with(int_line("Number of input geometries", "         1") +
                            int_line("Variables to be optimised", "        12") +
                            "No restart information is written\n"
                            "This run has not been restarted.\n" +
                            int_line("Maximum number of steps", "       100") +
                            int_line("Maximum number of energy evaluations", "       200")))
        << r;

    // A dump interval above zero replaces the sentence about missing restart information by a line
    // with the interval, and the argument of report() selects the sentence after it.
    glob.dump = 5;
    EXPECT_TRUE(contains(
        report(true),
        int_line("Restart information is written every", "         5").insert(59, " steps") +
            "This run has been restarted from files.\n"));
}

TEST_F(Report, CountersReplaceLimitsAfterASteps) {
    // Once the counters are set, the limits give way to counts. The three values differ, so a
    // counter printed on the wrong line is noticed.
    vnt_stat::stat.steps = 7;
    vnt_stat::stat.accepted_steps = 6;
    vnt_stat::stat.energy_calls = 9;
    std::string r = report();
    EXPECT_FALSE(contains(r, "Maximum number of steps"));
    EXPECT_TRUE(
        r.ends_with(int_line("Number of energy evaluations on this processor", "         9") +
                    int_line("Number of steps", "         7") +
                    int_line("Number of accepted steps / line searches", "         6")));
    // Microiterations add a line of their own and turn the accepted steps into macroiterative
    // ones; the counters set above still apply.
    glob.microiter_mode = 1;
    vnt_stat::stat.micro_steps = 40;
    r = report();
    EXPECT_TRUE(contains(r, int_line("Number of microiterative steps", "        40")));
    EXPECT_TRUE(contains(r, "Number of accepted macroiterative steps"));
}

TEST_F(Report, OptionsChooseTheirLines) {
    struct Case {
        const char* what;
        std::function<void()> set;
        // The texts are looked up as substrings. One that contains line breaks therefore also
        // demands that its lines follow each other directly.
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {"trust radius on energy",
         [] { glob.iline = 1; },
         {"Trust radius based on energy\n", "Maximum step length"},
         {"Scaling step by"}},
        {"steepest descent always scales",
         [] {
             glob.iopt = 0;
             // With iopt 3 a trust radius removes the scaling line, as the case before shows;
             // steepest descent must keep it under a trust radius too.
             glob.iline = 2;
         },
         {"Optimisation algorithm: Steepest descent\n", "Trust radius based on the gradient\n",
          "Scaling step by"},
         {}},
        {"optimiser without an entry",
         [] { glob.iopt = 7; },
         {"Step length: simple scaled"},
         {"Optimisation algorithm"}},
        {"negative soft limit",
         [] {
             glob.iopt = 10;
             glob.soft_limit = -6e-4;
             glob.inithessian = 4;
         },
         {"Optimisation algorithm: P-RFO\nInitial Hessian is identity matrix\n",
          "No eigenmodes are considered soft\n",
          "Maximum Number of Hessian updates before recalc."},
         {"Eigenmodes below"}},
        {"population search",
         [] {
             glob.iopt = 51;
             glob.po_strategy = 3;
         },
         {"Stochastic-search-specific options:\n", "Search strategy: force_bias\n",
          "Scaling factor for absolute gradient vector"},
         {"Step length", "Maximum step length", "Scaling step by"}},
        {"instanton rate",
         [] {
             glob.iopt = 12;
             glob.icoord = 190;
             glob.nzero = 6;
         },
         {"Instanton (Quantum transition state) search\n",
          // The long label runs past the dots; the value overwrites its end.
          "Number of modes assumed to have zero vibrational          6\n"},
         {"Dimer method", "Mode following"}},
        {"instanton with mode following",
         [] {
             glob.icoord = 190;
             // iopt is still the 3 of SetUp here, so the mode-following line has to come from
             // icoord and the rotation tolerance.
             glob.rotation_tolerance = 95.0;
         },
         {"Mode following, mode estimated from tangent of the path\n"},
         {"Dimer method"}},
        {"dimer",
         [] {
             glob.icoord = 210;
             glob.rotation_tolerance = 5.0;
         },
         {"Coordinate system: Cartesian coordinates\n"
          "Dimer method, rotation by line search without extrapolation\n",
          int_line("Tolerance in rotation", " 5.000E+00").insert(59, " degrees"),
          "Initial dimer direction randomised\n"},
         {}},
        {"nudged elastic band",
         [] {
             glob.icoord = 111;
             glob.nimage = 8;
         },
         {"Nudged elastic band with start and endpoint minimised perpendicular to path\n",
          "No climbing image\n", "No freezing of images during optimisation\n"},
         {}},
        {"penalty function",
         [] {
             glob.imultistate = 1;
             glob.state_upper = 2;
         },
         {"Conical intersection algorithm: penalty function\n",
          int_line("Upper electronic state", "         2")},
         {}},
        {"mass-weighted",
         [] {
             glob.icoord = 0;
             glob.mass_weight = true;
         },
         {"Coordinate system: Mass-weighted Cartesian coordinates\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest calls SetUp once per test, not once per case. Without this call the options of one
        // case, such as icoord 190, would still be set in the next.
        SetUp();
        c.set();
        const std::string r = report();
        for (const auto& p : c.present)
            EXPECT_TRUE(contains(r, p)) << p << "\n" << r;
        for (const auto& a : c.absent)
            EXPECT_FALSE(contains(r, a)) << a << "\n" << r;
    }
}

TEST_F(Report, SilentAtPrintLevelZero) {
    // The other tests run at level 2. At zero even the heading must go, so the whole captured text
    // is compared with nothing.
    vnt_global::printl = 0;
    EXPECT_EQ(report(), "");
}

} // namespace
} // namespace zarku
