#include "kestro/core/value_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lib/tests/temp_files.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace {

namespace vc = kestro::value_checks;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// What a check wrote on a scratch unit, and whether it passed and noted a refusal.
struct Outcome {
    bool ok;
    bool noted;
    std::string line;
};

template <class Check> Outcome run(Check check) {
    constexpr int unit = 91;
    const std::string path = testing::TempDir() + "value_checks_" + std::to_string(::getpid());
    EXPECT_TRUE(kestro::units::open(unit, path, kestro::units::Status::replace,
                                    kestro::units::Form::formatted,
                                    kestro::units::Position::rewind));
    (void)vc::take_refusal();
    Outcome o;
    o.ok = check(unit);
    o.noted = vc::take_refusal();
    kestro::units::close(unit);
    o.line = kestro::testing::slurp(path);
    std::remove(path.c_str());
    return o;
}

TEST(ValueChecks, Positions) {
    struct Case {
        const char* name;
        std::vector<double> xyz;
        const char* line; // "" when accepted
    };
    const std::vector<Case> cases{
        {"three distinct atoms", {0, 0, 0, 1, 0, 0, 0, 1, 0}, ""},
        {"mirror images are distinct", {1, 2, 3, -1, -2, -3}, ""},
        {"one rounding step apart are distinct", {1, 2, 3, 1, 2, std::nextafter(3.0, 4.0)}, ""},
        {"NaN",
         {0, 0, 0, 1, nan, 0},
         "Error: atom 2 has a position that is not finite: (1, nan, 0)\n"},
        {"infinity",
         {-inf, 0, 0},
         "Error: atom 1 has a position that is not finite: (-inf, 0, 0)\n"},
        {"two atoms at one point, apart in the list",
         {0.5, 0.25, 3, 9, 9, 9, 1, 1, 1, 0.5, 0.25, 3},
         "Error: atoms 1 and 4 are at the same point (0.5, 0.25, 3)\n"},
        {"signed zeros are one point",
         {0, 0, 0, -0.0, 0, 0},
         "Error: atoms 1 and 2 are at the same point (0, 0, 0)\n"},
        {"too few values", {0, 0}, "Error: 2 coordinates given for 1 atoms\n"},
    };
    for (const Case& c : cases) {
        const auto natom = static_cast<std::int32_t>(c.xyz.size() < 3 ? 1 : c.xyz.size() / 3);
        const Outcome o = run([&](int u) { return vc::positions_usable(u, c.xyz, natom); });
        const bool accept = std::string(c.line).empty();
        EXPECT_EQ(o.ok, accept) << c.name;
        EXPECT_EQ(o.noted, !accept) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
    }
}

// A system large enough to be sorted in runs on several threads: the pair named is the same for
// any thread count (the lowest point that holds two atoms, its two lowest atoms), and a
// distinct system passes.
TEST(ValueChecks, CoincidentAtomsOnThreads) {
    const int side = 30, natom = side * side * side;
    std::vector<double> xyz;
    for (int i = 0; i < natom; ++i) {
        xyz.push_back(1.5 * (i % side));
        xyz.push_back(1.5 * (i / side % side));
        xyz.push_back(1.5 * (i / (side * side)));
    }
    std::vector<double> bad = xyz;
    const auto put = [&](int atom, int from) {
        for (int a = 0; a < 3; ++a)
            bad[3 * atom + a] = xyz[3 * from + a];
    };
    put(26000, 20000); // three atoms at the point of atom 20000
    put(9000, 20000);
    put(25000, 15000); // and two at a lower point
    const std::string want = "Error: atoms 15001 and 25001 are at the same point (0, 30, 24)\n";
    for (int threads : kestro::testing::thread_counts({1, 2, 5, 8})) {
        kestro::threads::set_count(threads);
        const Outcome o = run([&](int u) { return vc::positions_usable(u, bad, natom); });
        EXPECT_FALSE(o.ok) << threads;
        EXPECT_EQ(o.line, want) << threads << " threads";
        EXPECT_TRUE(run([&](int u) { return vc::positions_usable(u, xyz, natom); }).ok) << threads;
    }
    kestro::threads::set_count(1);
}

TEST(ValueChecks, Box) {
    struct Case {
        const char* name;
        std::array<double, 6> box;
        bool periodic;
        const char* line;
    };
    const std::vector<Case> cases{
        {"vacuum box of a gas-phase run", {0, 0, 0, 90, 90, 90}, false, ""},
        {"cubic periodic box", {30, 30, 30, 90, 90, 90}, true, ""},
        {"truncated octahedron", {40, 40, 40, 109.4712190, 109.4712190, 109.4712190}, true, ""},
        {"zero length, periodic",
         {0, 30, 30, 90, 90, 90},
         true,
         "Error: box a = 0; a periodic box needs positive lengths\n"},
        {"negative length",
         {30, -1, 30, 90, 90, 90},
         false,
         "Error: box b = -1; a box length cannot be negative\n"},
        {"NaN length",
         {30, 30, nan, 90, 90, 90},
         false,
         "Error: box c = nan is not a finite number\n"},
        {"infinite angle",
         {30, 30, 30, inf, 90, 90},
         false,
         "Error: box alpha = inf is not a finite number\n"},
        {"flat angle, periodic",
         {30, 30, 30, 90, 180, 90},
         true,
         "Error: box beta = 180; a periodic box needs angles between 0 and 180 degrees\n"},
        {"zero angle, periodic",
         {30, 30, 30, 90, 90, 0},
         true,
         "Error: box gamma = 0; a periodic box needs angles between 0 and 180 degrees\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = run([&](int u) { return vc::box_usable(u, c.box, c.periodic); });
        EXPECT_EQ(o.ok, std::string(c.line).empty()) << c.name;
        EXPECT_EQ(o.line, c.line) << c.name;
    }
}

TEST(ValueChecks, Options) {
    EXPECT_TRUE(run([](int u) { return vc::option_usable(u, "cut", 8, 0, true); }).ok);
    EXPECT_TRUE(run([](int u) { return vc::option_usable(u, "saltcon", 0, 0, false); }).ok);
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "cut", 0, 0, true); }).line,
              "Error: cut = 0 must be above 0\n");
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "cut", -5, 0, true); }).line,
              "Error: cut = -5 must be above 0\n");
    EXPECT_EQ(run([](int u) { return vc::option_usable(u, "saltcon", -0.1, 0, false); }).line,
              "Error: saltcon = -0.1 must be at least 0\n");
    const Outcome o = run([](int u) { return vc::option_usable(u, "cut", nan, 0, true); });
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.noted);
    EXPECT_EQ(o.line, "Error: cut = nan is not a finite number\n");
}

} // namespace
