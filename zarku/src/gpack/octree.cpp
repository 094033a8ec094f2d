/*
 * Sorts the grid points into a tree of boxes whose undivided nodes are the bins of the packer, and
 * can write the boxes or points as text for viewing. generate_octree wraps the points in a padded
 * root box and splits crowded nodes level by level, handing each parent's points to its octants.
 * Points are sets of pointers, not copies of coordinates, so the arrays behind them must outlive
 * the nodes. Divided nodes keep their point lists and stay in the result, so a reader wanting bins
 * must skip them.
 */
#include "zarku/src/gpack/octree.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "lib/units.h"

namespace zarku {

// The list holds addresses inside the grid buffers, in grid order. Replacing those buffers
// afterwards invalidates every entry.
void generate_gridpt_list(const gpack_type* g, std::vector<point>* points) {
    for (int i = 0; i < g->point_count; ++i)
        points->push_back({g->grid_x->data + i, g->grid_y->data + i, g->grid_z->data + i,
                           g->grid_partition_weight->data + i, g->grid_weight->data + i,
                           g->grid_atom->data + i});
}

// Clears the node's list first, so a call replaces its contents. The points keep the order they
// had in the parent, which carries through to the order inside a bin.
void distribute_grid_pts(const std::vector<point>* points, node* n) {
    n->points.clear();
    for (const point& p : *points)
        if (n->holds(p))
            n->points.push_back(p);
}

void get_boundaries(const gpack_type*, const std::vector<point>* points, double* xmin, double* xmax,
                    double* ymin, double* ymax, double* zmin, double* zmax) {
    constexpr double big = std::numeric_limits<double>::max();
    // Starting from inverted extremes lets the first point set both ends. With no points the box
    // stays inverted, a case pack_grid_pts keeps away by returning early on an empty grid.
    double lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
    for (const point& p : *points) {
        const double c[3] = {*p.x, *p.y, *p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    *xmin = lo[0] - 1.0;
    *xmax = hi[0] + 1.0;
    *ymin = lo[1] - 1.0;
    *ymax = hi[1] + 1.0;
    *zmin = lo[2] - 1.0;
    *zmax = hi[2] + 1.0;
}

std::vector<node> generate_octree(const gpack_type* g, int bin_size, int passes) {
    // Each level's point lists (a list grows to twice its length) beside the level above.
    const double level_bytes = 2.0 * static_cast<double>(g->point_count) * sizeof(point);
    gpack_check_memory("first octree level", level_bytes);
    std::vector<point> all;
    generate_gridpt_list(g, &all);
    std::vector<node> nodes;
    node root;
    // The box is taken before the list is moved into the root, because the move leaves the source
    // without its points.
    get_boundaries(g, &all, &root.xmin, &root.xmax, &root.ymin, &root.ymax, &root.zmin, &root.zmax);
    root.points = std::move(all);
    // With a bin size of 256, a grid of 256 points remains a single bin and one of 257 is split.
    root.divide = static_cast<int>(root.points.size()) > bin_size;
    nodes.push_back(std::move(root));

    // Which half of the parent each octant takes on x, y and z (true: the upper half).
    constexpr bool upper[8][3] = {{false, true, false}, {true, true, false},   {true, true, true},
                                  {false, true, true},  {false, false, false}, {true, false, false},
                                  {true, false, true},  {false, false, true}};
    // Running ends of the levels in the node list. If the root gives 8 children and those give 20,
    // the entries are 1, 9, 29, so pass 1 visits nodes 1 to 8 and pass 2 nodes 9 to 28.
    std::vector<std::size_t> bounds = {1};
    int count = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::size_t s = pass == 0 ? 0 : bounds[bounds.size() - 2];
        const std::size_t e = pass == 0 ? 1 : bounds.back();
        std::size_t created = 0;
        double dividing = 0.0;
        // Only dividing nodes pass their points on, so they alone set the size of the next level.
        // When none divides, the memory check is skipped.
        for (std::size_t n = s; n < e; ++n)
            if (nodes[n].divide)
                dividing += static_cast<double>(nodes[n].points.size());
        if (dividing > 0.0)
            gpack_check_memory("next octree level", 2.0 * dividing * sizeof(point));
        for (std::size_t n = s; n < e; ++n) {
            if (!nodes[n].divide)
                continue;
            // This reference is good only until the first child is appended, since the list may
            // then move. Whatever the octant loop needs from the parent is therefore copied out
            // beforehand.
            const node& parent = nodes[n];
            const double mid[3] = {(parent.xmin + parent.xmax) * 0.5,
                                   (parent.ymin + parent.ymax) * 0.5,
                                   (parent.zmin + parent.zmax) * 0.5};
            const double lo[3] = {parent.xmin, parent.ymin, parent.zmin};
            const double hi[3] = {parent.xmax, parent.ymax, parent.zmax};
            const int level = parent.level + 1;
            const int parent_id = parent.id;
            // The order of this table fixes the order of the children, and so the order in which
            // bins are later packed.
            for (const auto& half : upper) {
                node child;
                child.level = level;
                child.parent_id = parent_id;
                // An octant takes either the lower or the upper half on each axis: for a parent
                // from -4 to 4 in x, the lower half runs from -4 to 0 and the upper from 0 to 4.
                child.xmin = half[0] ? mid[0] : lo[0];
                child.xmax = half[0] ? hi[0] : mid[0];
                child.ymin = half[1] ? mid[1] : lo[1];
                child.ymax = half[1] ? hi[1] : mid[1];
                child.zmin = half[2] ? mid[2] : lo[2];
                child.zmax = half[2] ? hi[2] : mid[2];
                // Re-read the parent: appending children may move the list.
                distribute_grid_pts(&nodes[n].points, &child);
                // Empty octants are neither stored nor numbered, so every bin has at least one
                // point.
                if (child.points.empty())
                    continue;
                // The deepest nodes stay undivided so that every point ends in one bin.
                child.divide =
                    static_cast<int>(child.points.size()) > bin_size && level < deepest_level;
                // Counts stored children only and the root occupies index 0, so a child's id
                // equals its index in the list.
                child.id = ++count;
                nodes.push_back(std::move(child));
                ++created;
            }
        }
        // A pass that creates nothing repeats the last bound. The next range is then empty, and
        // the remaining passes run through without effect.
        bounds.push_back(bounds.back() + created);
    }
    return nodes;
}

// The added points refer to the node's own bounds, so they hold only while the node stays where it
// is. Their weight and atom pointers are null; use them for coordinates alone, as write_xyz does.
void get_rep_pts(node* n, std::vector<point>* points) {
    const double* xs[2] = {&n->xmin, &n->xmax};
    const double* ys[2] = {&n->ymin, &n->ymax};
    const double* zs[2] = {&n->zmin, &n->zmax};
    // Corners in the order (min,min,min), (max,min,min), (max,max,min), (min,max,min), then the
    // same at zmax.
    constexpr int cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
    for (int iz = 0; iz < 2; ++iz)
        for (int c = 0; c < 4; ++c)
            points->push_back({xs[cx[c]], ys[cy[c]], zs[iz], nullptr, nullptr, nullptr});
}

namespace {

// Six significant digits in general notation, trailing zeros dropped.
std::string general(double v) {
    // The longest result, such as -1.23457e-308, takes 13 characters and fits with room to spare.
    // As an example, 1234567 becomes 1.23457e+06.
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Opens `file_name` on a free unit, created or truncated; -1 when that fails.
int open_text(const std::string& file_name) {
    namespace units = kestro::units;
    const int unit = units::first_free_unit();
    if (!units::open(unit, file_name, units::Status::replace, units::Form::formatted,
                     units::Position::rewind))
        return -1;
    return unit;
}

} // namespace

void write_vmd_grid(const std::vector<node>& nodes, const std::string& file_name) {
    const int unit = open_text(file_name);
    // A file that cannot be opened is passed over silently, so a failed drawing does not stop the
    // job.
    if (unit < 0)
        return;
    namespace units = kestro::units;
    units::write_line(unit, "draw color black ");
    auto corner = [](double a, double b, double c) {
        return general(a) + " " + general(b) + " " + general(c);
    };
    // Corner names give x, y and z in turn, 0 for the lower bound and 1 for the upper: c110 is at
    // xmax, ymax, zmin.
    for (const node& n : nodes) {
        const std::string c000 = corner(n.xmin, n.ymin, n.zmin),
                          c100 = corner(n.xmax, n.ymin, n.zmin),
                          c110 = corner(n.xmax, n.ymax, n.zmin),
                          c010 = corner(n.xmin, n.ymax, n.zmin),
                          c001 = corner(n.xmin, n.ymin, n.zmax),
                          c101 = corner(n.xmax, n.ymin, n.zmax),
                          c111 = corner(n.xmax, n.ymax, n.zmax),
                          c011 = corner(n.xmin, n.ymax, n.zmax);
        // The box's edges, each once. Both ends of an edge differ in one digit of their names.
        const std::string* edges[12][2] = {{&c000, &c100}, {&c000, &c010}, {&c000, &c001},
                                           {&c100, &c110}, {&c100, &c101}, {&c110, &c111},
                                           {&c110, &c010}, {&c010, &c011}, {&c001, &c101},
                                           {&c101, &c111}, {&c111, &c011}, {&c011, &c001}};
        for (const auto& e : edges)
            units::write_line(unit, "draw line {" + *e[0] + "} {" + *e[1] + "} width 1 ");
    }
    units::close(unit);
}

void write_xyz(const std::vector<node>* nodes, const std::vector<point>* points, bool use_list,
               const std::string& file_name) {
    const int unit = open_text(file_name);
    if (unit < 0)
        return;
    namespace units = kestro::units;
    // Collected first because the XYZ format opens with the number of atoms, which must match the
    // lines that follow.
    std::vector<const point*> out;
    if (use_list) {
        for (const point& p : *points)
            out.push_back(&p);
    } else {
        for (const node& n : *nodes)
            for (const point& p : n.points)
                out.push_back(&p);
    }
    units::write_line(unit, " " + std::to_string(out.size()) + " ");
    // The format's second line is a comment and has to be present even when empty.
    units::write_line(unit, "");
    // Each point is written as a hydrogen atom so that a molecule viewer can show it. Coordinates
    // go out as stored, without a change of unit.
    for (const point* p : out)
        units::write_line(unit, " H     " + general(*p->x) + "     " + general(*p->y) + "     " +
                                    general(*p->z) + " ");
    units::write_line(unit, "");
    units::close(unit);
}

} // namespace zarku
