// Edge permittivities: fractional edges of one sphere against the analytic line-sphere crossing
// and the series mix, coarse levels, smoothing, the membrane profiles and slab, the level-set
// root, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_bldsys.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/surface_grid.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Surface_grid;
using kestro::testing::Unit_capture;

// Both permittivities carry the factor eps0, so expected values and tolerances in this file are in
// those scaled units, and a tolerance such as 1e-12 * eout is relative to the solvent value.
constexpr double ein = 2.0 * eps0, eout = 80.0 * eps0;

// The preset is what an edge holds before epsmap() runs. Edges with both ends in solvent are
// expected to keep it, so it defaults to eout.
struct Edges : kestro::testing::Edges {
    explicit Edges(const Grid_dims& d, double preset = eout) : kestro::testing::Edges(d, preset) {}
};

// The tests build a system in t, derive its surface with ses(), then call input() to gather the
// result for epsmap(). The order matters: input() reads the members as they stand, so a later
// change to t.s or lvlset needs another call, and records points into the fixture itself.
class Epsmap : public ::testing::Test {
protected:
    Surface_grid t;
    std::vector<double> lvlset;
    // The radii and probe positions behind sa:: are namespace state, not fixture members, so they
    // would outlive a test. TearDown also runs when an ASSERT ends the test early.
    void TearDown() override { kestro::testing::Sa_system::release(); }
    Epsmap_input input() {
        Epsmap_input in;
        in.g = t.s.g;
        in.level = t.s.level;
        in.nfocus = t.s.nfocus;
        in.dprob = t.probe;
        in.epsin = ein;
        in.epsout = eout;
        in.epsmem = ein;
        // The bounds sit 0.1 % outside ein and eout. A series mix of the two lies between them, so
        // each legitimate edge passes the range check without rounding trouble.
        in.epslow = 0.999 * ein;
        in.epshigh = 1.001 * eout;
        in.acrd = t.s.acrd;
        in.gcrd = t.s.gcrd;
        in.radi = t.s.radi;
        // The fixture gives both radius inputs the same values, so these tests do not tell radi
        // and radip3 apart.
        in.radip3 = t.s.radi;
        in.insas = t.insas;
        in.atmsas = t.atmsas;
        in.lvlset = lvlset;
        in.records = &t.records;
        return in;
    }
};

// The crossing of the segment from node p toward +axis (length h) with the sphere (c, R), A:
// the fraction from the lower node, the root of |p + s h e - c|^2 = R^2 that lies in [0, 1].
double analytic_crossing(const std::array<double, 3>& p, int ax, double h, const double* c,
                         double R) {
    // With cc = |p - c|^2 - R^2 the crossing solves a s^2 + b s + cc = 0. For a node 2.0 below the
    // centre on the axis, h = 0.5 and R = 1.9: a = 0.25, b = -2, cc = 0.39, disc = 1.9, so s1 =
    // 0.2 and s2 = 7.8. The answer is 0.2, which is 0.1 A along the edge.
    double b = 0, cc = -R * R;
    for (int k = 0; k < 3; ++k)
        cc += (p[k] - c[k]) * (p[k] - c[k]);
    b = 2 * h * (p[ax] - c[ax]);
    const double a = h * h;
    const double disc = std::sqrt(b * b - 4 * a * cc);
    const double s1 = (-b - disc) / (2 * a), s2 = (-b + disc) / (2 * a);
    // The second root is returned without a range check, so the two ends must lie on opposite
    // sides of the sphere. If the lower node is inside, s1 is negative and s2 is the crossing. A
    // line that misses the sphere would give NaN from the square root.
    return s1 >= 0 && s1 <= 1 ? s1 : s2;
}

