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
