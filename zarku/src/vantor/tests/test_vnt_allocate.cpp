// Counted work arrays: element counts per type, bytes held and their peak.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "lib/mexit.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/vantor/vnt_allocate.h"

namespace zarku {
namespace {

using namespace vnt_allocate;

// Exercises the counted arrays by allocating and releasing them through the typed routines and
// reading the shared counters in between. Those counters outlive a test, so the fixture resets
// them on both sides; otherwise one test's peak would show up in the next. Failures that end the
// run go through fatal_run, which turns them into a status and a text to compare.
class Tracked : public ::testing::Test {
protected:
    void SetUp() override { reset_counters(); }
    void TearDown() override { reset_counters(); }
};

TEST_F(Tracked, CountsElementsBytesAndPeak) {
    Real2 r;
    Int1 k;
    allocate_r2(r, 10, 3);
    allocate_i1(k, 5);
    EXPECT_EQ(counters().current, (std::array<std::int64_t, 4>{30, 5, 0, 0}));
    // 30 reals of 8 bytes and 5 integers of 4 bytes give 240 + 20 = 260.
    EXPECT_EQ(counters().storage, 260);
    EXPECT_EQ(counters().maxstorage, 260);
    EXPECT_EQ(r.extent(1), 10);
    EXPECT_EQ(r.extent(2), 3);
    // Column-major, 1-based.
    r(10, 3) = 1.5;
    // Element (10, 3) lies at (3 - 1) * 10 + (10 - 1) = 29 in flat order, the last of the 30.
    EXPECT_EQ(r.flat()[29], 1.5);

    deallocate_r2(r);
    EXPECT_FALSE(r.allocated());
    EXPECT_EQ(counters().storage, 20);
    EXPECT_EQ(counters().maxstorage, 260);
    deallocate_i1(k);
    EXPECT_EQ(counters().current, (std::array<std::int64_t, 4>{0, 0, 0, 0}));
}

TEST_F(Tracked, ZeroExtentGivesAnAllocatedEmptyArray) {
    Real1 a;
    Real3 b;
    Logical1 l;
    allocate_r1(a, 0);
    allocate_r3(b, 3, 0, 4);
    // A negative extent counts as zero and is not an error.
    allocate_l1(l, -2);
    EXPECT_TRUE(a.allocated());
    EXPECT_TRUE(b.allocated());
    EXPECT_EQ(a.size() + b.size() + l.size(), 0);
    EXPECT_EQ(counters().storage, 0);
    EXPECT_EQ(counters().maxstorage, 0);
    deallocate_r1(a);
    deallocate_r3(b);
    deallocate_l1(l);
    EXPECT_EQ(counters().storage, 0);
    // Releasing what was never allocated changes nothing.
    Int2 never;
    deallocate_i2(never);
    EXPECT_EQ(counters().fail, 0);
    EXPECT_EQ(counters().storage, 0);
}

// Runs `f`, which must end the run; gives its exit status and what it wrote on standard error.
std::pair<int, std::string> fatal_run(const std::function<void()>& f) {
    // Stays 0 if f returns normally, so a call that wrongly succeeds fails the callers' check for
    // status 1.
    int status = 0;
    testing::Captured_unit err(0, "stderr");
    try {
        kestro::Mexit_guard guard;
        f();
    } catch (const kestro::Fatal_exit& e) {
        status = e.status;
    }
    return {status, err.text()};
}

TEST_F(Tracked, SecondAllocationEndsTheRun) {
    Real1 a;
    allocate_r1(a, 4);
    const auto [status, text] = fatal_run([&] { allocate_r1(a, 4); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text.rfind("Allocation error in allocate_r1\n", 0), 0u) << text;
    EXPECT_EQ(counters().current[0], 4);
    deallocate_r1(a);
}

TEST_F(Tracked, OverflowingSizeIsRefused) {
    Real3 a;
    // The product 8e27 does not fit in 64 bits, so a size computed without a check would wrap
    // around.
    const auto [status, text] =
        fatal_run([&] { allocate_r3(a, 2000000000, 2000000000, 2000000000); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Allocation error in allocate_r3"), std::string::npos) << text;
    EXPECT_FALSE(a.allocated());
    EXPECT_EQ(counters().storage, 0);
}

TEST_F(Tracked, ReportShowsCurrentUsageOnlyWhileSomethingIsHeld) {
    {
        // The inner scope ends this capture before the same unit is captured again below.
        testing::Captured_unit out(stdout_unit, "empty");
        allocate_report();
        EXPECT_EQ(out.text(), "Maximum memory usage ........................... 0.0000E+00 kB\n");
    }
    Real1 a;
    allocate_r1(a, 128); // 1 kB
    testing::Captured_unit out(stdout_unit, "held");
    allocate_report();
    // 128 reals of 8 bytes are 1024 bytes, hence 1 kB for both current and peak usage.
    EXPECT_EQ(out.text(), "Current memory usage ........................... 1.0000E+00 kB\n"
                          "Currently allocated real values         128\n"
                          "Currently allocated integer values        0\n"
                          "Currently allocated logical values        0\n"
                          "Currently allocated complex values        0\n"
                          "Maximum memory usage ........................... 1.0000E+00 kB\n");
    deallocate_r1(a);
}

} // namespace
} // namespace zarku
