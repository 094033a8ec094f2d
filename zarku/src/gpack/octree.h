// Octree of the packer's grid points, built breadth-first: the padded box around all points is
// split into octants, every octant holding more points than the bin size is split again, for a
// fixed number of passes. Boxes are half-open ([min, max) on every axis), so a point on a
// midpoint plane goes to the upper half and every point lies in exactly one child of a divided
// node. The leaves (nodes not divided) are the bins of the packed grid.
#pragma once

#include <string>
#include <vector>

#include "zarku/src/gpack/gpack.h"

namespace zarku {

// References to one grid entry of the packer record's buffers.
struct point {
    const double* x;
    const double* y;
    const double* z;
    const double* partition_weight;
    const double* weight;
    const int* atom;
};

struct node {
    int level = 0;
    int id = 0;
    int parent_id = -1;
    bool divide = false;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
    std::vector<point> points;

    bool holds(const point& p) const {
        return xmin <= *p.x && *p.x < xmax && ymin <= *p.y && *p.y < ymax && zmin <= *p.z &&
               *p.z < zmax;
    }
};

// Depth at which nodes are never divided, so every point ends in exactly one bin.
inline constexpr int deepest_level = 63;

// One point per grid entry of the record, in buffer order.
void generate_gridpt_list(const gpack_type* g, std::vector<point>* points);
// The node's points become those of `points` inside its box, in list order.
void distribute_grid_pts(const std::vector<point>* points, node* n);
// The node list: root first, then the nodes of each pass in turn, children of one parent
// together in octant order; every node holds at least one point and its id is its position.
// The record must hold at least one point.
std::vector<node> generate_octree(const gpack_type* g, int bin_size, int passes);
// Extent of a non-empty point list, each side padded by 1.
void get_boundaries(const gpack_type* g, const std::vector<point>* points, double* xmin,
                    double* xmax, double* ymin, double* ymax, double* zmin, double* zmax);
// Appends the eight corners of the node's box (coordinates referring to its bounds).
void get_rep_pts(node* n, std::vector<point>* points);

// Viewer drawing commands for the node boxes; nothing is written when the file cannot be made.
void write_vmd_grid(const std::vector<node>& nodes, const std::string& file_name);
// Points as an XYZ file: the given list (use_list) or the points of every node in list order.
void write_xyz(const std::vector<node>* nodes, const std::vector<point>* points, bool use_list,
               const std::string& file_name);

// Per-bin lists of significant functions and primitives from the node list (the last stage of
// pack_grid_pts); fills the packed buffers and counts of the record.
void cpu_get_pfbased_basis_function_lists_new_imp(std::vector<node>* nodes);
// Significance test at one point of bin `bin`, laid out at `point_index`: raises the hit counts
// of the functions and primitives significant there (by position alone), clears the point's flag
// when none is.
void cpu_get_primf_contraf_lists_method_new_imp(double x, double y, double z,
                                                unsigned char* point_flag, unsigned* basis_hits,
                                                unsigned* primitive_hits, unsigned bin,
                                                unsigned point_index);

} // namespace zarku
