// Boundary grid points with their owners, the level-set band and the molecular surface area on
// hand-made flag maps of one sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double pi = 3.141592653589793;

// A level of n^3 points of spacing h about the origin, one atom at the origin with flags of the
// accessible surface: 2 within R, -2 in the next 6 grid units, -4 beyond; owner 1 where flagged.
struct Sphere_level {
    Level_grid g;
    Grid_dims d;
    std::vector<std::int32_t> insas, atmsas, iepsav;
    std::vector<double> acrd = {0, 0, 0};
    double R;

    Sphere_level(int n, double h, double radius) : R(radius) {
        g = {n, n, n, h, -h * (n + 1) / 2.0, -h * (n + 1) / 2.0, -h * (n + 1) / 2.0};
        d = {n, n, n};
        insas.assign(static_cast<std::size_t>(d.extended_count()), -4);
        atmsas.assign(insas.size(), 0);
        for (int k = 0; k <= n + 1; ++k)
            for (int j = 0; j <= n + 1; ++j)
                for (int i = 0; i <= n + 1; ++i) {
                    const double r = distance(i, j, k);
                    const std::size_t p = static_cast<std::size_t>(d.extended(i, j, k));
                    if (r < R) {
                        insas[p] = 2;
                        atmsas[p] = 1;
                    } else if (r < R + 6 * h) {
                        insas[p] = -2;
                        atmsas[p] = 1;
                    }
                }
        iepsav.assign(static_cast<std::size_t>(4 * d.interior_count()), -7);
    }
    double distance(double i, double j, double k) const {
        const double x = g.gox + i * g.h, y = g.goy + j * g.h, z = g.goz + k * g.h;
        return std::sqrt(x * x + y * y + z * z);
    }
    std::int32_t boundary(bool verbose = false) {
        return epsbnd(verbose, 0, 1, 1, 1, g, 1.4, atmsas, insas, iepsav);
    }
};

TEST(Epsbnd, BoundaryPointsOfOneSphereInScanOrder) {
    Sphere_level s(21, 0.5, 3.0);
    const std::int32_t nbnd = s.boundary();
    ASSERT_GT(nbnd, 0);
    std::int64_t last = -1;
    for (std::int32_t m = 0; m < nbnd; ++m) {
        const std::int32_t* e = &s.iepsav[4 * static_cast<std::size_t>(m)];
        const std::int64_t pos = s.d.interior(e[0], e[1], e[2]);
        EXPECT_GT(pos, last);
        last = pos;
        EXPECT_EQ(e[3], 1);
        // Within one spacing of the sphere, on either side.
        EXPECT_LT(std::abs(s.distance(e[0], e[1], e[2]) - 3.0), 0.5 + 1e-12);
    }
    // Brute force: a flagged point with a neighbour of the other side.
    std::int32_t count = 0;
    for (int k = 1; k <= 21; ++k)
        for (int j = 1; j <= 21; ++j)
            for (int i = 1; i <= 21; ++i) {
                const bool in = s.distance(i, j, k) < 3.0;
                bool other = false;
                for (auto [a, b, c] :
                     {std::array{i - 1, j, k}, std::array{i + 1, j, k}, std::array{i, j - 1, k},
                      std::array{i, j + 1, k}, std::array{i, j, k - 1}, std::array{i, j, k + 1}})
                    other = other || ((s.distance(a, b, c) < 3.0) != in);
                count += other;
            }
    EXPECT_EQ(nbnd, count);
}

