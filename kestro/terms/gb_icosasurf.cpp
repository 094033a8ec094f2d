/*
 * Estimates how much of an atom's sphere lies outside its neighbours' spheres by testing points on
 * it and adding up the patches between them. icosa_init must run first, as it fills the shared
 * icosa record with the vertices, the probe radius and the patch limits. icosa_sphere_approx then
 * reads one neighbour list, tests the twelve scaled vertices and hands a face with a buried corner
 * to Sphere::patch, which splits it recursively. When a decomposition is asked for, buried corners
 * are passed on as negative areas along the way.
 */
#include "kestro/terms/gb_icosasurf.h"

#include <cmath>
#include <cstddef>

#include "kestro/output/decomp.h"
#include "lib/ffmt.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::icosasurf {

namespace {

// Both the size of Point::by and the longest neighbour list taken, so that test can append every
// neighbour of a list.
constexpr int iemax = 200;

// Vertices as they stand (length 0.99999997, not renormalised).
constexpr double vertices[12][3] = {
    {-0.41508832357697983, -0.15625432905534686, 0.8962623532548853},
    {0.6223015740767525, -0.028189500350231503, 0.7822698003579517},
    {-0.6223015740767525, 0.028189500350231503, -0.7822698003579517},
    {0.41508832357697983, 0.15625432905534686, -0.8962623532548853},
    {-0.028189500350231503, 0.7822698003579517, 0.6223015740767525},
    {-0.15625432905534686, 0.8962623532548853, -0.41508832357697983},
    {0.15625432905534686, -0.8962623532548853, 0.41508832357697983},
    {0.028189500350231503, -0.7822698003579517, -0.6223015740767525},
    {0.7822698003579517, 0.6223015740767525, -0.028189500350231503},
    {-0.8962623532548853, 0.41508832357697983, 0.15625432905534686},
    {0.8962623532548853, -0.41508832357697983, -0.15625432905534686},
    {-0.7822698003579517, -0.6223015740767525, 0.028189500350231503}};

// Vertex numbers count from 1, so 1 is subtracted before indexing the corners.
constexpr int ictri[20][3] = {{1, 5, 2},  {1, 10, 5},  {10, 6, 5},  {5, 6, 9},  {5, 9, 2},
                              {9, 11, 2}, {9, 4, 11},  {6, 4, 9},   {6, 3, 4},  {3, 8, 4},
                              {8, 11, 4}, {8, 7, 11},  {8, 12, 7},  {12, 1, 7}, {1, 2, 7},
                              {7, 2, 11}, {10, 1, 12}, {10, 12, 3}, {10, 3, 6}, {8, 3, 12}};

constexpr double four_pi = 12.566370614359172;

// A point relative to the atom's centre; exposed means nothing until Sphere::test has set it.
struct Point {
    double p[3];
    bool exposed;
    // The neighbours that bury the point, in environment order; kept only while recording.
    int nby = 0;
    int by[iemax];
};

// One atom's surface: its centre, radius and environment.
struct Sphere {
    const double* crd;
    const double* rad;
    double c[3];
    double r;
    int n;
    const int* env;
    int atom = 0;    // 1-based
    int idecomp = 0; // > 0: buried pieces are recorded for the decomposition

    // Tests q against the environment; while recording, lists every neighbour that buries it.
    void test(Point& q) const {
        const double px = c[0] + q.p[0], py = c[1] + q.p[1], pz = c[2] + q.p[2];
        q.exposed = true;
        q.nby = 0;
        for (int k = 0; k < n; ++k) {
            const int j = env[k] - 1;
            const double dx = px - crd[3 * j], dy = py - crd[3 * j + 1], dz = pz - crd[3 * j + 2];
            const double reach = rad[j] + icosa.srad;
            // Strictly less: a point exactly on a neighbour's enlarged sphere counts as exposed.
            if (dx * dx + dy * dy + dz * dz < reach * reach) {
                q.exposed = false;
                // One burying neighbour settles exposure; only recording needs the rest of the
                // list.
                if (idecomp <= 0)
                    return;
                q.by[q.nby++] = env[k];
            }
        }
    }

    // The buried piece e of corner q, charged to the atoms that bury it.
    void record_buried(const Point& q, double e) const {
        if (idecomp > 0 && !q.exposed)
            decomp::decsasa_icosa(atom, q.nby, {q.by, static_cast<std::size_t>(q.nby)}, e, idecomp);
    }

    Point midpoint(const Point& a, const Point& b) const {
        Point m;
        double len2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            m.p[k] = a.p[k] + b.p[k];
            len2 += m.p[k] * m.p[k];
        }
        // The chord's midpoint lies inside the sphere, so the sum is scaled out to length r:
        // (r,0,0) and (0,r,0) give about (0.707r, 0.707r, 0).
        const double s = r / std::sqrt(len2);
        for (double& v : m.p)
            v *= s;
        test(m);
        return m;
    }

