// The blocks of the symmetry groups are kept in the work record between frames: a frame that
// brings other groups, or another atom count, gets the blocks of its own groups.
#include "symmetry_groups.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using lorimax::symmetry::Group;
using lorimax::symmetry::Groups;

// Two interchangeable terminal atoms (mask positions a and b) of one element.
Group swap_of(int a, int b) {
    Group g;
    g.units = {{a}, {b}};
    g.elements = {{1}, {1}};
    return g;
}

// n atoms at distinct, unevenly spaced points.
std::vector<double> points(int n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i)
        x.insert(x.end(), {1.3 * i, 0.7 * i * i - 2.0, 0.4 * (i % 3) + 0.1 * i});
    return x;
}

// The points with atoms a and b in each other's places.
std::vector<double> swapped(std::vector<double> x, int a, int b) {
    for (int k = 0; k < 3; ++k)
        std::swap(x[3 * a + k], x[3 * b + k]);
    return x;
}

TEST(SymmetryGroups, BlocksFollowTheGroupsOfEachFrame) {
    struct Frame {
        const char* name;
        int atoms;
        Groups groups;
        bool maps_back; // the groups' mapping undoes the swap of atoms 1 and 2
    };
    const Frame frames[] = {
        {"1 and 2 interchangeable", 5, {swap_of(1, 2)}, true},
        {"no groups", 5, {}, false},
        {"3 and 4 interchangeable", 5, {swap_of(3, 4)}, false},
        {"1 and 2 again", 5, {swap_of(1, 2)}, true},
        {"one atom more", 6, {swap_of(1, 2)}, true},
        {"one atom more, 3 and 4", 6, {swap_of(3, 4)}, false},
    };
    for (const bool fit : {false, true}) {
        lorimax::symmetry::Work kept;
        for (const Frame& f : frames) {
            SCOPED_TRACE(std::string(f.name) + (fit ? ", fitted" : ", not fitted"));
            const std::vector<double> ref = points(f.atoms), x = swapped(ref, 1, 2);
            lorimax::symmetry::Work fresh;
            const double want = lorimax::symmetry::best_rmsd(ref, x, f.groups, fit, fresh);
            const double got = lorimax::symmetry::best_rmsd(ref, x, f.groups, fit, kept);
            EXPECT_DOUBLE_EQ(got, want);
            if (f.maps_back)
                EXPECT_NEAR(got, 0.0, 1e-9);
            else
                EXPECT_GT(got, 0.1);
        }
    }
}

} // namespace
