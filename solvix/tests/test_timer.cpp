// The PB timer table: slots, summaries and the refused moves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "lib/tests/unit_capture.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
using namespace kestro::pbtimer_module;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Captures unit 6 for the length of one summary and returns what was written.
std::string summary() {
    Unit_capture log(6);
    pbtimer_summary();
    return log.text();
}

// Appends 25 blanks and cuts at 25, which pads short names to the width of the table's name field.
std::string padded(const std::string& name) {
    return (name + std::string(25, ' ')).substr(0, 25);
}

TEST(PbTimer, OneSlotOneLine) {
    pbtimer_init();
    pbtimer_start(12);
    usleep(20000);
    pbtimer_stop(12);
    const std::string s = summary();
    // A bar, a blank, the 25-character name, the time in ten columns and a newline. ASSERT stops
    // the test here because the substrings below rely on this length.
    ASSERT_EQ(s.size(), 1 + 1 + 25 + 10 + 1u) << s;
    EXPECT_EQ(s.substr(0, 27), "| " + padded("NP Sasa"));
    const double t = std::stod(s.substr(27, 10));
    // The sleep lasts at least 0.02 s. There is no upper bound, as a busy machine may take longer.
    EXPECT_GE(t, 0.01);
    EXPECT_EQ(s.substr(27, 10), ffmt::format("(f10.2)", {pbtime_bulletin[11]}));
    EXPECT_EQ(summary(), s); // the summary changes nothing
}

TEST(PbTimer, IntervalsAccumulate) {
    pbtimer_init();
    pbtimer_start(5);
    usleep(5000);
    pbtimer_stop(5);
    const double first = pbtime_bulletin[4];
    EXPECT_GT(first, 0.0);
    pbtimer_start(5);
    usleep(5000);
    pbtimer_stop(5);
    // If the second start dropped the first interval, the slot would hold about 0.005 s instead of
    // about 0.010 s and fall short of this bound.
    EXPECT_GT(pbtime_bulletin[4], first + 0.004);
    EXPECT_EQ(pbtimerswitch[4], 0);
    // A slot at exactly 0 is not printed and starts afresh.
    EXPECT_EQ(pbtime_bulletin[6], 0.0);
    EXPECT_EQ(summary().find("PB Nonbond"), std::string::npos);
}

TEST(PbTimer, NamesAndARunningSlot) {
    pbtimer_init();
    EXPECT_EQ(pbtime_desc[0].view(), padded("Total time"));
    EXPECT_EQ(pbtime_desc[17].view(), padded("  PB Iteration"));
    EXPECT_EQ(pbtime_desc[36].view(), padded("    PB calsa"));
    // Slots 38 to 43 have no name and stay blank.
    EXPECT_EQ(pbtime_desc[37].view(), std::string(25, ' '));
    pbtimer_start(30);
    EXPECT_EQ(summary(),
              "Warning, this timer is not stopped: " + padded("    PB exmol part b") + "\n");
    // Clearing the table also ends slot 30, which is still running; no stop is needed first.
    pbtimer_init();
    EXPECT_EQ(pbtimerswitch[29], 0);
    EXPECT_EQ(summary(), "");
}

TEST(PbTimer, RefusedMoves) {
    struct Case {
        const char* name;
        // A plain function pointer is enough for the moves, since lambdas without captures convert
        // to one.
        void (*moves)();
        std::string log;
    };
    const Case cases[] = {
        {"start 44", [] { pbtimer_start(44); },
         "index     44 bigger than solvixmaxtime     43\nattempt to add timer \n"},
        {"stop 44", [] { pbtimer_stop(44); },
         "index     44 bigger than solvixmaxtime     43\nattempt to close timer \n"},
        {"start 0", [] { pbtimer_start(0); },
         "index      0 bigger than solvixmaxtime     43\nattempt to add timer \n"},
        {"stop -1", [] { pbtimer_stop(-1); },
         "index     -1 bigger than solvixmaxtime     43\nattempt to close timer \n"},
        {"stop a stopped slot", [] { pbtimer_stop(3); },
         "timer: need to start the time before stop\n"},
        {"start a running slot",
         [] {
             pbtimer_start(3);
             pbtimer_start(3);
         },
         "timer: need to reset the time before start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is global, so it is cleared before each case; slot 3 is then known to be
        // stopped.
        pbtimer_init();
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.moves), 1);
        EXPECT_EQ(log.text(), c.log);
    }
}

} // namespace