TEST_F(Epsmap, FractionalEdgesOfOneSphere) {
    t.build({0.13, -0.07, 0.21}, {1.9}, 0.25, 1.0);
    t.ses();
    const Grid_dims d = t.s.dims();
    // harm is the series mix for an edge cut exactly in half: 2 * 2 * 80 / 82, about 3.90 eps0.
    const double h = t.s.g.h, harm = 2 * ein * eout / (ein + eout);
    for (int smoothopt : {1, 0, 2}) {
        SCOPED_TRACE("smoothopt " + std::to_string(smoothopt));
        // A new set of maps for each option keeps values of the previous pass from being taken for
        // results of this one.
        Edges e(d);
        Epsmap_input in = input();
        in.smoothopt = smoothopt;
        epsmap(in, e.maps);
        int fractional = 0;
        for (int ax = 0; ax < 3; ++ax) {
            ASSERT_GT(e.maps.nbnd[ax], 0);
            for (std::int32_t m = 0; m < e.maps.nbnd[ax]; ++m) {
                // Each list entry takes four integers: the lower node i, j, k of the edge, then
                // its owner. The edge runs from that node to the next one along ax.
                const std::int32_t* q = &e.iepsav[ax][4 * static_cast<std::size_t>(m)];
                ASSERT_EQ(q[3], 1);
                const auto p = t.node(q[0], q[1], q[2]);
                const double s = analytic_crossing(p, ax, h, t.sys.x.data(), 1.9);
                ASSERT_NEAR(e.fedge[ax][static_cast<std::size_t>(m)], s, 1e-12);
                const bool lower_in = t.flag(q[0], q[1], q[2]) == 2;
                // The crossing is measured from the lower node, so it is the inside length only
                // when that node is inside; otherwise the inside part is the remainder.
                const double inside = lower_in ? s : 1 - s;
                const double mixed = 1.0 / (inside / ein + (1 - inside) / eout);
                // Option 0 ignores where the crossing lies, option 1 weights by it, and option 2
                // snaps to a pure value. Since mixed equals harm at inside = 0.5, the comparison
                // asks whether at least half the edge is inside: inside = 0.7 gives about 2.83
                // eps0, below 3.90, hence ein.
                const double want = smoothopt == 0   ? harm
                                    : smoothopt == 2 ? (mixed <= harm ? ein : eout)
                                                     : mixed;
                ASSERT_NEAR(e.value(d, ax, q[0], q[1], q[2]), want, 1e-12 * eout);
                ++fractional;
            }
        }
        // Every edge: interior both ends epsin, exterior both ends the preset, mixed ends listed.
        int mixed_ends = 0;
        for (std::int64_t k = 1; k <= d.zm; ++k)
            for (std::int64_t j = 1; j <= d.ym; ++j)
                for (std::int64_t i = 0; i <= d.xm; ++i) {
                    const bool a = t.flag(i, j, k) > 0, b = t.flag(i + 1, j, k) > 0;
                    // Counting the sign changes independently shows that the x list has neither
                    // gaps nor surplus entries. The range starts at i = 0 and ends at xm, so edges
                    // to the padding nodes are covered too.
                    mixed_ends += a != b;
                    if (a && b) {
                        ASSERT_EQ(e.value(d, 0, i, j, k), ein);
                    }
                    if (!a && !b) {
                        ASSERT_EQ(e.value(d, 0, i, j, k), eout);
                    }
                }
        EXPECT_EQ(mixed_ends, e.maps.nbnd[0]);
        // Guards against the comparisons above passing on a nearly empty list.
        EXPECT_GT(fractional, 100);
    }

    // A coarser level: harmonic means, no list entries.
    t.s.nfocus = 2;
    Edges e(d);
    // input() is called again so that the changed nfocus reaches epsmap(); level now differs from
    // it, which makes this a coarser level.
    Epsmap_input in = input();
    epsmap(in, e.maps);
    EXPECT_EQ(e.maps.nbnd, (std::array<std::int32_t, 3>{0, 0, 0}));
    for (std::int64_t k = 1; k <= d.zm; ++k)
        for (std::int64_t j = 1; j <= d.ym; ++j)
            for (std::int64_t i = 1; i < d.xm; ++i)
                if ((t.flag(i, j, k) > 0) != (t.flag(i, j, k + 1) > 0)) {
                    // Without a stored crossing the mix does not depend on where the sphere cuts
                    // the edge, so one value fits all mixed z edges.
                    ASSERT_NEAR(e.value(d, 2, i, j, k), harm, 1e-15 * eout);
                }
}

