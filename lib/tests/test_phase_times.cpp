#include "lib/phase_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pt = kestro::phase_times;

namespace {

const pt::Row& row(const pt::Table& t, pt::Phase p) {
    return t.rows.at(static_cast<std::size_t>(p));
}

// The sums are clock readings: the checks are the orderings the clock keeps, never a speed.
TEST(PhaseTimes, PhasesOfTheStepsAndTheWorkInThem) {
    pt::reset(1);
    {
        const pt::Wall outer(pt::Phase::list);
        // A nested span of the same phase counts once: twice, the phase would outlast the step.
        const pt::Wall inner(pt::Phase::list);
        pt::Work work(pt::Phase::list);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        {
            const pt::Waiting waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    pt::step_done();
    { const pt::Waiting no_work; } // a wait outside any work pauses nothing
    pt::step_done();
    const pt::Table t = pt::table();
    EXPECT_EQ(t.steps, 2);
    EXPECT_EQ(t.sampled, 2);
    ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(pt::phase_count));
    const pt::Row& list = row(t, pt::Phase::list);
    // Per step: the 60 ms of the first step's phase over the two steps.
    EXPECT_GE(list.wall, 0.030);
    EXPECT_LE(list.wall, t.step);
    EXPECT_EQ(list.threads, 1);
    // The work left the wait out: at least the first sleep, at most the phase less the second.
    EXPECT_GE(list.work_mean, 0.015);
    EXPECT_LE(list.work_mean, list.wall - 0.015);
    EXPECT_EQ(list.work_least, list.work_mean);
    EXPECT_EQ(list.work_most, list.work_mean);
    for (const pt::Phase p : {pt::Phase::nonbonded, pt::Phase::bonded, pt::Phase::moves,
                              pt::Phase::checks, pt::Phase::output}) {
        EXPECT_EQ(row(t, p).wall, 0.0) << pt::name(p);
        EXPECT_EQ(row(t, p).threads, 0) << pt::name(p);
    }
    pt::reset(1);
    EXPECT_EQ(pt::table().steps, 0);
    EXPECT_EQ(row(pt::table(), pt::Phase::list).wall, 0.0);
    EXPECT_EQ(row(pt::table(), pt::Phase::list).threads, 0);
}

// Only the sampled steps read the clock: the others leave every sum as it was.
TEST(PhaseTimes, OnlyTheSampledStepsAreTimed) {
    struct Case {
        int every, steps;
        std::int64_t sampled;
    };
    for (const Case& c : {Case{0, 7, 0}, Case{3, 7, 2}, Case{3, 2, 0}, Case{1, 4, 4}}) {
        pt::reset(c.every);
        for (int k = 0; k < c.steps; ++k) {
            const pt::Wall wall(pt::Phase::bonded);
            pt::Work work(pt::Phase::bonded);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pt::step_done();
        }
        const pt::Table t = pt::table();
        EXPECT_EQ(t.steps, c.steps) << c.every;
        EXPECT_EQ(t.sampled, c.sampled) << c.every;
        const pt::Row& bonded = row(t, pt::Phase::bonded);
        if (c.sampled == 0) {
            EXPECT_EQ(bonded.wall, 0.0) << c.every;
            EXPECT_EQ(bonded.threads, 0) << c.every;
            EXPECT_EQ(t.step, 0.0) << c.every;
        } else {
            EXPECT_GE(bonded.wall, 0.002) << c.every;
            EXPECT_EQ(bonded.threads, 1) << c.every;
        }
    }
    // A caller's choice replaces the loop's until it gives it back.
    pt::sample_every(1);
    pt::reset(0);
    EXPECT_TRUE(pt::sampling());
    pt::sample_every(-1);
    pt::reset(0);
    EXPECT_FALSE(pt::sampling());
}

TEST(PhaseTimes, EveryPhaseHasAName) {
    for (int p = 0; p < pt::phase_count; ++p)
        EXPECT_NE(pt::name(static_cast<pt::Phase>(p)), "?") << p;
}

} // namespace
