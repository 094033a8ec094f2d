// Linked against libbraxel.so: every part of the library is reachable through its exports.
#include "braxel/column_format.h"
#include "braxel/disjoint_sets.h"
#include "braxel/geometry.h"
#include "braxel/text.h"
#include "braxel/use_count.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(SharedLibrary, ExportsAreUsable) {
    char buf[32];
    braxel::column_sprintf(buf, sizeof buf, "%5d|%8.3f", -42, 3.14159);
    EXPECT_STREQ(buf, "  -42|   3.142");
    int i = 0;
    EXPECT_EQ(braxel::column_sscanf("  12", "%4d", &i), 1);
    EXPECT_EQ(i, 12);
    // The field covers all six characters, but the number ends at the blank after -42 and the 7 is
    // not read.
    EXPECT_EQ(braxel::parseInteger(" -42 7", 0, 6), -42);
    EXPECT_EQ(braxel::toUppercase("ab"), "AB");

    EXPECT_NEAR(braxel::dihedral({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}), 90.00000076, 1e-8);
    std::ostringstream os;
    os << braxel::Matrix4d(1.0);
    EXPECT_EQ(os.str(), "{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}");

    braxel::DisjointSets d(3);
    d.rootUnion(0, 2);
    int** g = d.subsets();
    // Only {0, 2} has more than one element, so there is one group.
    EXPECT_EQ(g[0][0], 1);
    // Released through the library, which also allocated it, so both happen on the same side of
    // the library boundary.
    braxel::DisjointSets::freeDJsubsets(g);

    braxel::UseCount a;
    EXPECT_FALSE(a.makeonly());
}
