/*
 * Runs braxel::DisjointSets, which keeps its sets in one integer array: a root's entry is minus
 * the size of its set, another entry is the index of a parent. Several tests compare a dump of
 * that array and so fix the tree shape, not just the grouping. Queries such as size() can shorten
 * paths in it, so moving a query before a dump may change the expected text. The export tests copy
 * the group lists into vectors first, and the last test checks that copies of a DisjointSets work
 * on the same array.
 */
#include "braxel/disjoint_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using braxel::DisjointSets;

namespace {

std::string dump(const DisjointSets& d) {
    std::ostringstream os;
    d.dumpArray(os);
    return os.str();
}

// The group export as vectors, released through freeDJsubsets.
std::vector<std::vector<int>> exported(DisjointSets& d) {
    // Row 0 holds the number of groups and then their roots; row k holds a member count and then
    // the members of group k. With {2, 7} as the only group and 2 as its root, row 0 is {1, 2} and
    // row 1 starts with 2.
    int** g = d.subsets();
    std::vector<std::vector<int>> out;
    // The + 1 takes in the leading count, so a copied row has one element more than its count
    // says.
    out.emplace_back(g[0], g[0] + g[0][0] + 1);
    for (int k = 1; k <= g[0][0]; ++k)
        out.emplace_back(g[k], g[k] + g[k][0] + 1);
    // Comes after the last copy, since the rows are gone once the export is released.
    DisjointSets::freeDJsubsets(g);
    return out;
}

} // namespace

TEST(DisjointSets, FiveElementExample) {
    DisjointSets d(5);
    EXPECT_EQ(dump(d), "{ -1 -1 -1 -1 -1 }");
    d.rootUnion(0, 1);
    d.rootUnion(3, 4); // equal sizes: the first argument becomes the root
    // Both sets have two elements, so 0 stays root and 3 hangs below it. Entry 4 still points to
    // 3, two steps from the root.
    d.rootUnion(0, 3);
    EXPECT_EQ(dump(d), "{ -4 0 -1 0 3 }");
    EXPECT_EQ(d.size(4), 4);
    EXPECT_EQ(dump(d), "{ -4 0 -1 0 0 }"); // the find compressed entry 4
    // The sets are {0, 1, 3, 4} and {2}: argument 0 leaves single elements out of the count,
    // argument 1 includes them.
    EXPECT_EQ(d.numGroups(0), 1);
    EXPECT_EQ(d.numGroups(1), 2);
    EXPECT_TRUE(d.related(1, 4));
    EXPECT_FALSE(d.related(1, 2));
    EXPECT_TRUE(d.singleton(2));
    EXPECT_FALSE(d.singleton(0));
    EXPECT_TRUE(d.id(0));
    EXPECT_FALSE(d.id(3));

    // Set sizes are 1 and 4, so 0 remains root although it is the second argument.
    d.rootUnion(2, 0); // the larger set's root stays
    EXPECT_EQ(dump(d), "{ -5 0 0 0 0 }");
}

TEST(DisjointSets, OutOfRangeIndices) {
    DisjointSets d(3);
    EXPECT_EQ(d.findRoot(-1), -1);
    EXPECT_EQ(d.findRoot(3), -1);
    EXPECT_EQ(d.size(3), 0);
    EXPECT_EQ(d.size(-1), 0);
    EXPECT_FALSE(d.related(0, 3));
    // Both lookups yield -1, so comparing roots alone would call these two related.
    EXPECT_FALSE(d.related(-1, -1));
    EXPECT_FALSE(d.singleton(3));
    EXPECT_FALSE(d.id(-1));
    d.rootUnion(-1, 0);
    d.rootUnion(0, 3);
    // Joining a set with itself must change nothing; carried out, it would count the element twice
    // or make it its own parent.
    d.rootUnion(1, 1);
    EXPECT_EQ(dump(d), "{ -1 -1 -1 }");
}

TEST(DisjointSets, NegativeCountIsRefused) {
    try {
        DisjointSets d(-4);
        // Reached only when the constructor does not throw.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "DisjointSets: element count -4 is negative");
    }
    DisjointSets empty(0);
    EXPECT_EQ(dump(empty), "{ }");
    EXPECT_EQ(empty.numGroups(1), 0);
    // Even with no elements the export has its row 0, holding a group count of 0.
    EXPECT_EQ(exported(empty), (std::vector<std::vector<int>>{{0}}));
}

// A non-root argument stands for its root instead of being merged as if its parent index
// were a set size.
TEST(DisjointSets, UnionThroughANonRootKeepsTheStructureSound) {
    DisjointSets d(4);
    d.rootUnion(0, 1);
    d.rootUnion(1, 2); // 1 is not a root
    // Element 1 stands for root 0, whose set grows from 2 to 3, and 2 is attached directly to 0.
    EXPECT_EQ(d.size(2), 3);
    EXPECT_TRUE(d.related(0, 2));
    EXPECT_EQ(dump(d), "{ -3 0 0 -1 }");
    d.rootUnion(3, 1); // joins 3 with the set of 0, the larger one
    EXPECT_EQ(dump(d), "{ -4 0 0 0 }");
}

