#include "kestro/core/numeric_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kestro/core/memory.h"
#include "kestro/core/pb_partition.h"
#include "kestro/core/run_options.h"
#include "kestro/core/simd.h"
#include "kestro/core/vector_math.h"
#include "lib/mexit.h"
#include "lib/tests/unit_capture.h"

namespace {

// Within 3 units in the last place of std::exp where the result is normal, within 2 of the
// smallest subnormal below, 0 past the underflow, 1 at 0.
TEST(Vector_math, ExpSeriesFollowsTheLibraryExp) {
    constexpr double eps = std::numeric_limits<double>::epsilon();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    double worst = 0;
    for (double x = -745.5; x <= 709.0; x += 0.0123456789) {
        const double ref = std::exp(x), got = kestro::exp_series(x);
        if (ref >= std::numeric_limits<double>::min())
            worst = std::max(worst, std::abs(got - ref) / ref);
        else
            EXPECT_LE(std::abs(got - ref), 2 * tiny) << "x = " << x;
    }
    EXPECT_LE(worst, 3 * eps);
    EXPECT_EQ(kestro::exp_series(0.0), 1.0);
    EXPECT_EQ(kestro::exp_series(-800.0), 0.0);
    EXPECT_EQ(kestro::exp_series(-1e300), 0.0);
}

// On every vector target this processor supports, with a length that leaves a partial vector.
TEST(Vector_math, FunctionsElementWise) {
    const std::vector<double> in = {0.25, 1.0, 4.0, 2.5, 1e-300, 3.0, 7.5e10, 0.1, 9.0, 2.0, 1e5};
    struct Case {
        const char* name;
        void (*f)(std::int32_t, const double*, double*);
        double (*ref)(double);
    };
    const Case cases[] = {
        {"vdsqrt", kestro::vdsqrt, [](double v) { return std::sqrt(v); }},
        {"vdinvsqrt", kestro::vdinvsqrt, [](double v) { return 1.0 / std::sqrt(v); }},
        {"vdinv", kestro::vdinv, [](double v) { return 1.0 / v; }},
        {"vdexp", kestro::vdexp, [](double v) { return std::exp(v); }},
        {"vdln", kestro::vdln, [](double v) { return std::log(v); }},
        {"vdcos", kestro::vdcos, [](double v) { return std::cos(v); }},
        {"vdtanh", kestro::vdtanh, [](double v) { return std::tanh(v); }},
    };
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (const Case& c : cases) {
            std::vector<double> out(in.size(), -7.0);
            c.f(static_cast<std::int32_t>(in.size()), in.data(), out.data());
            for (std::size_t i = 0; i < in.size(); ++i)
                EXPECT_EQ(out[i], c.ref(in[i])) << c.name << i << " on " << t;
            // In place, and n < 1 touches nothing.
            std::vector<double> same = in;
            c.f(static_cast<std::int32_t>(same.size()), same.data(), same.data());
            EXPECT_EQ(same, out) << c.name << " on " << t;
            c.f(0, in.data(), same.data());
            EXPECT_EQ(same, out) << c.name << " on " << t;
        }
    }
    ASSERT_TRUE(kestro::simd::force_target("", message));
}

TEST(Vector_math, OutOfDomainGivesInfinityOrNan) {
    const double in[2] = {0.0, -1.0};
    double out[2];
    kestro::vdinv(1, in, out);
    EXPECT_EQ(out[0], std::numeric_limits<double>::infinity());
    kestro::vdsqrt(2, in, out);
    EXPECT_TRUE(std::isnan(out[1]));
}

TEST(Binomial, TableEntries) {
    struct Case {
        int n, k;
        double expected;
    };
    for (const Case& c : {Case{5, 3, 6}, Case{3, 5, 0}, Case{1, 1, 1}, Case{17, 1, 1},
                          Case{30, 30, 1}, Case{30, 15, 77558760}, Case{7, 4, 20}}) {
        EXPECT_EQ(kestro::constants::binomialcoefficient(c.n, c.k), c.expected)
            << c.n << "," << c.k;
    }
}

TEST(Binomial, ArgumentsOutsideTheTableAreRefused) {
    testing::internal::CaptureStdout();
    {
        kestro::Mexit_guard guard;
        EXPECT_THROW(kestro::constants::binomialcoefficient(31, 2), kestro::Fatal_exit);
        EXPECT_THROW(kestro::constants::binomialcoefficient(3, 0), kestro::Fatal_exit);
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("outside 1 to 30"), std::string::npos);
}

class Rmsgrd_test : public ::testing::Test {
protected:
    void SetUp() override {
        kestro::memory_module::memory = {};
        kestro::run_options::mdi = {};
        kestro::run_options::boxi = {};
        kestro::poisson_boltzmann::outwat = 0;
        kestro::poisson_boltzmann::oution = 0;
        kestro::run_options::mdi.natom_md = 10;
    }
    std::vector<double> ones = std::vector<double>(30, 1.0);
};

TEST_F(Rmsgrd_test, MovingDegreesOfFreedom) {
    EXPECT_EQ(kestro::rmsgrd(std::vector<double>(30, 0.0).data()), 0.0);
    EXPECT_EQ(kestro::rmsgrd(ones.data()), 1.0);
    kestro::memory_module::memory.ibelly = 1;
    kestro::memory_module::memory.natbel = 5;
    EXPECT_EQ(kestro::rmsgrd(ones.data()), std::sqrt(30.0 / 15.0));
}

TEST_F(Rmsgrd_test, CapModesLeaveOutSolventOutsideTheRegion) {
    kestro::poisson_boltzmann::outwat = 3;
    kestro::poisson_boltzmann::oution = 2;
    kestro::run_options::boxi.ifcap = 1;
    EXPECT_EQ(kestro::rmsgrd(ones.data()), 1.0);
    kestro::run_options::boxi.ifcap = 5;
    EXPECT_EQ(kestro::rmsgrd(ones.data()), std::sqrt(30.0 / 15.0));
    kestro::poisson_boltzmann::outwat = 8;
    EXPECT_EQ(kestro::rmsgrd(ones.data()), 0.0); // nothing moves
    // More atoms outside than move: refused, not the root of a negative number.
    kestro::poisson_boltzmann::outwat = 9;
    kestro::testing::Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] { kestro::rmsgrd(ones.data()); }), 1);
    EXPECT_NE(log.text().find("rmsgrd: the water cap leaves -3 degrees of freedom: 3 * (outwat 9 "
                              "+ oution 2) outside of 30 moving ones"),
              std::string::npos)
        << log.text();
}

} // namespace
