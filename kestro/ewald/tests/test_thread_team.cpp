// The team barrier: no thread passes a phase before every thread has reached it, whether the
// waiting threads sleep or keep looking, over many phases in a row (a lost wake-up hangs here).
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

#include "kestro/ewald/thread_team.h"

namespace {

using kestro::ewald::Spin_barrier;

TEST(ThreadTeam, BarrierHoldsEveryPhaseSleepingOrNot) {
    for (const bool sleep : {true, false}) {
        for (const int n : {2, 3, 8}) {
            for (const int spins : {0, Spin_barrier::short_spins, Spin_barrier::long_spins}) {
                Spin_barrier barrier(n, sleep, spins);
                std::atomic<int> arrived{0};
                std::atomic<int> early{0};
                constexpr int phases = 3000;
#pragma omp parallel num_threads(n)
                {
                    for (int p = 0; p < phases; ++p) {
                        // Uneven work, so that some threads reach the barrier long before others.
                        if ((p + omp_get_thread_num()) % 7 == 0)
                            for (volatile int k = 0; k < 20000; k = k + 1) {
                            }
                        arrived.fetch_add(1);
                        barrier.wait();
                        if (arrived.load() < n * (p + 1))
                            early.fetch_add(1);
                        barrier.wait();
                    }
                }
                EXPECT_EQ(early.load(), 0) << (sleep ? "sleeping" : "yielding") << ", " << n
                                           << " threads, " << spins << " spins";
                EXPECT_EQ(arrived.load(), n * phases);
            }
        }
    }
}

TEST(ThreadTeam, BarrierSpinsAsLongAsTheRunsWaits) {
    // Where other work shares the run's cores a spinning rank takes a working one's time.
    if (!kestro::threads::use_short_spin(true))
        GTEST_SKIP() << "the caller chose the waits";
    EXPECT_EQ(Spin_barrier(4).spins(), Spin_barrier::short_spins);
    ASSERT_TRUE(kestro::threads::use_short_spin(false));
    EXPECT_EQ(Spin_barrier(4).spins(), Spin_barrier::long_spins);
}

} // namespace