TEST(Epsbnd, OwnerCases) {
    // One solute point in a 3^3 grid with hand-set neighbours.
    auto level = [] {
        Sphere_level s(3, 1.0, 0.0);
        std::fill(s.insas.begin(), s.insas.end(), -4);
        std::fill(s.atmsas.begin(), s.atmsas.end(), 0);
        return s;
    };
    const auto centre = [](Sphere_level& s) {
        return static_cast<std::size_t>(s.d.extended(2, 2, 2));
    };
    {
        // Next to -4 and -3 only: not a boundary point.
        Sphere_level s = level();
        s.insas[centre(s)] = 2;
        s.insas[static_cast<std::size_t>(s.d.extended(1, 2, 2))] = -3;
        EXPECT_EQ(s.boundary(), 0);
    }
    {
        // A solvent point inside a probe sphere without an owner: warning and total.
        Sphere_level s = level();
        s.insas[centre(s)] = -1;
        s.insas[static_cast<std::size_t>(s.d.extended(3, 2, 2))] = 2;
        s.atmsas[static_cast<std::size_t>(s.d.extended(3, 2, 2))] = 4;
        Unit_capture log(6);
        EXPECT_EQ(s.boundary(true), 2);
        EXPECT_EQ(s.iepsav[3], 0);
        EXPECT_EQ(s.iepsav[7], 4);
        EXPECT_EQ(log.text(),
                  "SOLVIX Warning in epsbnd(): No neighbor found for exposed boundary grid   2   2"
                  "   2  -1\n"
                  "SOLVIX Warning in epsbnd(): No neighbor found for boundary grids total:   1\n");
    }
    {
        // A reentrant point without an owner: the nearest probe of the neighbouring -1 points,
        // the earlier neighbour on a tie; the info line whatever the verbosity.
        Sphere_level s = level();
        sa::arccrd.release();
        ASSERT_TRUE(sa::arccrd.allocate(9));
        // Point (2,2,2) lies at the origin. Probes 1 and 2 at distance 1.9 (|1.9 - 1.4| = 0.5),
        // probe 3 at 3.0.
        const double probes[9] = {1.9, 0, 0, 0, -1.9, 0, 0, 0, 3.0};
        std::copy(probes, probes + 9, sa::arccrd.begin());
        s.insas[centre(s)] = 1;
        for (auto [p, q] :
             {std::pair{s.d.extended(2, 2, 3), 3}, std::pair{s.d.extended(2, 1, 2), 2},
              std::pair{s.d.extended(3, 2, 2), 1}}) {
            s.insas[static_cast<std::size_t>(p)] = -1;
            s.atmsas[static_cast<std::size_t>(p)] = q;
        }
        Unit_capture log(6);
        const std::int32_t nbnd = s.boundary();
        // Entries in scan order: (2,1,2), the point itself, (3,2,2), (2,2,3).
        EXPECT_EQ(s.iepsav[3], -2);
        EXPECT_EQ(s.iepsav[7], -1); // +x comes before -y in the search order
        EXPECT_EQ(
            log.text().rfind("PB Info: Close contact cannot be found. fndcls() is called\n", 0),
            0u);
        EXPECT_EQ(nbnd, 4);
        sa::arccrd.release();
    }
    {
        // Owners 17: an atom keeps its sign, a solvent-probe position is negated.
        Sphere_level s = level();
        s.insas[centre(s)] = -1;
        s.atmsas[centre(s)] = 17;
        s.insas[static_cast<std::size_t>(s.d.extended(3, 2, 2))] = 2;
        s.atmsas[static_cast<std::size_t>(s.d.extended(3, 2, 2))] = 17;
        ASSERT_EQ(s.boundary(), 2);
        EXPECT_EQ(s.iepsav[3], -17);
        EXPECT_EQ(s.iepsav[7], 17);
    }
    {
        // Cap mode 1: no owners.
        Sphere_level s(11, 0.5, 1.5);
        EXPECT_GT(epsbnd(false, 1, 1, 1, 1, s.g, 1.4, s.atmsas, s.insas, s.iepsav), 0);
        EXPECT_EQ(s.iepsav[3], 0);
    }
}

TEST(Assignlvlset, OneAtomBandAndRefusals) {
    Sphere_level s(21, 0.5, 3.0);
    const std::int32_t nbnd = s.boundary();
    std::vector<double> lvl(s.insas.size());
    for (std::size_t p = 0; p < lvl.size(); ++p)
        lvl[p] = s.insas[p] > 0 ? -9999.0 : 9999.0;
    const std::vector<double> gcrd = {(0 - s.g.gox) / 0.5, (0 - s.g.goy) / 0.5,
                                      (0 - s.g.goz) / 0.5};
    // The flags were built with R = 3 A: radius 1.6 plus a probe of 1.4.
    assignlvlset(s.g, nbnd, 1.4, std::vector<double>{3.0}, gcrd, s.iepsav, s.atmsas, s.insas, lvl);
    int assigned = 0;
    for (int k = 0; k <= 22; ++k)
        for (int j = 0; j <= 22; ++j)
            for (int i = 0; i <= 22; ++i) {
                const double v = lvl[static_cast<std::size_t>(s.d.extended(i, j, k))];
                if (std::abs(v) == 9999.0)
                    continue;
                ++assigned;
                EXPECT_TRUE(i >= 1 && i <= 21 && j >= 1 && j <= 21 && k >= 1 && k <= 21);
                EXPECT_NEAR(v, s.distance(i, j, k) / 0.5 - 3.0 / 0.5, 1e-12);
                EXPECT_LE(std::abs(v), 2.0 * std::sqrt(3.0) + 1.0);
            }
    EXPECT_GT(assigned, nbnd);

    Sphere_level bad(5, 1.0, 1.2);
    const std::int32_t n2 = bad.boundary();
    ASSERT_GT(n2, 0);
    std::vector<double> lvl2(bad.insas.size(), 9999.0);
    bad.atmsas.assign(bad.atmsas.size(), 0);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  assignlvlset(bad.g, n2, 1.4, std::vector<double>{1.2},
                               std::vector<double>{3, 3, 3}, bad.iepsav, bad.atmsas, bad.insas,
                               lvl2);
              }),
              1);
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("PB Bomb in assignlvlset(): no atmsas", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 14);
}

