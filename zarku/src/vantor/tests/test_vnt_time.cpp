// The optimiser's stopwatches against a clock the test advances.
#include <gtest/gtest.h>

#include <string>

#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_time.h"

namespace zarku {
namespace {

using namespace vnt_time;

// Time stands still here unless a test calls advance(), so totals can be compared with exact
// numbers. SetUp installs the clock source before time_init() runs, and both readings come from
// the two members below.
class Stopwatches : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        // The lambdas hold a pointer to this fixture, so the source must not be read once the
        // fixture is gone.
        set_clock_source({[this] { return cpu; }, [this] { return wall; }});
        time_init();
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    void advance(double cpu_s, double wall_s) {
        cpu += cpu_s;
        wall += wall_s;
    }

    // The two start readings differ from zero and from each other, so a stored reading in place of
    // a difference, or a mix-up of the two clocks, would show in the totals.
    double cpu = 100.0;
    double wall = 5000.0;
};

// The two intervals give 1.0 + 0.5 = 1.5 s of CPU time and 2.0 + 0.25 = 2.25 s of wall time.
// Counting the idle gap would add 50 to both.
TEST_F(Stopwatches, IntervalsAddUp) {
    clock_start("EANDG");
    advance(1.0, 2.0);
    clock_stop("EANDG");
    advance(50.0, 50.0); // idle time is not counted
    clock_start("EANDG");
    advance(0.5, 0.25);
    clock_stop("EANDG");
    EXPECT_DOUBLE_EQ(clock[1].cpu_total, 1.5);
    EXPECT_DOUBLE_EQ(clock[1].wall_total, 2.25);
    EXPECT_FALSE(clock[1].running);
    EXPECT_FALSE(warning);
}

TEST_F(Stopwatches, NamesMatchExactlyUpToTrailingBlanks) {
    testing::Captured_unit out(kestro::units::run_log, "names");
    // map_clock() counts from 1 while the clock array counts from 0: this name is number 6 here
    // and clock[5] in the next test.
    EXPECT_EQ(map_clock("XYZ   "), 6);
    clock_start("TOTAL  ");
    EXPECT_TRUE(clock[0].running);
    // Checked before the unrecognised names, which set the flag.
    EXPECT_FALSE(warning);
    // An unrecognised name does not end the run. Wrong case and an extra character are both
    // refused with a warning line, and map_clock() then returns -1.
    clock_start("total");
    EXPECT_EQ(map_clock("XYZ1"), -1);
    EXPECT_TRUE(warning);
    EXPECT_EQ(out.text(), " Warning: clock not recognisedtotal\n"
                          " Warning: clock not recognisedXYZ1\n");
}

// The first start reads 100 and the stop reads 102, so the total is 2.0; had the second start
// replaced the reading, it would be 1.0. The second stop must add nothing.
TEST_F(Stopwatches, MisuseWarnsAndKeepsTheMeasurement) {
    testing::Captured_unit out(kestro::units::run_log, "misuse");
    clock_start("XYZ");
    advance(1.0, 1.0);
    clock_start("XYZ"); // keeps the first start readings
    EXPECT_EQ(clock[5].cpu_start, 100.0);
    EXPECT_EQ(clock[5].wall_start, 5000.0);
    advance(1.0, 1.0);
    clock_stop("XYZ");
    EXPECT_DOUBLE_EQ(clock[5].cpu_total, 2.0);
    clock_stop("XYZ");
    EXPECT_DOUBLE_EQ(clock[5].cpu_total, 2.0);
    EXPECT_DOUBLE_EQ(clock[5].wall_total, 2.0);
    EXPECT_TRUE(warning);
    EXPECT_EQ(out.text(), " Warning: clockXYZ already running\n"
                          " Warning: clockXYZ not running\n");
}

const std::string report_head = "\nTiming report\n=============\n"
                                "Module                                      CPU time      "
                                "      Wall clock time\n";

// With no time measured the largest total is zero, and the shares must still print as 0.00%. Label
// and dots together fill 39 columns, for example 6 + 33 for the first row and 20 + 19 for the
// second.
TEST_F(Stopwatches, ReportWithNothingMeasured) {
    vnt_global::printl = 1;
    testing::Captured_unit out(vnt_global::stdout_unit, "zero");
    time_report();
    const std::string zero = "     0.000 (  0.00%)     0.000 (  0.00%) seconds\n";
    EXPECT_EQ(out.text(), report_head + "Total " + std::string(33, '.') + zero +
                              "Energy and Gradient " + std::string(19, '.') + zero +
                              "Step direction " + std::string(24, '.') + zero +
                              "Coordinate transformation " + std::string(13, '.') + zero +
                              "Checkpoint file I/O " + std::string(19, '.') + zero +
                              "XYZ-file I/O " + std::string(26, '.') + zero);
}

// TOTAL completes one interval of 4 s CPU and 8 s wall, and COORDS takes 2 s and 4 s of it, hence
// 50% in both columns. The 10 s of the interval still open are left out; with them the CPU share
// would be 2 / 14.
TEST_F(Stopwatches, ReportShowsSharesOfTheLargestTotal) {
    clock_start("TOTAL");
    clock_start("COORDS");
    advance(2.0, 4.0);
    clock_stop("COORDS");
    advance(2.0, 4.0);
    clock_stop("TOTAL");
    clock_start("TOTAL");
    advance(10.0, 10.0);
    clock_start("EANDG");
    vnt_global::printl = 1;
    testing::Captured_unit out(vnt_global::stdout_unit, "shares");
    time_report();
    const std::string text = out.text();
    // The running TOTAL still sets the largest totals: COORDS took half of them.
    EXPECT_NE(text.find("Total is still running\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Energy and Gradient is still running\n"), std::string::npos);
    EXPECT_NE(text.find("Coordinate transformation .............     2.000 ( 50.00%)     "
                        "4.000 ( 50.00%) seconds\n"),
              std::string::npos)
        << text;
}

// Nothing at all may be written, not even the heading.
TEST_F(Stopwatches, QuietReportAtPrintLevelZero) {
    vnt_global::printl = 0;
    testing::Captured_unit out(vnt_global::stdout_unit, "quiet");
    time_report();
    EXPECT_EQ(out.text(), "");
}

// One clock has a total and another is still running when time_init() is called, so both kinds of
// state are there to be cleared.
TEST_F(Stopwatches, InitClearsTotalsAndRunningFlags) {
    clock_start("CHECKPOINT");
    advance(1.0, 1.0);
    clock_stop("CHECKPOINT");
    clock_start("FORMSTEP");
    time_init();
    for (const Time_type& c : clock) {
        EXPECT_FALSE(c.running);
        EXPECT_EQ(c.cpu_total, 0.0);
        EXPECT_EQ(c.wall_total, 0.0);
    }
}

// A plain test without the fixture, because the readings must come from the default clocks and not
// from lambdas that point to a destroyed object.
TEST(StopwatchReadings, DefaultClocksAdvance) {
    vnt_time::time_reset();
    const double cpu0 = get_cpu_time();
    const double wall0 = get_wall_time();
    // The volatile variable keeps the compiler from dropping the loop, so some CPU time is really
    // spent between the readings.
    volatile double sink = 0.0;
    for (int i = 0; i < 2000000; ++i)
        sink = sink + 1e-9 * i;
    // Equality is allowed, since a coarse clock may not have ticked in the meantime.
    EXPECT_GE(get_cpu_time(), cpu0);
    EXPECT_GE(get_wall_time(), wall0);
    EXPECT_GT(wall0, 8e8); // seconds since 2000, not a wrapping tick count
}

} // namespace
} // namespace zarku
