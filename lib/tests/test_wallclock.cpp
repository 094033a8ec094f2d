#include "lib/wallclock.h"

#include <gtest/gtest.h>

TEST(Wallclock, NonDecreasingAndCounted) {
    const int before = kestro::nwallclock();
    const double t1 = kestro::wallclock();
    const double t2 = kestro::wallclock();
    EXPECT_LE(t1, t2);
    EXPECT_EQ(kestro::nwallclock(), before + 2);
    // The epoch is 959800000 s after the Unix epoch: today is far more than 20 years after it.
    EXPECT_GT(t1, 20.0 * 365 * 86400);
    const int us = kestro::microsec();
    EXPECT_GE(us, 0);
    EXPECT_LE(us, 999999);
}