TEST(CalcSa, MolecularSurfaceOfA2ASphere) {
    const int n = 41;
    const double h = 0.25, R = 2.0;
    Sphere_level s(n, h, R);
    sa::radi.release();
    ASSERT_TRUE(sa::radi.allocate(1));
    sa::radi(1) = R;
    sa::dprob = 1.4;
    // Edges crossing the sphere, for calc_sa1, and a step permittivity map for calc_sa2.
    std::vector<std::int32_t> ex, ey, ez;
    const double ein = 1.0, eout = 80.0;
    std::vector<double> epsx(s.d.x_edge_count()), epsy(s.d.y_edge_count()),
        epsz(s.d.z_edge_count());
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const bool in = s.distance(i, j, k) < R;
                if (j >= 1 && k >= 1 && j <= n && k <= n && i <= n) {
                    if (in != (s.distance(i + 1, j, k) < R) && i >= 1 && i < n)
                        ex.insert(ex.end(), {i, j, k, 1});
                    epsx[s.d.x_edge(i, j, k)] = s.distance(i + 0.5, j, k) < R ? ein : eout;
                }
                if (i >= 1 && k >= 1 && i <= n && k <= n && j <= n) {
                    if (in != (s.distance(i, j + 1, k) < R) && j >= 1 && j < n)
                        ey.insert(ey.end(), {i, j, k, 1});
                    epsy[s.d.y_edge(i, j, k)] = s.distance(i, j + 0.5, k) < R ? ein : eout;
                }
                if (i >= 1 && j >= 1 && i <= n && j <= n && k <= n) {
                    if (in != (s.distance(i, j, k + 1) < R) && k >= 1 && k < n)
                        ez.insert(ez.end(), {i, j, k, 1});
                    epsz[s.d.z_edge(i, j, k)] = s.distance(i, j, k + 0.5) < R ? ein : eout;
                }
            }
    const Edge_lists edges{static_cast<std::int32_t>(ex.size() / 4),
                           static_cast<std::int32_t>(ey.size() / 4),
                           static_cast<std::int32_t>(ez.size() / 4),
                           ex,
                           ey,
                           ez};
    const double want = 4 * pi * R * R;
    Unit_capture log(6);
    const double a1 = calc_sa1(s.acrd, s.g, edges, 0);
    EXPECT_NEAR(a1, want, 0.03 * want);
    const std::int32_t nbnd = s.boundary();
    const double a2 = calc_sa2(s.acrd, s.g, nbnd, s.iepsav, 0, ein, eout, epsx, epsy, epsz);
    EXPECT_NEAR(a2, want, 0.03 * want);
    EXPECT_EQ(log.text(), ffmt::format("(a,f12.4)", {" Total molecular surface", a1}) + "\n" +
                              ffmt::format("(a,f12.4)", {" Total molecular surface", a2}) + "\n");

    // An entry without an owner is refused.
    s.iepsav[3] = 0;
    Unit_capture log2(6);
    EXPECT_EQ(exit_status_of(
                  [&] { calc_sa2(s.acrd, s.g, nbnd, s.iepsav, 0, ein, eout, epsx, epsy, epsz); }),
              1);
    EXPECT_EQ(log2.text(), "PB Bomb in calc_sa2(): can not find owner of boundary grid points\n");
    sa::radi.release();
}

} // namespace
