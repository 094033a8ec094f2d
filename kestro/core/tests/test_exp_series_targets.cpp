// exp_series on vectors (vector_math-inl.h), compiled for every vector target here and run on
// each target the processor has, against the scalar exp_series and the C library's exp.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kestro/core/tests/test_exp_series_targets.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "kestro/core/vector_math-inl.h"

HWY_BEFORE_NAMESPACE();
namespace exp_series_test::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// y = e^x over whole vectors; n is a multiple of every target's width.
void ExpSeriesV(const double* x, double* y, std::size_t n) {
    const hn::ScalableTag<double> d;
    for (std::size_t i = 0; i < n; i += hn::Lanes(d))
        hn::StoreU(kestro::HWY_NAMESPACE::exp_series_v(d, hn::LoadU(d, x + i)), d, y + i);
}

} // namespace exp_series_test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/core/vector_math.h"

namespace exp_series_test {
HWY_EXPORT(ExpSeriesV);

namespace {

class Exp_series_targets : public ::testing::Test {
protected:
    void TearDown() override {
        std::string message;
        kestro::simd::force_target("", message);
    }
};

// Over the whole range, the clamp below -746 and the subnormal results included, every lane
// within two units of the last place of the scalar function's value (the targets with fused
// multiply-adds round the series differently) and so within the scalar one's bounds of the
// library's exp; 1 at 0 and 0 past the underflow on every target and in every lane.
TEST_F(Exp_series_targets, EveryTargetGivesTheScalarSeries) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> x;
    for (double v = -745.5; v <= 709.0; v += 0.0123456789)
        x.push_back(v);
    for (int k = -2000; k <= 2000; ++k)
        x.push_back(1e-3 * k * 0.3456);
    for (double v : {0.0, -0.0, -746.0, -746.5, -800.0, -1e300, 1e-300, -1e-300, 708.9, -708.4,
                     -744.44, 0.34657359027997264, -0.34657359027997264})
        x.push_back(v);
    while (x.size() % 16 != 0)
        x.push_back(0.0);
    std::vector<double> y(x.size());
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        HWY_DYNAMIC_DISPATCH(ExpSeriesV)(x.data(), y.data(), x.size());
        double worst = 0, worst_lib = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double s = kestro::exp_series(x[i]), ref = std::exp(x[i]);
            if (s >= std::numeric_limits<double>::min()) {
                worst = std::max(worst, std::abs(y[i] - s) / s);
                worst_lib = std::max(worst_lib, std::abs(y[i] - ref) / ref);
            } else {
                EXPECT_LE(std::abs(y[i] - s), tiny) << "x = " << x[i] << " on " << t;
                EXPECT_LE(std::abs(y[i] - ref), 2 * tiny) << "x = " << x[i] << " on " << t;
            }
            if (x[i] == 0.0)
                EXPECT_EQ(y[i], 1.0) << t;
            if (x[i] <= -746.0)
                EXPECT_EQ(y[i], 0.0) << "x = " << x[i] << " on " << t;
        }
        EXPECT_LE(worst, 2 * eps) << t;
        EXPECT_LE(worst_lib, 3 * eps) << t;
    }
}

} // namespace
} // namespace exp_series_test
#endif