    // Exposed area of one patch with tested corners. The argument patches says how many of this
    // size cover the sphere: 20 for a face, four times as many after each split.
    double patch(const Point& a, const Point& b, const Point& c, int patches) const {
        const double area = four_pi * r * r / patches;
        // At the finest level each corner stands for a third: with two exposed, two thirds are
        // returned and the buried corner records minus one third.
        if (patches >= icosa.ipmax) {
            const int k = int(a.exposed) + int(b.exposed) + int(c.exposed);
            for (const Point* q : {&a, &b, &c})
                record_buried(*q, -area / 3.0);
            return k == 3   ? area
                   : k == 2 ? area * 0.6666666666
                   : k == 1 ? area * 0.3333333333
                            : 0.0;
        }
        const Point ab = midpoint(a, b), bc = midpoint(b, c), ac = midpoint(a, c);
        const Point* sub[4][3] = {{&a, &ab, &ac}, {&b, &bc, &ab}, {&c, &ac, &bc}, {&ab, &bc, &ac}};
        double sum = 0.0;
        for (const auto& t : sub) {
            // An exposed quarter is taken whole at any level, but a buried one is dropped only
            // once patches reaches ipmin, since a coarse patch may have exposed surface between
            // buried corners.
            const int k = int(t[0]->exposed) + int(t[1]->exposed) + int(t[2]->exposed);
            if (k == 3)
                sum += area * 0.25;
            else if (k == 0 && patches >= icosa.ipmin)
                for (const Point* q : t)
                    record_buried(*q, -(area * 0.25) / 3.0);
            else
                sum += patch(*t[0], *t[1], *t[2], 4 * patches);
        }
        return sum;
    }
};

void too_many_neighbours() {
    units::write_line(6, ffmt::list_directed({"iatenvcnt .gt. iemax in icosasurf"}));
    mexit(6, 1);
}

} // namespace

void icosa_init(int isasmin, int isasmax, double sasrad) {
    for (int v = 0; v < 12; ++v)
        for (int k = 0; k < 3; ++k)
            icosa.icosa[12 * k + v] = vertices[v][k];
    if (isasmin < 0 || isasmax < isasmin || sasrad < 0.0 || isasmax > 10) {
        units::write_line(6, ffmt::list_directed({"Wrong input parameters for icosa algorithm"}));
        units::write_line(6, ffmt::list_directed({"isasmin: ", isasmin}));
        units::write_line(6, ffmt::list_directed({"isasmax: ", isasmax}));
        units::write_line(6, ffmt::list_directed({"sasrad: ", sasrad}));
        mexit(6, 1);
    }
    icosa.ismin = isasmin;
    icosa.ismax = isasmax;
    icosa.srad = sasrad;
    // Each level multiplies by 4: levels 2 and 3 give 320 and 1280. The cap of 10 gives 20971520,
    // which fits an int.
    icosa.ipmin = 20 << (2 * isasmin);
    icosa.ipmax = 20 << (2 * isasmax);
}

double icosa_sphere_approx(int i, const double* crd, const double* rad, int& pos, const int* env,
                           int idecomp) {
    Sphere s{crd,        rad,    {crd[3 * (i - 1)], crd[3 * (i - 1) + 1], crd[3 * (i - 1) + 2]},
             rad[i - 1], 0,      env + (pos - 1),
             i,          idecomp};
    while (env[pos - 1 + s.n] >= 1)
        if (++s.n > iemax)
            too_many_neighbours();
    // Steps over the terminator too: a list 3, 7, 0 at position 1 leaves pos at 4, ready for the
    // next atom.
    pos += s.n + 1;

    Point corner[12];
    for (int v = 0; v < 12; ++v) {
        for (int k = 0; k < 3; ++k)
            corner[v].p[k] = s.r * icosa.icosa[12 * k + v];
        s.test(corner[v]);
    }
    // Recorded whole first; the negative buried pieces then bring the total down to the returned
    // area, apart from rounding.
    const double full = four_pi * s.r * s.r;
    if (idecomp == 1 || idecomp == 2)
        decomp::decsasa(1, i, 0, 0, full);
    else if (idecomp == 3 || idecomp == 4)
        decomp::decsasa(-1, i, 0, 0, full);
    double area = 0.0;
    for (const auto& f : ictri) {
        const Point &a = corner[f[0] - 1], &b = corner[f[1] - 1], &c = corner[f[2] - 1];
        area += (a.exposed && b.exposed && c.exposed) ? full / 20.0 : s.patch(a, b, c, 20);
    }
    return area;
}

} // namespace kestro::icosasurf
