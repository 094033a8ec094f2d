#include "lib/threads.h"

#include <gtest/gtest.h>

TEST(Threads, CountStartsFromTheEnvironmentAndRefusesLessThanOne) {
    // ctest runs every test with OMP_NUM_THREADS=1.
    const int start = kestro::threads::count();
    EXPECT_GE(start, 1);
    EXPECT_GE(kestro::threads::available(), 1);
    EXPECT_TRUE(kestro::threads::set_count(3));
    EXPECT_EQ(kestro::threads::count(), 3);
    for (int bad : {0, -1}) {
        EXPECT_FALSE(kestro::threads::set_count(bad)) << bad;
        EXPECT_EQ(kestro::threads::count(), 3) << bad;
    }
    kestro::threads::set_count(start);
}

TEST(Threads, LoopsTakeOneThreadOrTheWholeCount) {
    // A team smaller than the last one would end threads that the next full team starts again.
    const int start = kestro::threads::count();
    ASSERT_TRUE(kestro::threads::set_count(8));
    struct Case {
        long long n, least;
        int want;
    };
    for (const Case& c : {Case{0, 16, 1}, Case{31, 16, 1}, Case{32, 16, 8}, Case{100, 16, 8},
                          Case{1000000, 16, 8}, Case{1, 0, 1}, Case{2, 0, 8}})
        EXPECT_EQ(kestro::threads::for_items(c.n, c.least), c.want) << c.n << " by " << c.least;
    ASSERT_TRUE(kestro::threads::set_count(1));
    EXPECT_EQ(kestro::threads::for_items(1000000, 16), 1);
    kestro::threads::set_count(start);
}
