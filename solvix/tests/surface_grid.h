// A cubic grid about a few atoms with their accessible arcs built, and the node maps and edge
// records of one dielectric build, for the surface and edge-map tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/sa_system.h"

namespace kestro::testing {

// Puts a few atoms on a cubic grid and keeps the node maps that a surface build writes. build()
// sets up the atoms through Sa_system, sizes the grid around them and presets the maps; ses() then
// fills the maps and edge records using the same probe. flag() and node() give a node's marker and
// position for checks. Edges holds the matching edge arrays, and distance_to_clear() finds by
// plain geometry how far a point is from the nearest allowed probe centre. The radii in the level
// belong to the module arrays, so an object is good only until another system is built.
struct Surface_grid {
    Sa_system sys;
    std::vector<double> gcrd;
    std::vector<std::int32_t> insas, atmsas;
    std::vector<double> zv;
    poisson_boltzmann::Surface_level s;
    poisson_boltzmann::Edge_records records;
    double probe = 1.4;

    // Atoms (A) on a grid of spacing h whose nodes reach margin A past every accessible sphere;
    // the arcs and dots are built with the probe.
    // Without arcs, the pair list goes to the module for the builder to make them.
    void build(const std::vector<double>& x, const std::vector<double>& radius, double h,
               double margin = 1.5, double prob = 1.4, bool arcs = true) {
        namespace sa = solvent_accessibility;
        namespace pb = poisson_boltzmann;
        probe = prob;
        // Must come before sys.build(), which sizes the sphere template from these options.
        Sa_system::defaults();
        ASSERT_TRUE(sys.build(x, radius, prob));
        sa::dprob = prob;
        if (arcs) {
            std::int32_t counter = 1;
            const sa::Sa_driver_input in = sys.input();
            ASSERT_EQ(exit_status_of([&] { sa::sa_driver(in, counter); }), -1);
        } else {
            // Arrays left from an earlier build are released before the new sizes are allocated.
            pb::iar1pb.release();
            pb::iprshrt.release();
            ASSERT_TRUE(pb::iar1pb.allocate(static_cast<std::int64_t>(sys.iar1pb.size())) &&
                        pb::iprshrt.allocate(static_cast<std::int64_t>(sys.iprshrt.size())));
            std::copy(sys.iar1pb.begin(), sys.iar1pb.end(), pb::iar1pb.begin());
            std::copy(sys.iprshrt.begin(), sys.iprshrt.end(), pb::iprshrt.begin());
        }
        const int n = static_cast<int>(radius.size());
        double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k) {
                // The box reaches past each atom by its radius, the probe and the margin. An atom
                // of radius 2 at the origin with the default probe and margin spans -4.9 to 4.9.
                lo[k] = std::min(lo[k], x[3 * a + k] - radius[a] - prob - margin);
                hi[k] = std::max(hi[k], x[3 * a + k] + radius[a] + prob + margin);
            }
        int m = 0;
        // The longest side sets the count for all three axes. Rounding up keeps the grid from
        // stopping short: 9.8 at h = 0.5 gives 19.6, so m is 20. Shorter axes get their spare
        // nodes on the upper side.
        for (int k = 0; k < 3; ++k)
            m = std::max(m, static_cast<int>(std::ceil((hi[k] - lo[k]) / h)));
        // The origin lies one spacing below the box, so index 1 falls on lo and index m + 1 at or
        // past hi. In the example above the origin is -5.4, index 1 is at -4.9 and index 21 at
        // 5.1.
        s.g = {m, m, m, h, lo[0] - h, lo[1] - h, lo[2] - h};
        s.level = s.nfocus = 1;
        s.natom = n;
        s.acrd = sys.x;
        gcrd.resize(3 * n);
        const double go[3] = {s.g.gox, s.g.goy, s.g.goz};
        for (int a = 0; a < n; ++a)
            for (int k = 0; k < 3; ++k)
                gcrd[3 * a + k] = (x[3 * a + k] - go[k]) / h;
        s.gcrd = gcrd;
        s.radi = std::span<const double>(sa::radi.data(), n);
        s.outflag = sys.outflag;
        const auto nodes = static_cast<std::size_t>(s.dims().extended_count());
        // The maps cover the extended grid, not just the interior nodes, and are preset again on
        // each build so nothing remains from an earlier one.
        insas.assign(nodes, -4);
        atmsas.assign(nodes, 0);
        zv.assign(nodes, 0.0);
        records.reset(static_cast<std::int64_t>(nodes));
    }
    poisson_boltzmann::Node_maps maps() { return {insas, atmsas, zv}; }
    std::int32_t flag(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return insas[static_cast<std::size_t>(s.dims().extended(i, j, k))];
    }
    // Node position, A.
    std::array<double, 3> node(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return {s.g.gox + i * s.g.h, s.g.goy + j * s.g.h, s.g.goz + k * s.g.h};
    }
    // Needs a finished build(), since it reads the level and writes into the maps sized there.
    void ses() { poisson_boltzmann::setup_ses(s, 1, probe, maps(), records); }
};

