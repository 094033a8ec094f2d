#include "kestro/core/numeric_utils.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// Units in the last place between two doubles of one sign or zero (both NaN: 0).
std::uint64_t ulps(double a, double b) {
    if (std::isnan(a) && std::isnan(b))
        return 0;
    if (std::isnan(a) || std::isnan(b))
        return std::numeric_limits<std::uint64_t>::max();
    const auto ordered = [](double v) {
        const auto i = std::bit_cast<std::int64_t>(v);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    return ia > ib ? static_cast<std::uint64_t>(ia - ib) : static_cast<std::uint64_t>(ib - ia);
}

struct Vector_function {
    const char* name;
    void (*f)(std::int32_t, const double*, double*);
    double (*ref)(double);
    std::uint64_t max_ulps; // against the C library
};

// Square roots and quotients are correctly rounded; the others are polynomial forms, whose
// worst seen over the sweeps below is 1 (exp, log), 3 (cos) and 4 (tanh) units.
const Vector_function vector_functions[] = {
    {"vdsqrt", kestro::vdsqrt, [](double v) { return std::sqrt(v); }, 0},
    {"vdinvsqrt", kestro::vdinvsqrt, [](double v) { return 1.0 / std::sqrt(v); }, 0},
    {"vdinv", kestro::vdinv, [](double v) { return 1.0 / v; }, 0},
    {"vdexp", kestro::vdexp, [](double v) { return std::exp(v); }, 2},
    {"vdln", kestro::vdln, [](double v) { return std::log(v); }, 2},
    {"vdcos", kestro::vdcos, [](double v) { return std::cos(v); }, 4},
    {"vdtanh", kestro::vdtanh, [](double v) { return std::tanh(v); }, 5},
};

// On every vector target this processor supports, with a length that leaves a partial vector.
TEST(Vector_math, FunctionsElementWise) {
    const std::vector<double> in = {0.25, 1.0, 4.0, 2.5, 1e-300, 3.0, 7.5e10, 0.1, 9.0, 2.0, 1e5};
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (const Vector_function& c : vector_functions) {
            std::vector<double> out(in.size(), -7.0);
            c.f(static_cast<std::int32_t>(in.size()), in.data(), out.data());
            for (std::size_t i = 0; i < in.size(); ++i)
                EXPECT_LE(ulps(out[i], c.ref(in[i])), c.max_ulps)
                    << c.name << "(" << in[i] << ") = " << out[i] << " on " << t;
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

// The run log's head and the benchmarks' labels name the best target the processor reports among
// those compiled: the same binary says "AVX-512" where the processor has it and "AVX2" where it
// does not. Only the reported set is replaced here; no kernel is dispatched to it.
TEST(Vector_math, BestReportedTargetIsTheOneNamed) {
    static_assert((HWY_TARGETS & HWY_AVX3) != 0, "the AVX-512 kernels are compiled in");
    static_assert((HWY_TARGETS & HWY_AVX2) != 0 && (HWY_TARGETS & HWY_SSE4) != 0);
    constexpr std::int64_t base = HWY_EMU128 | HWY_SCALAR;
    const struct {
        std::int64_t reported;
        const char* name;
    } cases[] = {
        {HWY_AVX3 | HWY_AVX2 | HWY_SSE4 | base, "AVX-512"},
        {HWY_AVX3 | HWY_AVX3_DL | HWY_AVX2 | HWY_SSE4 | base, "AVX-512"},
        {HWY_AVX2 | HWY_SSE4 | base, "AVX2"},
        {HWY_SSE4 | base, "SSE4"},
        {base, "scalar"},
    };
    const std::string before = kestro::simd::target_name();
    for (const auto& c : cases) {
        hwy::SetSupportedTargetsForTest(c.reported);
        EXPECT_EQ(kestro::simd::target_name(), c.name) << "reported targets " << c.reported;
    }
    hwy::SetSupportedTargetsForTest(0);
    EXPECT_EQ(kestro::simd::target_name(), before);
}

// Dense sweeps of each function's range, on every target: the worst distance from the C
// library stays within the stated bound. Edge arguments (zeros, subnormals, the ends of the
// polynomial ranges, overflow, out-of-domain, infinities, NaN) are mixed into whole vectors
// beside ordinary ones, and each element must come out as if it stood alone.
TEST(Vector_math, TranscendentalsFollowTheLibraryOnEveryTarget) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double big = std::numeric_limits<double>::max();
    constexpr double least = std::numeric_limits<double>::min();
    const double half_pi = 1.5707963267948966;
    struct Sweep {
        const char* name;
        std::vector<double> x;
    };
    const auto span = [](double a, double b, int count) {
        std::vector<double> v(count);
        for (int k = 0; k < count; ++k)
            v[k] = a + (b - a) * (k + 0.37) / count;
        return v;
    };
    const auto joined = [](std::initializer_list<std::vector<double>> parts) {
        std::vector<double> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    // Logarithm arguments over every binary exponent, subnormals included.
    std::vector<double> log_x;
    for (int e = -1074; e <= 1023; ++e)
        for (double m : {1.0, 1.0000001, 1.25, 1.41421356, 1.5, 1.7, 1.9999999})
            log_x.push_back(std::ldexp(m, e));
    // Cosine near its zeros and extrema, where the reduction loses most.
    std::vector<double> cos_x = span(-39000.0, 39000.0, 1000000);
    for (int k = -24000; k <= 24000; k += 7)
        for (double off : {-1e-9, 0.0, 3e-13})
            cos_x.push_back(k * half_pi + off);
    const Sweep sweeps[] = {
        {"vdexp", joined({span(-1000.0, 706.0, 1000000), span(-1e-3, 1e-3, 2001),
                          span(-745.2, -707.0, 20000)})},
        {"vdln", joined({log_x, span(0.5, 2.0, 1000000)})},
        {"vdcos", joined({cos_x, span(-1e-4, 1e-4, 2001)})},
        {"vdtanh",
         joined({span(-25.0, 25.0, 200000), span(-0.5, 0.5, 1000001), span(-1e-8, 1e-8, 2001)})},
    };
    const std::vector<double> edges = {0.0,    -0.0,    tiny,    -tiny,  least,   -least,  big,
                                       -big,   inf,     -inf,    nan,    1.0,     -1.0,    706.0,
                                       706.5,  709.78,  709.8,   -1000., -1000.5, -745.2,  -746.0,
                                       39000., 39000.5, -39001., 1e300,  -1e300,  18.7149, 18.72};
    std::string message;
    for (const std::string& t : kestro::simd::supported_targets()) {
        ASSERT_TRUE(kestro::simd::force_target(t, message)) << message;
        for (const Sweep& s : sweeps) {
            const Vector_function& c = *std::find_if(
                std::begin(vector_functions), std::end(vector_functions),
                [&](const Vector_function& f) { return std::string(f.name) == s.name; });
            std::vector<double> y(s.x.size());
            c.f(static_cast<std::int32_t>(s.x.size()), s.x.data(), y.data());
            std::uint64_t worst = 0;
            double at = 0;
            for (std::size_t i = 0; i < s.x.size(); ++i)
                if (const std::uint64_t u = ulps(y[i], c.ref(s.x[i])); u > worst)
                    worst = u, at = s.x[i];
            EXPECT_LE(worst, c.max_ulps) << s.name << " at " << at << " on " << t;
            // Every edge in each lane position, among ordinary arguments.
            for (std::size_t lane = 0; lane < 9; ++lane)
                for (double e : edges) {
                    std::vector<double> x(11, 0.75);
                    x[lane] = e;
                    std::vector<double> out(x.size());
                    c.f(static_cast<std::int32_t>(x.size()), x.data(), out.data());
                    for (std::size_t i = 0; i < x.size(); ++i) {
                        const double ref = c.ref(x[i]);
                        EXPECT_LE(ulps(out[i], ref), c.max_ulps)
                            << s.name << "(" << x[i] << ") = " << out[i] << " not " << ref << " on "
                            << t;
                        if (std::isinf(ref) || ref == 0 || std::isnan(ref)) {
                            EXPECT_TRUE(std::signbit(out[i]) == std::signbit(ref) ||
                                        std::isnan(ref))
                                << s.name << "(" << x[i] << ") on " << t;
                        }
                    }
                }
        }
        // Exact values the callers may rely on.
        const double zero = 0.0, one = 1.0, neg_zero = -0.0;
        double out = -7;
        kestro::vdexp(1, &zero, &out);
        EXPECT_EQ(out, 1.0) << t;
        kestro::vdln(1, &one, &out);
        EXPECT_EQ(out, 0.0) << t;
        kestro::vdcos(1, &zero, &out);
        EXPECT_EQ(out, 1.0) << t;
        kestro::vdtanh(1, &neg_zero, &out);
        EXPECT_TRUE(out == 0.0 && std::signbit(out)) << t;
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
