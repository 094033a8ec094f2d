/*
 * Checks the octree builder, its box helpers and the two file writers on small point sets. A
 * helper object loads the points into the global packer record, the tree is built from that
 * record, and the tests inspect the resulting node list. Nodes refer to coordinates in the
 * record's buffers instead of holding copies, so the helper object has to outlive the nodes and
 * point lists made from it.
 */
#include "zarku/src/gpack/octree.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/unit_capture.h"

namespace zarku {
namespace {

// A packer record holding the given points (and nothing else).
class Record {
public:
    // Fills the global gps, so only one Record may be alive at a time. The point count must match
    // the length of the six columns; weights of 1 and atom 1 are fillers.
    explicit Record(const std::vector<std::array<double, 3>>& pts) {
        gpack_initialize_();
        std::vector<double> x, y, z, w(pts.size(), 1.0);
        std::vector<int> atom(pts.size(), 1);
        for (const auto& p : pts) {
            x.push_back(p[0]);
            y.push_back(p[1]);
            z.push_back(p[2]);
        }
        gps->point_count = static_cast<int>(pts.size());
        gps->grid_x = gpack_column(x);
        gps->grid_y = gpack_column(y);
        gps->grid_z = gpack_column(z);
        gps->grid_partition_weight = gpack_column(w);
        gps->grid_weight = gpack_column(w);
        gps->grid_atom = gpack_column(atom);
    }
    ~Record() { gpack_finalize_(); }
    // A bin holds up to 256 points. The 64 passes exceed the deepest level, 63, so the pass count
    // does not cut a division short.
    std::vector<node> octree() const { return generate_octree(gps, 256, 64); }
};

std::vector<std::array<double, 3>> random_points(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 3.0);
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < n; ++i)
        pts.push_back({normal(gen), normal(gen), normal(gen)});
    return pts;
}

// 256 points are not more than the bin size, so the root stays undivided; the next test uses 257
// to cross the limit.
TEST(Octree, SmallGridIsTheRootAlone) {
    Record r(random_points(256, 1));
    const auto nodes = r.octree();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_FALSE(nodes[0].divide);
    EXPECT_EQ(nodes[0].points.size(), 256u);
    EXPECT_EQ(nodes[0].id, 0);
    EXPECT_EQ(nodes[0].parent_id, -1);
    EXPECT_EQ(nodes[0].level, 0);
}

TEST(Octree, TwoOctantsAndPointsOnMidplanes) {
    // 257 points at x = 0 or 10, all on the y and z midplanes of the root box: they go to the
    // upper halves, octants 2 (x upper) and 3 (x lower), in that order.
    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 257; ++i)
        pts.push_back({i % 2 ? 0.0 : 10.0, 0.0, 0.0});
    Record r(pts);
    const auto nodes = r.octree();
    // The padded root spans -1 to 11 in x and -1 to 1 in y and z, with midpoints 5, 0 and 0. The
    // six octants without points produce no node, leaving the root and two children.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_TRUE(nodes[0].divide);
    EXPECT_EQ(nodes[0].xmin, -1.0);
    EXPECT_EQ(nodes[0].xmax, 11.0);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(nodes[k].id, k);
        EXPECT_EQ(nodes[k].parent_id, 0);
        EXPECT_EQ(nodes[k].level, 1);
        EXPECT_FALSE(nodes[k].divide);
        EXPECT_EQ(nodes[k].ymin, 0.0) << "upper half in y";
        EXPECT_EQ(nodes[k].zmin, 0.0) << "upper half in z";
    }
    EXPECT_EQ(nodes[1].xmin, 5.0);
    // Even i from 0 to 256 gives 129 points at x = 10, odd i gives 128 at x = 0.
    EXPECT_EQ(nodes[1].points.size(), 129u);
    EXPECT_EQ(*nodes[1].points[0].x, 10.0);
    EXPECT_EQ(nodes[2].xmax, 5.0);
    EXPECT_EQ(nodes[2].points.size(), 128u);
}

TEST(Octree, BreadthFirstListAndEveryPointInOneBin) {
    const auto pts = random_points(20000, 2);
    Record r(pts);
    const auto nodes = r.octree();
    // The root and one pass give at most 9 nodes, so more than 9 proves that a child was divided
    // too.
    ASSERT_GT(nodes.size(), 9u);
    // Holds addresses of x entries, not values, so two points with equal coordinates would still
    // count separately.
    std::multiset<const double*> in_bins;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const node& nd = nodes[n];
        EXPECT_EQ(nd.id, static_cast<int>(n));
        EXPECT_FALSE(nd.points.empty());
        // Holds because these points are spread out enough to fall below the bin size before the
        // deepest level, where a node stays undivided whatever its count.
        EXPECT_EQ(nd.divide, nd.points.size() > 256u);
        if (n > 0) {
            EXPECT_GE(nd.level, nodes[n - 1].level) << "passes in order";
            EXPECT_GE(nd.parent_id, nodes[n - 1].parent_id) << "children of a parent together";
            // Indexing by parent_id relies on each id being the node's position in the list.
            const node& parent = nodes[static_cast<std::size_t>(nd.parent_id)];
            EXPECT_EQ(nd.level, parent.level + 1);
            EXPECT_TRUE(parent.divide);
        }
        for (const point& p : nd.points)
            EXPECT_TRUE(nd.holds(p));
        if (!nd.divide)
            for (const point& p : nd.points)
                in_bins.insert(p.x);
    }
    // The total matches the input, and the set below has the same size, so no entry is missing and
    // none is in two bins.
    EXPECT_EQ(in_bins.size(), pts.size());
    EXPECT_EQ(std::set<const double*>(in_bins.begin(), in_bins.end()).size(), pts.size());
}

