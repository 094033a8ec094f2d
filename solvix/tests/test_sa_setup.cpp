// The unit-sphere template, the working radii and the release of the surface results.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

TEST(SaSphere, PointCountsAndRings) {
    const struct {
        std::int32_t asked, made;
        std::vector<int> rings;
    } cases[] = {
        {0, 0, {}},
        {3, 0, {}},
        {5, 0, {}},
        {6, 4, {4}},
        {10, 4, {4}},
        {20, 10, {5, 5}},
        {100, 80, {}},
        {400, 366, {6, 12, 18, 23, 27, 30, 33, 34, 34, 33, 30, 27, 23, 18, 12, 6}},
        {1839, 1844, {}},
        {2038, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        // Gives p room for exactly the points the count routine announces, so the two routines
        // have to agree: sa_sphere refuses a template with fewer places than it needs.
        const std::int32_t made = sa_sphere_count(c.asked);
        std::vector<double> p(3 * static_cast<std::size_t>(made));
        // n goes in as the number asked for and comes back as the number made, for example 20 in
        // and 10 out.
        std::int32_t n = c.asked;
        sa_sphere(n, p);
        EXPECT_EQ(n, made);
        if (c.made >= 0)
            EXPECT_EQ(n, c.made);
        else
            EXPECT_GT(n, c.asked);  // more points than asked for
        std::map<double, int> by_z; // rings, from the north
        for (std::int32_t q = 0; q < n; ++q) {
            const double x = p[3 * q], y = p[3 * q + 1], z = p[3 * q + 2];
            EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-14);
            EXPECT_LT(std::abs(z), 1.0); // no point at a pole
            // The key is z negated, so the map's ascending order runs from north to south.
            // Rounding z to 1e-9 puts the points of one ring under one key even if their z differ
            // in the last bits.
            ++by_z[-std::round(z * 1e9)];
        }
        if (!c.rings.empty()) {
            std::vector<int> rings;
            for (const auto& [z, count] : by_z)
                rings.push_back(count);
            EXPECT_EQ(rings, c.rings);
        }
        if (c.asked == 100)
            EXPECT_EQ(by_z.size(), 7u);
    }
}

TEST(SaSphere, RefusesATooSmallTemplate) {
    Unit_capture log(6);
    // One place short: a request for 400 makes 366 points, so 365 is the largest template that has
    // to be refused.
    std::vector<double> p(3 * 365);
    std::int32_t n = 400;
    EXPECT_EQ(exit_status_of([&] { sa_sphere(n, p); }), 1);
    EXPECT_EQ(log.text(), " SA Bomb in sa_sphere(): room for 365 points, 366 needed\n");
}

TEST(SaInit, WorkingRadii) {
    // With the 1.4 passed to sa_init, the first and last atoms get 1.5 + 1.4 = 2.9 and 1.0 + 1.4 =
    // 2.4, while radius 0 stays 0. The third atom, flagged in outer, gets 0 under the cap of 5 and
    // 2.0 + 1.4 = 3.4 under the cap of 0.
    const std::vector<double> radius = {1.5, 0.0, 2.0, 1.0};
    const std::vector<std::int32_t> outer = {0, 0, 1, 0};
    struct Case {
        std::int32_t cap;
        std::vector<double> radp;
    };
    for (const Case& c : {Case{5, {2.9, 0, 0, 2.4}}, Case{0, {2.9, 0, 3.4, 2.4}}}) {
        SCOPED_TRACE(c.cap);
        // The 7.0 stands for stale contents, and the fifth entry lies beyond the four atoms, so a
        // cleared entry can be told from an untouched one.
        std::vector<double> radp(5, 7.0), radp2(5, 7.0);
        done_sa_driver = 1;
        sa_init(false, true, 5, 4, c.cap, 1.4, radius, radp, radp2, outer);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(radp[i], c.radp[i]);
            EXPECT_DOUBLE_EQ(radp2[i], c.radp[i] * c.radp[i]);
        }
        EXPECT_EQ(radp[4], 0.0); // cleared, not processed
        EXPECT_EQ(done_sa_driver, 0);
    }
    Unit_capture log(6);
    std::vector<double> radp(4), radp2(4);
    sa_init(true, true, 4, 4, 0, 1.4, radius, radp, radp2, outer);
    EXPECT_EQ(log.text(), "\n======== Setting up Solvent Accessibility Data ========\n"
                          "Setting up working radii\n");
}

TEST(SaFree, ReleasesWhatIsAllocated) {
    ASSERT_TRUE(fstsdot.allocate(3) && arccrd.allocate(9) && triarc.allocate(3));
    sa_free();
    EXPECT_FALSE(fstsdot.allocated() || arccrd.allocated() || triarc.allocated());
    sa_free(); // nothing left: nothing happens
    sa_free_mb(1, 2);

    Unit_capture log(6);
    // With nothing allocated, the pair 1, 2 above returns quietly, while 3, 3 ends the run.
    EXPECT_EQ(exit_status_of([] { sa_free_mb(3, 3); }), 1);
    std::string want = "SA Bomb in sa_free_mb(): DeAllocation aborted";
    // The message carries 21 status fields, six characters wide. The ones stand at 4 to 15 and at
    // 17, thirteen in all, as many as the arrays allocated further down.
    for (int s = 1; s <= 21; ++s)
        want += (s >= 4 && s <= 15) || s == 17 ? "     1" : "     0";
    EXPECT_EQ(log.text(), want + "\n");

    // All arc arrays allocated: released without a message.
    for (auto* a :
         {&fstadot, &lstadot, &fstarc, &lstarc, &marc, &m2narc, &arcatm, &dotarc, &triatm, &triarc})
        ASSERT_TRUE(a->allocate(1));
    for (auto* a : {&savarc, &savactr, &arccrd})
        ASSERT_TRUE(a->allocate(1));
    sa_free_mb(2, 2);
    EXPECT_FALSE(fstadot.allocated() || triarc.allocated() || arccrd.allocated());
}

} // namespace