TEST(DisjointSets, SubsetsWithoutGroups) {
    DisjointSets d(4);
    // Four single elements make no group, as the export lists only sets of two or more.
    EXPECT_EQ(exported(d), (std::vector<std::vector<int>>{{0}}));
}

TEST(DisjointSets, SubsetsListRootsAscendingWithTheirMembers) {
    DisjointSets d(9);
    d.rootUnion(6, 1);
    d.rootUnion(6, 5); // {1, 5, 6} with root 6
    d.rootUnion(2, 7); // {2, 7} with root 2
    d.rootUnion(8, 0);
    d.rootUnion(8, 3);
    d.rootUnion(8, 4); // {0, 3, 4, 8} with root 8
    auto g = exported(d);
    ASSERT_EQ(g.size(), 4u);
    // Three groups, then the roots in rising order, although the set of 6 was built before that of
    // 2.
    EXPECT_EQ(g[0], (std::vector<int>{3, 2, 6, 8}));
    const std::vector<std::vector<int>> members = {{2, 7}, {1, 5, 6}, {0, 3, 4, 8}};
    for (std::size_t k = 0; k < members.size(); ++k) {
        // Skips the count; the members are then sorted because their order within a group is not
        // part of the check.
        std::vector<int> got(g[k + 1].begin() + 1, g[k + 1].end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(g[k + 1][0], static_cast<int>(members[k].size())) << "group " << k + 1;
        EXPECT_EQ(got, members[k]) << "group " << k + 1;
    }
}

// Random unions against a brute-force grouping through related().
TEST(DisjointSets, SubsetsAgreeWithRelated) {
    std::mt19937 gen(3);
    const int n = 40;
    DisjointSets d(n);
    std::uniform_int_distribution<int> pick(0, n - 1);
    // Two picks may fall into the same set, which leaves the array as it is, so there can be fewer
    // than 25 merges. The checks below hold for whatever grouping results.
    for (int t = 0; t < 25; ++t)
        d.rootUnion(d.findRoot(pick(gen)), d.findRoot(pick(gen)));

    auto g = exported(d);
    int groups = g[0][0];
    EXPECT_EQ(groups, d.numGroups(0));
    EXPECT_TRUE(std::is_sorted(g[0].begin() + 1, g[0].end()));
    int listed = 0;
    for (int k = 1; k <= groups; ++k) {
        int root = g[0][k];
        // Built by asking related() for each element, so it does not depend on how subsets()
        // collects its rows.
        std::vector<int> expected;
        for (int e = 0; e < n; ++e)
            if (d.related(e, root))
                expected.push_back(e);
        std::vector<int> got(g[k].begin() + 1, g[k].end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << "root " << root;
        EXPECT_EQ(g[k][0], d.size(root));
        listed += g[k][0];
    }
    int in_groups = 0;
    for (int e = 0; e < n; ++e)
        if (d.size(e) >= 2)
            ++in_groups;
    // Equal totals mean that no element of a set of two or more is missing from the export.
    EXPECT_EQ(listed, in_groups);
}

TEST(DisjointSets, HeapSortByRootKey) {
    DisjointSets singles(12);
    std::vector<int> v(12);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), std::mt19937(5));
    // With no unions each element is its own root, so sorting by root gives plain ascending order.
    singles.hsortFlat(v.data(), static_cast<int>(v.size()));
    std::vector<int> sorted(12);
    std::iota(sorted.begin(), sorted.end(), 0);
    EXPECT_EQ(v, sorted);

    // a single sift-down of a 1-based heap: position 1 sinks below its larger child
    std::vector<int> heap = {1, 9, 5, 7, 8};
    // 9 moves up to position 1; at position 2 the children are 7 and 8, so 8 moves up and 1 ends
    // at position 5.
    singles.siftdownFlat(heap.data(), 1, 5);
    EXPECT_EQ(heap, (std::vector<int>{9, 8, 5, 7, 1}));
    singles.siftdownFlat(heap.data(), 0, 5); // no position 0 in a 1-based heap
    EXPECT_EQ(heap, (std::vector<int>{9, 8, 5, 7, 1}));
}

TEST(DisjointSets, CopiesShareOneRepresentation) {
    DisjointSets a(4);
    DisjointSets b(a);
    b.rootUnion(0, 1);
    EXPECT_TRUE(a.related(0, 1));

    DisjointSets c(2);
    c = a;
    // Elements 2 and 3 exist only in the array taken over from a, since c was built with two
    // elements.
    c.rootUnion(2, 3);
    EXPECT_EQ(dump(a), "{ -2 0 -2 2 }");
    EXPECT_EQ(dump(b), dump(a));

    auto& self = c;
    c = self; // the count rises before it falls: the representation survives
    EXPECT_EQ(dump(c), "{ -2 0 -2 2 }");
    { DisjointSets inner(a); }
    // The inner copy is gone by now; its destructor must have given up only its own share.
    EXPECT_EQ(a.size(1), 2);
}