TEST(Octree, CornersAndBoundaries) {
    Record r({{1, 2, 3}, {-4, 5, 0.5}});
    std::vector<point> all;
    generate_gridpt_list(gps, &all);
    double b[6];
    get_boundaries(gps, &all, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    // In x the points span -4 to 1, which padding by 1 turns into -5 to 2; y and z follow in the
    // same min, max order.
    EXPECT_EQ(std::vector<double>(b, b + 6), (std::vector<double>{-5, 2, 1, 6, -0.5, 4}));
    node n;
    n.xmin = -1, n.xmax = 1, n.ymin = -2, n.ymax = 2, n.zmin = -3, n.zmax = 3;
    std::vector<point> corners;
    get_rep_pts(&n, &corners);
    ASSERT_EQ(corners.size(), 8u);
    // The corners run around the zmin face, then around the zmax face in the same order.
    const double want[8][3] = {{-1, -2, -3}, {1, -2, -3}, {1, 2, -3}, {-1, 2, -3},
                               {-1, -2, 3},  {1, -2, 3},  {1, 2, 3},  {-1, 2, 3}};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(*corners[c].x, want[c][0]) << c;
        EXPECT_EQ(*corners[c].y, want[c][1]) << c;
        EXPECT_EQ(*corners[c].z, want[c][2]) << c;
    }
    // The corners hold pointers into the node, so they follow its changes and must not be used
    // after it is gone.
    n.xmax = 7;
    EXPECT_EQ(*corners[1].x, 7.0) << "corners refer to the node's bounds";
}

TEST(Octree, WriterFormats) {
    const auto dir = zarku::testing::scratch_dir("writers");
    node n;
    // The values exercise number formatting at six significant digits: 1234567 becomes
    // 1.23457e+06. That zmin is above zmax does not matter to the writer.
    n.xmin = -1, n.xmax = 2.5, n.ymin = 0, n.ymax = 1e-5, n.zmin = 1234567, n.zmax = 3;
    write_vmd_grid({n}, (dir / "boxes.vmd").string());
    const std::string vmd = zarku::testing::file_text(dir / "boxes.vmd");
    // The nested find locates the end of the second line, so the colour line and the first edge
    // are compared.
    EXPECT_EQ(vmd.substr(0, vmd.find('\n', vmd.find('\n') + 1) + 1),
              "draw color black \ndraw line {-1 0 1.23457e+06} {2.5 0 1.23457e+06} width 1 \n");
    // One colour line plus the 12 edges of a single box.
    EXPECT_EQ(std::count(vmd.begin(), vmd.end(), '\n'), 13);
    EXPECT_NE(vmd.find("draw line {-1 1e-05 3} {-1 0 3} width 1 \n"), std::string::npos)
        << "edge 12 closes the top face";

    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i < 300; ++i)
        pts.push_back({i % 2 ? 0.0 : 10.0, 0.5 * (i % 3), 0.0});
    Record r(pts);
    const auto nodes = r.octree();
    write_xyz(&nodes, nullptr, false, (dir / "nodes.xyz").string());
    const std::string xyz = zarku::testing::file_text(dir / "nodes.xyz");
    // Divided nodes are written too: the root's 300 points and the same 300 again in its undivided
    // children make 600.
    EXPECT_EQ(xyz.substr(0, 9), " 600 \n\n H");
    EXPECT_EQ(xyz.substr(xyz.size() - 3), " \n\n");
    std::vector<point> two;
    generate_gridpt_list(gps, &two);
    // Keeps the first two record entries, (10, 0, 0) and (0, 0.5, 0). With use_list set, the node
    // list may be null.
    two.resize(2);
    write_xyz(nullptr, &two, true, (dir / "list.xyz").string());
    EXPECT_EQ(zarku::testing::file_text(dir / "list.xyz"),
              " 2 \n\n H     10     0     0 \n H     0     0.5     0 \n\n");
    // A file that cannot be made: nothing happens.
    write_xyz(nullptr, &two, true, (dir / "missing" / "list.xyz").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace
} // namespace zarku
