// Output channels, the default random-number generator and grids.
#include "lorimax/grid.h"
#include "lorimax/options.h"
#include "messages.h"
#include "random_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {
// Exercises library-wide switches and the grid container. The output, error-suppression and
// generator settings outlive the call that makes them, so the tests put the silencing switches
// back and select and seed a generator before drawing from it. This helper counts newlines in
// captured text, which lets a test compare the number of messages with a status code. The grid
// test needs no such care, as it works on its own objects.
int lines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}
} // namespace

TEST(Options, ChannelsAreSilencedSeparately) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    lorimax::output_line("out");
    lorimax::error_line("err");
    // Silencing covers output_line but not error_line: "hidden" is dropped while "err2" still gets
    // through.
    lorimax::SetWorldSilent(true);
    lorimax::output_line("hidden");
    lorimax::error_line("err2");
    lorimax::SetWorldSilent(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err\nerr2\n");
    EXPECT_FALSE(lorimax::Defines().empty());
}

TEST(Options, DefaultRngSelectionAndStreams) {
    struct Case {
        int type;
        int status;
    };
    // The rows depend on their order, as the selection carries over: after 0 is chosen, the
    // refused 2 and -1 must leave 0, and 99 must leave the 1 chosen before it.
    const std::vector<Case> cases = {{1, 0}, {0, 0}, {2, 1}, {-1, 1}, {1, 0}, {99, 1}};
    for (const auto& c : cases) {
        const int before = lorimax::DefaultRngType();
        testing::internal::CaptureStderr();
        EXPECT_EQ(lorimax::EXT_SetDefaultRng(c.type), c.status) << c.type;
        // The status doubles as the expected line count: 0 when accepted, 1 when refused.
        EXPECT_EQ(lines(testing::internal::GetCapturedStderr()), c.status) << c.type;
        EXPECT_EQ(lorimax::DefaultRngType(), c.status == 0 ? c.type : before) << c.type;
    }
    // Suppression mutes the message but not the status, which still reports the refusal.
    lorimax::SuppressErrorMsg(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lorimax::EXT_SetDefaultRng(5), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    lorimax::SuppressErrorMsg(false);

    // Twister: the standard engine's stream.
    ASSERT_EQ(lorimax::EXT_SetDefaultRng(1), 0);
    ASSERT_EQ(lorimax::SeedDefaultRng(42), 0);
    // With 53 bits asked of a 64-bit engine, each value uses one draw, so the streams agree
    // exactly only if DrawUniform takes one draw per value as well.
    std::mt19937_64 ref(42);
    for (int i = 0; i < 5; ++i) {
        double v = -1;
        ASSERT_EQ(lorimax::DrawUniform(v), 0);
        EXPECT_EQ(v, (std::generate_canonical<double, 53>(ref))) << i;
    }
    // Lagged generator: multiples of 2^-24 in [0, 1), repeated after reseeding.
    ASSERT_EQ(lorimax::EXT_SetDefaultRng(0), 0);
    ASSERT_EQ(lorimax::SeedDefaultRng(7), 0);
    std::vector<double> first(20);
    for (double& v : first) {
        ASSERT_EQ(lorimax::DrawUniform(v), 0);
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 1.0);
        // 16777216 is 2^24. Scaling by a power of two does not round here, so the product is whole
        // exactly when v is such a multiple.
        EXPECT_EQ(v * 16777216.0, std::floor(v * 16777216.0));
    }
    ASSERT_EQ(lorimax::SeedDefaultRng(7), 0);
    for (double expect : first) {
        double v = -1;
        lorimax::DrawUniform(v);
        EXPECT_EQ(v, expect);
    }
}

TEST(Grid, SizesIndicesAndDeepCopies) {
    lorimax::Grid<float> g;
    EXPECT_EQ(g.size(), 0u);
    EXPECT_EQ(g.NX() + g.NY() + g.NZ(), 0u);
    ASSERT_EQ(g.resize(2, 3, 4), 0);
    EXPECT_EQ(g.size(), 24u);
    // The last index runs fastest: (1 * 3 + 2) * 4 + 3 = 23, and one step in y skips NZ = 4
    // elements.
    EXPECT_EQ(g.CalcIndex(1, 2, 3), 23u);
    EXPECT_EQ(g.CalcIndex(0, 1, 0), 4u);
    g.setGrid(1, 2, 3, 5.5f);
    EXPECT_EQ(g.element(1, 2, 3), 5.5f);
    EXPECT_EQ(g[23], 5.5f);
    EXPECT_TRUE(g.InGrid(1, 2, 3));
    EXPECT_FALSE(g.InGrid(2, 0, 0));
    lorimax::Grid<float> copy(g);
    g.setGrid(1, 2, 3, 1.0f);
    EXPECT_EQ(copy[23], 5.5f);
    ASSERT_EQ(g.resize(2, 2, 2), 0);
    for (std::size_t i = 0; i < g.size(); ++i)
        EXPECT_EQ(g[i], 0.0f);
    // A zero extent is accepted: the grid holds no elements but keeps the other extents.
    ASSERT_EQ(g.resize(0, 5, 5), 0);
    EXPECT_EQ(g.size(), 0u);
    EXPECT_EQ(g.NY(), 5u);
    // Four times this value does not fit in size_t. The resize must report 1 and not go ahead with
    // a wrapped, smaller size.
    const std::size_t big = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_EQ(g.resize(big, 4, 1), 1);
    EXPECT_EQ(g.NY(), 5u); // unchanged
    lorimax::Grid<double> d;
    EXPECT_EQ(d.resize(1, 1, 1), 0);
}