// The atoms overlap: their centres are about 2.89 A apart and the radii sum to 3.2. Each listed
// crossing is turned into a point and its distance to the owner's centre is compared with the
// owner's radius, which needs no analytic surface for the pair.
TEST_F(Epsmap, EveryCrossingOfTwoSpheresLiesOnItsOwnersSphere) {
    // The reentrant rows take their crossings from the probe records, the others from the atoms.
    t.build({0.1, -0.2, 0.05, 2.9, 0.4, -0.3}, {1.7, 1.5}, 0.25);
    t.ses();
    const Grid_dims d = t.s.dims();
    Edges e(d);
    Epsmap_input in = input();
    epsmap(in, e.maps);
    const double rh = 1.0 / t.s.g.h;
    int on_probes = 0, on_atoms = 0;
    for (int ax = 0; ax < 3; ++ax)
        for (std::int32_t m = 0; m < e.maps.nbnd[ax]; ++m) {
            const std::int32_t* q = &e.iepsav[ax][4 * static_cast<std::size_t>(m)];
            const double f = e.fedge[ax][static_cast<std::size_t>(m)];
            ASSERT_GE(f, 0.0);
            ASSERT_LE(f, 1.0);
            double p[3] = {static_cast<double>(q[0]), static_cast<double>(q[1]),
                           static_cast<double>(q[2])};
            // The point is now the crossing in grid units. Centres and radii below must be in the
            // same units.
            p[ax] += f;
            double c[3], R;
            // The sign of the owner selects the sphere: positive is a 1-based atom number,
            // negative a 1-based probe position. Zero means no owner and fails the assertion in
            // the other branch.
            if (q[3] > 0) {
                std::copy_n(&t.gcrd[3 * static_cast<std::size_t>(q[3] - 1)], 3, c);
                R = sa::radi(q[3]) * rh;
                ++on_atoms;
            } else {
                ASSERT_LT(q[3], 0);
                const std::int32_t n = -q[3];
                ASSERT_LE(n, sa::narcdot);
                // arccrd is 1-based with three coordinates per probe, so probe 2 occupies elements
                // 4 to 6. It holds lengths in A, hence the shift by the origin and the scaling by
                // rh, which gcrd does not need.
                c[0] = (sa::arccrd(3 * n - 2) - t.s.g.gox) * rh;
                c[1] = (sa::arccrd(3 * n - 1) - t.s.g.goy) * rh;
                c[2] = (sa::arccrd(3 * n) - t.s.g.goz) * rh;
                R = t.probe * rh;
                ++on_probes;
            }
            const double r =
                std::sqrt((p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                          (p[2] - c[2]) * (p[2] - c[2]));
            ASSERT_NEAR(r, R, 1e-9) << "axis " << ax << " entry " << m;
            // The value mixes the inside fraction of the edge.
            const double inside = t.flag(q[0], q[1], q[2]) > 0 ? f : 1 - f;
            ASSERT_NEAR(e.value(d, ax, q[0], q[1], q[2]),
                        1.0 / (inside / ein + (1 - inside) / eout), 1e-12 * eout);
        }
    // Both kinds of owner must really occur, or one branch above would go untested.
    EXPECT_GT(on_probes, 50);
    EXPECT_GT(on_atoms, 500);
}

TEST_F(Epsmap, LevelSetCrossingsOfOneSphere) {
    t.build({0.13, -0.07, 0.21}, {1.9}, 0.25, 1.0);
    t.ses();
    const Grid_dims d = t.s.dims();
    // The exact signed distance, grid units.
    lvlset.resize(t.insas.size());
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                const double* c = t.gcrd.data();
                // Negative inside, positive outside: the centre itself would hold -7.6, the radius
                // 1.9 over the spacing 0.25. The array must be filled before input() hands it
                // over.
                lvlset[static_cast<std::size_t>(d.extended(i, j, k))] =
                    std::sqrt((i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) +
                              (k - c[2]) * (k - c[2])) -
                    1.9 / t.s.g.h;
            }
    Edges e(d);
    Epsmap_input in = input();
    // Selects the crossing from the level set instead of from the owner's sphere.
    in.ipb = 2;
    epsmap(in, e.maps);
    for (int ax = 0; ax < 3; ++ax)
        for (std::int32_t m = 0; m < e.maps.nbnd[ax]; ++m) {
            const std::int32_t* q = &e.iepsav[ax][4 * static_cast<std::size_t>(m)];
            const double s =
                analytic_crossing(t.node(q[0], q[1], q[2]), ax, t.s.g.h, t.sys.x.data(), 1.9);
            // A quadratic through three samples of the distance.
            ASSERT_NEAR(e.fedge[ax][static_cast<std::size_t>(m)], s, 5e-3);
        }
}

