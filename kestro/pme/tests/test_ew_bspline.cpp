/*
 * Checks that an order-4 B-spline filled at fraction 0 starts with weight 1/6.
 */
#include <gtest/gtest.h>
#include "kestro/pme/ew_bspline.h"
TEST(Bspline, Compiles) { double a[4]; kestro::ew_bspline::fill_bspline_0(0.0, 4, a); EXPECT_NEAR(a[0], 1.0/6, 1e-15); }