// Edge maps and boundary-edge lists sized for a level.
struct Edges {
    std::vector<double> epsx, epsy, epsz;
    std::array<std::vector<std::int32_t>, 3> iepsav;
    std::array<std::vector<double>, 3> fedge;
    poisson_boltzmann::Edge_maps maps;
    explicit Edges(const poisson_boltzmann::Grid_dims& d, double preset) {
        epsx.assign(static_cast<std::size_t>(d.x_edge_count()), preset);
        epsy.assign(static_cast<std::size_t>(d.y_edge_count()), preset);
        epsz.assign(static_cast<std::size_t>(d.z_edge_count()), preset);
        // Each axis has its own number of edges, so the arrays of different axes can't share a
        // size or an index.
        const std::int64_t counts[3] = {d.x_edge_count(), d.y_edge_count(), d.z_edge_count()};
        for (int a = 0; a < 3; ++a) {
            // There is room for all edges of the axis, with four integers and one fraction each.
            // An entry that a builder leaves alone keeps the value -9.
            iepsav[a].assign(static_cast<std::size_t>(4 * counts[a]), -9);
            fedge[a].assign(static_cast<std::size_t>(counts[a]), -9.0);
            maps.iepsav[a] = iepsav[a];
            maps.fedge[a] = fedge[a];
        }
        maps.epsx = epsx;
        maps.epsy = epsy;
        maps.epsz = epsz;
    }
    // ax is 0 for x and 1 for y; other values read z. The node indices are turned into an edge
    // index by the function of that axis.
    double value(const poisson_boltzmann::Grid_dims& d, int ax, std::int64_t i, std::int64_t j,
                 std::int64_t k) const {
        return ax == 0   ? epsx[static_cast<std::size_t>(d.x_edge(i, j, k))]
               : ax == 1 ? epsy[static_cast<std::size_t>(d.y_edge(i, j, k))]
                         : epsz[static_cast<std::size_t>(d.z_edge(i, j, k))];
    }
};

// Distance from p to the set of probe centres clear of every sphere (centres c, radii R): zero
// when p is clear, otherwise the nearest of the critical points of the distance on the spheres,
// their circles of intersection and their triple points that are clear.
inline double distance_to_clear(const double* p, const std::vector<double>& c,
                                const std::vector<double>& R) {
    const int n = static_cast<int>(R.size());
    auto clear = [&](const double* q) {
        for (int a = 0; a < n; ++a)
            if (distance(q, &c[3 * a]) < R[a] - 1e-12)
                return false;
        return true;
    };
    if (clear(p))
        return 0.0;
    // Stays at 1e300 if no candidate turns out to be clear.
    double best = 1e300;
    auto consider = [&](const double* q) {
        if (clear(q))
            best = std::min(best, distance(p, q));
    };
    for (int a = 0; a < n; ++a) {
        const double* ca = &c[3 * a];
        const double d = distance(p, ca);
        if (d == 0)
            continue;
        // The line through p and the centre meets the sphere at its nearest and farthest points.
        // With R = 3 and p at distance 1 from the centre, they are 2 and 4 away from p. The far
        // one matters when another sphere covers the near one.
        for (double sgn : {1.0, -1.0}) {
            double q[3];
            for (int k = 0; k < 3; ++k)
                q[k] = ca[k] + sgn * R[a] * (p[k] - ca[k]) / d;
            consider(q);
        }
    }
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            const double* ca = &c[3 * a];
            const double* cb = &c[3 * b];
            const double d = distance(ca, cb);
            // Spheres that are apart, touching or nested have no circle in common. Skipping them
            // also keeps the square root below positive.
            if (d >= R[a] + R[b] || d <= std::abs(R[a] - R[b]))
                continue;
            // x is the distance from ca to the plane of the circle and rho the circle's radius.
            // Two spheres of radius 5 with centres 6 apart give x = 3 and rho = 4.
            const double x = (d * d + R[a] * R[a] - R[b] * R[b]) / (2 * d);
            const double rho = std::sqrt(R[a] * R[a] - x * x);
            double nrm[3], cc[3], w[3];
            for (int k = 0; k < 3; ++k) {
                nrm[k] = (cb[k] - ca[k]) / d;
                cc[k] = ca[k] + x * nrm[k];
            }
            double along = 0;
            for (int k = 0; k < 3; ++k)
                along += (p[k] - cc[k]) * nrm[k];
            // Removing the part of p - cc along the axis leaves its direction within the plane,
            // which points to the nearest point of the circle and, reversed, to the farthest.
            for (int k = 0; k < 3; ++k)
                w[k] = p[k] - cc[k] - along * nrm[k];
            const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // On the axis all points of the circle are equally far and there is no direction to
            // divide out.
            if (wl == 0)
                continue;
            for (double sgn : {1.0, -1.0}) {
                double q[3];
                for (int k = 0; k < 3; ++k)
                    q[k] = cc[k] + sgn * rho * w[k] / wl;
                consider(q);
            }
        }
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int e = b + 1; e < n; ++e) {
                const auto pts =
                    three_sphere_points(&c[3 * a], &c[3 * b], &c[3 * e], R[a], R[b], R[e]);
                for (const auto& q : pts)
                    if (std::isfinite(q[0]))
                        consider(q.data());
            }
    return best;
}

} // namespace kestro::testing