TEST(EpsmapRoot, QuadraticFits) {
    struct Case {
        const char* name;
        double x1, x2, x3, f1, f2, f3, want;
    };
    // The edge runs from x1 to x2, and x3 is a third sample on either side of it. In the clamped
    // case the fit is x^2 - x - 0.75 with roots -0.5 and 1.5, so the result is pulled to the end
    // 0. The last case fits x^2 - 4x + 5, which has no real root, and its vertex 2 is returned
    // though it lies beyond the edge.
    const Case cases[] = {
        {"straight line", 2, 3, 1, -0.4, 0.6, -1.4, 2.4},
        {"straight line crossing below the edge, unclamped", 0, 1, -1, 0.5, 1.5, -0.5, -0.5},
        {"parabola with a root inside", 0, 1, 2, -0.25, 0.75, 3.75, 0.5},
        {"both roots outside the edge, clamped", 0, 1, 2, -0.75, -0.75, 1.25, 0.0},
        {"no real root: the vertex", 0, 1, 2, 2.0, 1.0, 2.0, 1.0},
        {"vertex outside the edge, unclamped", 0, 1, 2, 5.0, 2.0, 1.0, 2.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(root(c.x1, c.x2, c.x3, c.f1, c.f2, c.f3), c.want, 1e-12) << c.name;
}

TEST(EpsmapMembrane, DepthProfilesAtTheirKnots) {
    // mthick 35 and centre 0 on a 0.5 A grid: layer k lies at depth 2.5 + k/2.
    auto e = [](int opt, double k) {
        // The layer offset is passed negated as the third argument, and dividing by eps0 leaves a
        // relative permittivity.
        return membrane_layer_eps(opt, 0, -k, 0.5, 35.0, 7.0) / eps0;
    };
    const double knots2[][2] = {{0, 1}, {5, 2}, {15, 4}, {25, 20}, {35, 80}};
    for (auto [k, want] : knots2)
        EXPECT_NEAR(e(2, k), want, 2e-5 * want) << "profile 2 at layer " << k;
    const double knots3[][2] = {{0, 1}, {5, 1.733}, {10, 2.929}, {20, 8.765}};
    for (auto [k, want] : knots3)
        EXPECT_NEAR(e(3, k), want, 5e-4) << "profile 3 at layer " << k;
    // Just inside the half thickness (35 layers of 0.5 A are 17.5 A) profile 3 has reached only
    // about 69.5, while the check at layer 40 below expects the full solvent value: the profile
    // ends in a step.
    EXPECT_NEAR(e(3, 34.999), 69.5, 0.5);
    EXPECT_EQ(membrane_layer_eps(2, 0, 0, 0.5, 35.001, 7.0), 5.727708488333222e-7);
    // These literals are absolute: 80 times the eps0 value expected one line above.
    EXPECT_EQ(membrane_layer_eps(3, 40, 0, 0.5, 35.0, 7.0), 4.582166790666577e-05);
    // Option 1 has no depth profile: the permittivity passed last comes back unchanged, even 20 A
    // from the centre.
    EXPECT_EQ(membrane_layer_eps(1, 40, 0, 0.5, 35.0, 7.0), 7.0);
}

TEST(EpsmapMembrane, SlabEdgesTakeTheLayerValue) {
    // All solvent; memmap 1 in layers 2..4 of a 5^3 grid; the slab's z-bounds 1.75 and 4.25.
    const Grid_dims d{5, 5, 5};
    const auto nodes = static_cast<std::size_t>(d.extended_count());
    std::vector<std::int32_t> insas(nodes, -2), atmsas(nodes, 0), memmap(nodes, 0);
    for (std::int64_t k = 2; k <= 4; ++k)
        for (std::int64_t j = 0; j <= 6; ++j)
            for (std::int64_t i = 0; i <= 6; ++i)
                memmap[static_cast<std::size_t>(d.extended(i, j, k))] = 1;
    const double em = 4 * eps0;
    Epsmap_input in;
    // With spacing 1 and origin 0 a layer's index is also its z, so layers 2 to 4 are the ones
    // between the slab bounds.
    in.g = {5, 5, 5, 1.0, 0, 0, 0};
    in.membraneopt = 1;
    in.mzmin = 1.75;
    in.mzmax = 4.25;
    in.epsin = ein;
    in.epsout = eout;
    in.epsmem = em;
    in.epslow = 0.999 * ein;
    in.epshigh = 1.001 * eout;
    in.insas = insas;
    in.atmsas = atmsas;
    in.memmap = memmap;
    Edges e(d);
    epsmap(in, e.maps);
    const double cut = em * eout / ((1 - 0.75) * em + 0.75 * eout);
    EXPECT_EQ(e.value(d, 0, 0, 1, 3), em);           // inside the slab
    EXPECT_EQ(e.value(d, 0, 0, 1, 1), eout);         // outside
    EXPECT_EQ(e.value(d, 2, 1, 1, 2), em);           // both ends in the slab
    EXPECT_NEAR(e.value(d, 2, 1, 1, 4), cut, 1e-15); // from the top layer, g = 5 - 4.25
    EXPECT_NEAR(e.value(d, 2, 1, 1, 1), cut, 1e-15); // into the bottom layer, g = 1.75 - 1
    EXPECT_EQ(e.value(d, 2, 1, 1, 0), eout);
}

TEST(EpsmapRefusals, LinesAndStatus) {
    const Grid_dims d{3, 3, 3};
    const auto nodes = static_cast<std::size_t>(d.extended_count());
    struct Case {
        const char* name;
        std::int32_t sasopt, membraneopt;
        int lower_flag, upper_flag, axis;
        // A positive value scales eout to give the lower bound; a negative one keeps the normal
        // bound and asks for an oversized edge to be planted.
        double low;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"density surface with a membrane", 2, 1, -4, -4, 0, 0.999,
         " PB Bomb in pb_epsmap(): The density/mlses function option for\n"
         " the membrane is not supported in this release.\n"
         " Please use the SES option instead, sasopt=0.\n"},
        {"learned surface with a membrane", 3, 2, -4, -4, 0, 0.999,
         " PB Bomb in pb_epsmap(): The density/mlses function option for\n"
         " the membrane is not supported in this release.\n"
         " Please use the SES option instead, sasopt=0.\n"},
        {"reentrant x edge without a record", 0, 0, 1, -1, 0, 0.999,
         "wrong iatm x2     1     1     1\n"},
        {"reentrant x edge entered from solvent", 0, 0, -1, 1, 0, 0.999,
         "wrong iatm x1     1     1     1\n"},
        {"reentrant y edge", 0, 0, 1, -1, 1, 0.999, "wrong iatm y2     1     1     1\n"},
        {"reentrant z edge", 0, 0, -1, 1, 2, 0.999, "wrong iatm z1     1     1     1\n"},
        {"edge below the range", 0, 0, -4, -4, 0, 1.5,
         "PB Bomb in epsmap(): epsz out of range         1         1         0\n"
         "epsz:      0.6667\n"},
        {"edge above the range", 0, 0, -4, -4, 0, -1.0,
         "PB Bomb in epsmap(): epsx out of range         0         1         1\n"
         "epsx:     100.0000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> insas(nodes, -4), atmsas(nodes, 0), memmap(nodes, 0);
        std::int64_t up[3] = {1, 1, 1};
        // The neighbour one step along the tested axis, for instance (1,2,1) for axis 1. The two
        // flags thus sit at the ends of a single edge, with owner 0 at both.
        up[c.axis] += 1;
        insas[static_cast<std::size_t>(d.extended(1, 1, 1))] = c.lower_flag;
        insas[static_cast<std::size_t>(d.extended(up[0], up[1], up[2]))] = c.upper_flag;
        Epsmap_input in;
        in.g = {3, 3, 3, 1.0, 0, 0, 0};
        in.sasopt = c.sasopt;
        in.membraneopt = c.membraneopt;
        in.epsin = ein;
        in.epsout = eout;
        // With 1.5 the bound is 120 eps0, so even plain solvent at 80 eps0 is too low, and the
        // message prints the ratio 80 / 120 = 0.6667.
        in.epslow = c.low > 0 ? c.low * eout : 0.999 * ein;
        in.epshigh = 1.001 * eout;
        in.insas = insas;
        in.atmsas = atmsas;
        in.memmap = memmap;
        Edges e(d);
        if (c.low < 0)
            e.epsx[0] = 100 * in.epslow;
        // The capture is made anew for each case, so the exact comparison sees only that case's
        // output.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { epsmap(in, e.maps); }), 1);
        EXPECT_EQ(log.text(), c.line);
    }
}

} // namespace
