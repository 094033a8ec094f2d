// The finite-difference solve of one level: boundary values against Coulomb's law and the
// Debye-Hueckel form, the reaction-field right-hand side, focusing, the driver's roads and
// refusals, a point charge against the lattice Green's function and the Born energy of an ion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_fddrv.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/solvated_ions.h"
#include "solvix/tests/surface_grid.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double pi = 3.141592653589793;

// All inputs of one driver call on an xm x ym x zm grid of spacing h in a uniform permittivity.
struct Level {
    // The grid comes first because members are initialised in the order of their declaration, and
    // the constructor sizes nearly every vector from g.
    Grid_dims g;
    Fd_level lv;
    Fd_solver so;
    Fd_physics ph;
    Fd_atoms at;
    Fd_maps maps;
    Fd_charges crg;
    // The sav arrays hold one entry per focusing level. These defaults describe a single dummy
    // level, and tests that focus replace them with the real coarse grid.
    std::vector<double> epsx, epsy, epsz, chgrd, salt, ioncrg, phi, bv, cphi, xs, gcrd, acrg,
        qgrdcrg, savh{1.0}, savgox{0.0}, savgoy{0.0}, savgoz{0.0};
    std::vector<std::int32_t> insas, iepsav, grdcrg, savxm{1}, savym{1}, savzm{1};

    // Fills all edges with eps, lets ions in everywhere and flags every node as outside. phi_size
    // lets phi hold more than this grid needs, because on a focused level it brings in the
    // potential of the coarse grid. Tests then change only what they are about.
    Level(std::int32_t xm, std::int32_t ym, std::int32_t zm, double h, double eps,
          std::size_t phi_size = 0)
        : g{xm, ym, zm}, epsx(sz(g.x_edge_count()), eps), epsy(sz(g.y_edge_count()), eps),
          epsz(sz(g.z_edge_count()), eps), chgrd(sz(g.interior_count()), 0.0),
          salt(sz(g.interior_count()), 1.0), ioncrg(sz(g.interior_count()), 0.0),
          phi(std::max(phi_size, sz(g.interior_count())), 0.0), bv(sz(g.interior_count()), 0.0),
          cphi(sz(g.interior_count()), 0.0), xs(sz(g.interior_count() + 2 * xm * ym), 0.0),
          qgrdcrg(64, 0.0), insas(sz(g.extended_count()), -4), grdcrg(3 * 64, 0) {
        lv.h = h;
        lv.xm = xm;
        lv.ym = ym;
        lv.zm = zm;
        // The driver compares these two products with the grid and refuses a mismatch, so they
        // must follow any change of xm, ym or zm.
        lv.xmym = xm * ym;
        lv.xmymzm = xm * ym * zm;
        so.accept = 1e-12;
        so.maxitn = 5000;
        ph.epsin = 1;
        ph.epsout = 80;
    }
    static std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }
    // Turns node indices that start at 1 into a position in the interior arrays. Indices 0 and xm
    // + 1 belong to the layer outside the grid and have no place there.
    std::size_t at_point(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return sz(g.interior(i, j, k));
    }
    // A charge q on grid node (i, j, k), as an atom and as a grid charge.
    void charge(std::int32_t i, std::int32_t j, std::int32_t k, double q) {
        // The charge goes into the grid map and into the atom list, so the boundary sum over atoms
        // and the one over grid charges see the same source. Charges put on one node add up in
        // chgrd but stay separate atoms.
        chgrd[at_point(i, j, k)] += q;
        gcrd.insert(gcrd.end(), {double(i), double(j), double(k)});
        acrg.push_back(q);
        at.atmlast = static_cast<std::int32_t>(acrg.size());
    }
    // Points the driver's views at the vectors as they are now. Views from an earlier call go
    // stale when a vector is replaced or resized, and a copied Level still points at the vectors
    // of its source, so solve() and boundary() both bind afresh.
    void bind() {
        lv.savh = savh;
        lv.savgox = savgox;
        lv.savgoy = savgoy;
        lv.savgoz = savgoz;
        lv.savxm = savxm;
        lv.savym = savym;
        lv.savzm = savzm;
        at.gcrd = gcrd;
        at.acrg = acrg;
        maps.iepsav = iepsav;
        // Each boundary point takes four integers, so the count follows from the list and cannot
        // disagree with it.
        maps.nbnd = static_cast<std::int32_t>(iepsav.size() / 4);
        maps.insas = insas;
        maps.epsx = epsx;
        maps.epsy = epsy;
        maps.epsz = epsz;
        maps.chgrd = chgrd;
        maps.saltgrd = salt;
        maps.ioncrg = ioncrg;
        maps.phi = phi;
        maps.bv = bv;
        maps.cphi = cphi;
        maps.xs = xs;
        crg.grdcrg = grdcrg;
        crg.qgrdcrg = qgrdcrg;
    }
    // Runs the boundary step alone and leaves the right-hand side in bv. The value returned is the
    // number of Coulomb sums formed, which the reaction-field tests compare with a count made by
    // hand.
    std::int64_t boundary() {
        bind();
        return pb_bndcnd(lv, ph, at, maps, crg);
    }
    // The timers must be set up before the driver, which switches them. The driver takes npbopt by
    // reference, and the parameter here is a copy, so a caller may pass a constant.
    Fd_results solve(std::int32_t npbopt = 0) {
        bind();
        pbtimer_module::pbtimer_init();
        Fd_results r;
        pb_fddrv(lv, so, ph, at, maps, crg, npbopt, r);
        return r;
    }
};

// pb_green fills the lattice Green table that the grid-charge boundary sums and the expected
// values read. The solvers keep work arrays in module storage, and these are released even after a
// failed test so that the next one starts without them.
class Fd : public ::testing::Test {
protected:
    void SetUp() override { pb_green(); }
    void TearDown() override {
        pb_lsolver::release_all();
        pb_nlsolver::release_all();
    }
};

// The boundary values of option 5 come from the same lattice function as the expected potential.
// The discrete problem is then solved exactly, and what remains is the solver's tolerance, not a
// grid error.
TEST_F(Fd, PointChargeFollowsTheLatticeGreenFunction) {
    const double h = 0.5, eps = 80;
    Level l(33, 33, 33, h, eps);
    l.charge(17, 17, 17, 1.0);
    l.lv.bcopt = 5;
    const Fd_results r = l.solve();
    EXPECT_GT(r.itn, 1);
    double worst = 0;
    for (int k = 1; k <= 33; ++k)
        for (int j = 1; j <= 33; ++j)
            for (int i = 1; i <= 33; ++i) {
                // The table is in grid units, so a unit charge gives G / (4 pi eps h). Offsets
                // reach 16 inside the grid and 17 at the face points, well within the table's
                // limit of 40.
                const double want =
                    blk_green(std::abs(i - 17), std::abs(j - 17), std::abs(k - 17)) /
                    (4 * pi * eps * h);
                worst = std::max(worst, std::abs(l.phi[l.at_point(i, j, k)] / want - 1));
            }
    EXPECT_LT(worst, 1e-9);
}

// Option 4 sums over the atoms with the true distance, option 5 over grid charges with the lattice
// function. At the faces, 17 nodes from the charge, the two differ little, and 1 percent must
// cover the effect on the whole potential.
TEST_F(Fd, AtomSumAgreesWithTheGridChargeSum) {
    for (const double h : {0.5, 2.0})
        for (const double kappa : {0.0, 0.125}) {
            SCOPED_TRACE("h " + std::to_string(h) + " kappa " + std::to_string(kappa));
            std::vector<double> phi[2];
            for (const std::int32_t bc : {4, 5}) {
                Level l(33, 33, 33, h, 80);
                l.charge(17, 17, 17, 1.0);
                l.lv.bcopt = bc;
                l.ph.pbkappa = kappa;
                l.so.accept = 1e-10;
                l.solve();
                // Option 4 lands in slot 0 and option 5 in slot 1.
                phi[bc - 4] = l.phi;
            }
            double worst = 0;
            for (std::size_t p = 0; p < phi[0].size(); ++p)
                worst = std::max(worst, std::abs(phi[0][p] / phi[1][p] - 1));
            EXPECT_LT(worst, 0.01);
        }
}

// The face points next to grid point p and their offsets, walked independently of the code.
void each_face_point(
    const Grid_dims& g,
    const std::function<void(std::int64_t, std::int64_t, std::int64_t, std::size_t)>& f) {
    // A grid point on an edge or corner of the box gets one call per face it touches, always with
    // its own p. Point (1, 1, 1) gives (0, 1, 1), (1, 0, 1) and (1, 1, 0), all with p = 0, so
    // callers must add to their result and not assign it.
    for (std::int64_t k = 1; k <= g.zm; ++k)
        for (std::int64_t j = 1; j <= g.ym; ++j)
            for (std::int64_t i = 1; i <= g.xm; ++i) {
                const std::size_t p = static_cast<std::size_t>(g.interior(i, j, k));
                if (i == 1)
                    f(0, j, k, p);
                if (i == g.xm)
                    f(g.xm + 1, j, k, p);
                if (j == 1)
                    f(i, 0, k, p);
                if (j == g.ym)
                    f(i, g.ym + 1, k, p);
                if (k == 1)
                    f(i, j, 0, p);
                if (k == g.zm)
                    f(i, j, g.zm + 1, p);
            }
}

// The source sits between nodes and only in the atom list, with chgrd left at zero. The right-hand
// side of option 4 then holds the face terms alone, which can be compared point by point.
TEST_F(Fd, BoundaryValuesAreTheDebyeHueckelPotentialTimesEpsOut) {
    const double h = 0.7, kappa = 0.3, q = -1.5;
    const double x = 2.3, y = 3.1, z = 2.7;
    Level l(6, 5, 4, h, 80);
    l.gcrd = {x, y, z};
    l.acrg = {q};
    l.at.atmlast = 1;
    l.lv.bcopt = 4;
    l.ph.pbkappa = kappa;
    l.boundary();
    std::vector<double> want(l.bv.size(), 0.0);
    each_face_point(l.g, [&](std::int64_t i, std::int64_t j, std::int64_t k, std::size_t p) {
        // Distances are taken in grid units and scaled by h. The face term is the edge
        // permittivity times the potential, so epsout cancels, but it is kept in the formula to
        // show both factors.
        const double r = h * std::sqrt((i - x) * (i - x) + (j - y) * (j - y) + (k - z) * (k - z));
        want[p] += l.ph.epsout * q * std::exp(-kappa * r) / (4 * pi * l.ph.epsout * r);
    });
    for (std::size_t p = 0; p < want.size(); ++p)
        EXPECT_NEAR(l.bv[p], want[p], 1e-14) << p;
    // Grid point (1, 1, 1) touches three faces.
    EXPECT_NE(want[0], 0.0);

    // The grid-charge sum: the lattice Green's function near the source, screened by its
    // inverse as distance.
    Level b(6, 5, 4, h, 80);
    // These charges are only on the grid and not in the atom list, because option 5 reads the grid
    // map. The second one lies on two faces of the box, so the smallest offsets of the table are
    // used as well.
    b.chgrd[b.at_point(2, 3, 2)] = 0.8;
    b.chgrd[b.at_point(5, 1, 4)] = -0.3;
    b.lv.bcopt = 5;
    b.ph.pbkappa = kappa;
    b.boundary();
    // The expected right-hand side starts from the charge term q / h of each node. The face terms
    // are added to it.
    std::vector<double> wb(b.chgrd);
    for (double& v : wb)
        v /= h;
    each_face_point(b.g, [&](std::int64_t i, std::int64_t j, std::int64_t k, std::size_t p) {
        for (auto [si, sj, sk, c] : {std::tuple{2, 3, 2, 0.8}, std::tuple{5, 1, 4, -0.3}}) {
            const double gv =
                blk_green(int(std::abs(i - si)), int(std::abs(j - sj)), int(std::abs(k - sk)));
            // In grid units G is close to one over the distance, so h / gv stands for the distance
            // in the screening factor. For a source ten nodes away gv is about 0.1 and h / gv
            // about ten spacings.
            wb[p] += c / h / (4 * pi) * gv * std::exp(-kappa * h / gv);
        }
    });
    for (std::size_t p = 0; p < wb.size(); ++p)
        EXPECT_NEAR(b.bv[p], wb[p], 1e-14) << p;
}

// The table covers offsets up to 40 along each axis and ignores their sign. One offset of 41 is
// enough to switch to the inverse distance, even when the others are small, as in (40, 41, 2).
TEST_F(Fd, GreenValuesBeyondTheTableAreInverseDistances) {
    EXPECT_EQ(green_eff(40, 0, 0), blk_green(40, 0, 0));
    EXPECT_EQ(green_eff(41, 0, 0), 1.0 / 41);
    EXPECT_EQ(green_eff(-3, 2, -1), blk_green(3, 2, 1));
    EXPECT_EQ(green_eff(40, 41, 2), 1.0 / std::sqrt(1600.0 + 1681 + 4));
    // Without any grid charge the Coulomb sum is empty and must come out as exactly 0.
    Fd_charges none;
    EXPECT_EQ(get_coulpot(none, 0.5, 1, 1, 1), 0.0);
}

TEST_F(Fd, ChargeOnlyOptionsGiveChargeOverSpacing) {
    for (const std::int32_t bc : {1, 10}) {
        Level l(5, 4, 3, 0.8, 80);
        l.chgrd[7] = 0.3;
        l.chgrd[40] = -1.1;
        // cphi starts at 5 so that the test can tell whether the step clears it. These options
        // form no Coulomb sums, and values left from an earlier call would otherwise stay in it.
        std::fill(l.cphi.begin(), l.cphi.end(), 5.0);
        l.lv.bcopt = bc;
        EXPECT_EQ(l.boundary(), 0);
        for (std::size_t p = 0; p < l.bv.size(); ++p) {
            // Written as a product with the reciprocal because the comparison is exact: dividing
            // by 0.8 could differ in the last bit.
            EXPECT_EQ(l.bv[p], l.chgrd[p] * (1.0 / 0.8));
            EXPECT_EQ(l.cphi[p], 0.0);
        }
    }
}

// A grid with charges at (3, 4, 4) and (2, 2, 2) and boundary points (4, 4, 4), (4, 4, 6).
struct Rf_case {
    // The edges are created with 0 and then filled with values that vary from edge to edge and
    // from axis to axis: about 1 for x, 2 for y and 3 for z. A wrong axis or an index shifted by
    // one would change the expected sums.
    Level l{8, 8, 8, 0.5, 0};
    Rf_case() {
        for (std::size_t e = 0; e < l.epsx.size(); ++e)
            l.epsx[e] = 1.0 + 0.01 * double(e % 7);
        for (std::size_t e = 0; e < l.epsy.size(); ++e)
            l.epsy[e] = 2.0 + 0.01 * double(e % 5);
        for (std::size_t e = 0; e < l.epsz.size(); ++e)
            l.epsz[e] = 3.0 + 0.01 * double(e % 3);
        l.chgrd[l.at_point(3, 4, 4)] = 0.7;
        l.chgrd[l.at_point(2, 2, 2)] = -0.4;
        l.chgrd[l.at_point(4, 4, 4)] = 0.25;
        // Two boundary points of four integers each. They are two apart along z, so node (4, 4, 5)
        // is a neighbour of both.
        l.iepsav = {4, 4, 4, 1, 4, 4, 6, 1};
        l.ph.epsin = 2;
    }
    // Coulomb potential in the solute dielectric, summed here over the grid charges.
    double coulomb(std::int64_t i, std::int64_t j, std::int64_t k) const {
        // Sums over all 512 nodes without using the list of grid charges that the tested code
        // builds, so an error in that list cannot hide. The scale is 1 / (4 pi h epsin) with epsin
        // = 2.
        double s = 0;
        for (std::int64_t c = 1; c <= 8; ++c)
            for (std::int64_t b = 1; b <= 8; ++b)
                for (std::int64_t a = 1; a <= 8; ++a)
                    if (const double q = l.chgrd[l.at_point(a, b, c)]; q != 0)
                        s += q * green_eff(i - a, j - b, k - c);
        return s / (4 * pi * l.lv.h * l.ph.epsin);
    }
    double expected(std::int64_t i, std::int64_t j, std::int64_t k, bool all_inside) const {
        // With all_inside set every node counts as solute, as option 8 treats them. Otherwise a
        // positive flag decides.
        auto in = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
            return all_inside || l.insas[static_cast<std::size_t>(l.g.extended(a, b, c))] > 0;
        };
        auto ex = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
            return l.epsx[static_cast<std::size_t>(l.g.x_edge(a, b, c))];
        };
        auto ey = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
            return l.epsy[static_cast<std::size_t>(l.g.y_edge(a, b, c))];
        };
        auto ez = [&](std::int64_t a, std::int64_t b, std::int64_t c) {
            return l.epsz[static_cast<std::size_t>(l.g.z_edge(a, b, c))];
        };
        // An edge is stored under its lower node, so the edge towards i - 1 has index i - 1. The
        // six edges stand in the same order as the neighbours in nb, and the loop below pairs them
        // by position.
        const double e[6] = {ex(i - 1, j, k), ex(i, j, k),     ey(i, j - 1, k),
                             ey(i, j, k),     ez(i, j, k - 1), ez(i, j, k)};
        const std::int64_t nb[6][3] = {{i - 1, j, k}, {i + 1, j, k}, {i, j - 1, k},
                                       {i, j + 1, k}, {i, j, k - 1}, {i, j, k + 1}};
        // The result is the sum of e[n] times the Coulomb potential over the inside neighbours,
        // less the sum of the edges times the potential at the centre if that is inside, plus q /
        // h. s adds up all six edges, also those that lead to outside nodes.
        double v = 0, s = 0;
        for (int n = 0; n < 6; ++n) {
            s += e[n];
            if (in(nb[n][0], nb[n][1], nb[n][2]))
                v += e[n] * coulomb(nb[n][0], nb[n][1], nb[n][2]);
        }
        if (in(i, j, k))
            v -= s * coulomb(i, j, k);
        return v + l.chgrd[l.at_point(i, j, k)] / l.lv.h;
    }
};

TEST_F(Fd, ReactionFieldRightHandSide) {
    {
        // Nothing inside: the charge term alone, and nothing off the boundary points.
        Rf_case c;
        c.l.lv.bcopt = 2;
        EXPECT_EQ(c.l.boundary(), 0);
        // The boundary point that carries a charge gives 0.25 / 0.5 = 0.5. The charged nodes (3,
        // 4, 4) and (2, 2, 2) are no boundary points and must stay at 0, unlike under option 1.
        for (std::size_t p = 0; p < c.l.bv.size(); ++p)
            EXPECT_EQ(c.l.bv[p], p == c.l.at_point(4, 4, 4) ? 0.25 / 0.5 : 0.0) << p;
        // The step also collects the charged nodes, and the case has three of them.
        EXPECT_EQ(c.l.crg.ngrdcrg, 3);
    }
    {
        // The centre and two neighbours inside.
        Rf_case c;
        // The first boundary point needs the potential at itself, (3, 4, 4) and (4, 4, 5). The
        // second is outside and has only (4, 4, 5) as an inside neighbour.
        for (auto [i, j, k] : {std::tuple{4, 4, 4}, std::tuple{3, 4, 4}, std::tuple{4, 4, 5}})
            c.l.insas[static_cast<std::size_t>(c.l.g.extended(i, j, k))] = 1;
        c.l.lv.bcopt = 2;
        EXPECT_EQ(c.l.boundary(), 3); // (4,4,5) is shared and formed once
        EXPECT_NEAR(c.l.bv[c.l.at_point(4, 4, 4)], c.expected(4, 4, 4, false), 1e-13);
        EXPECT_NEAR(c.l.bv[c.l.at_point(4, 4, 6)], c.expected(4, 4, 6, false), 1e-13);
        // cphi keeps the Coulomb potential of each node where one was formed. A neighbour that
        // lies outside needs none, so its entry stays 0.
        EXPECT_NEAR(c.l.cphi[c.l.at_point(3, 4, 4)], c.coulomb(3, 4, 4), 1e-15);
        EXPECT_EQ(c.l.cphi[c.l.at_point(5, 4, 4)], 0.0);
    }
    {
        // Every point inside: 7 + 7 Coulomb sums less the shared neighbour (4, 4, 5).
        Rf_case c;
        c.l.lv.bcopt = 8;
        c.l.ph.epsout = 80;
        // The copy is made before the step runs and binds its own vectors, so both runs start from
        // the same input and do not write into each other.
        Level ref = c.l;
        EXPECT_EQ(c.l.boundary(), 13);
        // The boundary sum (C) is the grid-charge sum scaled by (1/epsout - 1/epsin) epsout.
        ref.lv.bcopt = 5;
        ref.boundary();
        // The factor is 1 - 80 / 2 = -39. Taking the charge term q / h off ref.bv leaves the face
        // sums, and these times -39 must appear on top of the terms at the two boundary points.
        const double f = (1 / 80.0 - 1 / 2.0) * 80;
        for (std::size_t p = 0; p < c.l.bv.size(); ++p) {
            double rf = 0;
            for (auto [i, j, k] : {std::tuple{4, 4, 4}, std::tuple{4, 4, 6}})
                if (p == c.l.at_point(i, j, k))
                    rf = c.expected(i, j, k, true);
            EXPECT_NEAR(c.l.bv[p], rf + f * (ref.bv[p] - ref.chgrd[p] / 0.5), 1e-12) << p;
        }
    }
}

TEST_F(Fd, ReactionFieldOptionsAddTheirFaceSums) {
    // bcopt 6 and 7: the right-hand side of 2 plus the face sums of 4 and 5.
    auto bv_of = [](std::int32_t bc) {
        // Every option gets a fresh case, since the step overwrites the right-hand side. The
        // charge added at (5, 5, 5) is the only atom, without which option 4 would have nothing to
        // sum.
        Rf_case c;
        c.l.charge(5, 5, 5, 0.6);
        c.l.lv.bcopt = bc;
        c.l.ph.pbkappa = 0.2;
        c.l.boundary();
        return c.l.bv;
    };
    const std::vector<double> b1 = bv_of(1), b2 = bv_of(2), b4 = bv_of(4), b5 = bv_of(5),
                              b6 = bv_of(6), b7 = bv_of(7);
    // Taking option 1 from options 4 and 5 removes the charge term and leaves their face sums.
    // Options 6 and 7 must exceed option 2 by just that amount at every point.
    for (std::size_t p = 0; p < b1.size(); ++p) {
        EXPECT_NEAR(b6[p] - b2[p], b4[p] - b1[p], 1e-14) << p;
        EXPECT_NEAR(b7[p] - b2[p], b5[p] - b1[p], 1e-14) << p;
    }
}

// A coarse level 1 on nodes x = i (spacing 1, 9 nodes per axis) with potential f, and a fine
// level 2 of spacing h and origin o inside it.
struct Focus {
    // phi is made large enough for the 9^3 = 729 coarse values even when the fine grid is smaller.
    // On entry it holds the coarse potential, packed with i running fastest, from which the
    // boundary step interpolates.
    Level l;
    std::function<double(double, double, double)> f;
    // The coarse nodes sit at oc + i hc, i = 1 ... 9.
    Focus(double h, double o, std::int32_t n, std::function<double(double, double, double)> fn,
          double hc = 1.0, double oc = 0.0)
        : l(n, n, n, h, 80, 9 * 9 * 9), f(std::move(fn)) {
        // Level 2 of two makes the step take its face values from the saved grid of level 1, whose
        // size, spacing and origin are the single entries set below.
        l.lv.level = 2;
        l.lv.nfocus = 2;
        l.lv.gox = l.lv.goy = l.lv.goz = o;
        l.savxm = l.savym = l.savzm = {9};
        l.savh = {hc};
        l.savgox = l.savgoy = l.savgoz = {oc};
        for (int k = 1; k <= 9; ++k)
            for (int j = 1; j <= 9; ++j)
                for (int i = 1; i <= 9; ++i)
                    l.phi[static_cast<std::size_t>(i - 1 + 9 * (j - 1 + 9 * (k - 1)))] =
                        f(oc + i * hc, oc + j * hc, oc + k * hc);
    }
    // Each face term must be epsout = 80 times f at the true position of the face point. There are
    // no charges, so bv holds nothing else.
    void check() {
        l.boundary();
        std::vector<double> want(l.bv.size(), 0.0);
        const double h = l.lv.h, o = l.lv.gox;
        each_face_point(l.g, [&](std::int64_t i, std::int64_t j, std::int64_t k, std::size_t p) {
            want[p] += 80 * f(o + i * h, o + j * h, o + k * h);
        });
        for (std::size_t p = 0; p < want.size(); ++p)
            EXPECT_NEAR(l.bv[p], want[p], 1e-12 * std::abs(want[p]) + 1e-13) << p;
    }
};

TEST_F(Fd, FocusingInterpolatesTheCoarsePotential) {
    // Trilinear functions are interpolated exactly.
    auto tri = [](double x, double y, double z) {
        return 1 + 0.3 * x - 0.2 * y + 0.1 * z + 0.05 * x * y * z + 0.02 * x * y;
    };
    {
        SCOPED_TRACE("half spacing");
        // The face planes lie at 2.0 and 2.0 + 10 * 0.5 = 7.0, both on coarse nodes, while half of
        // the points within a plane fall between nodes.
        Focus(0.5, 2.0, 9, tri).check();
    }
    {
        SCOPED_TRACE("a third of the spacing, off the nodes");
        Focus(1.0 / 3.0, 2.2, 13, tri).check();
    }
    {
        SCOPED_TRACE("upper faces on the last coarse plane");
        // The upper faces lie at 4.0 + 10 * 0.5 = 9, the last coarse node. There is no cell beyond
        // it, so the interpolation has to use the last cell with full weight on its upper corner.
        Focus(0.5, 4.0, 9, tri).check();
    }
    {
        // (o - oc) / hc rounds to just below 1.
        SCOPED_TRACE("faces on the first and last coarse planes of a 0.7 grid, by rounding");
        // The faces lie at -9.3 and -9.3 + 16 * 0.35 = -3.7, which are coarse nodes 1 and 9. A
        // position that rounds to just under 1 must still count as inside the coarse grid.
        Focus(0.35, -10.0 + 0.7, 15, tri, 0.7, -10.0).check();
    }
    // Faces on coarse nodes take the node values of any potential.
    auto rough = [](double x, double y, double z) { return std::sin(3 * x + 7 * y * y + z); };
    Focus on(0.5, 2.0, 9, rough);
    on.l.boundary();
    // Each face point is a coarse node in all three directions: (0, 2, 2) is at (2, 3, 3). The
    // clamp gives the grid point next to it, (1, 2, 2), and each of the three touches a single
    // face, so bv holds just that one term.
    for (const auto& [i, j, k] : {std::tuple{0, 2, 2}, std::tuple{10, 4, 6}, std::tuple{6, 0, 8}})
        EXPECT_NEAR(
            on.l.bv[on.l.at_point(std::clamp(i, 1, 9), std::clamp(j, 1, 9), std::clamp(k, 1, 9))],
            80 * rough(2 + 0.5 * i, 2 + 0.5 * j, 2 + 0.5 * k), 1e-12);
}

TEST_F(Fd, PhintpWeighsTheEightCorners) {
    std::vector<double> phi(2 * 2 * 2);
    for (std::size_t p = 0; p < phi.size(); ++p)
        phi[p] = double(1 << p);
    // Weight of corner (a, b, c): (a ? fx : gx) (b ? fy : gy) (c ? fz : gz).
    const double fx = 0.25, fy = 0.5, fz = 0.125;
    double want = 0;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a)
                want += (a ? fx : 1 - fx) * (b ? fy : 1 - fy) * (c ? fz : 1 - fz) *
                        double(1 << (a + 2 * b + 4 * c));
    EXPECT_DOUBLE_EQ(phintp(phi, 2, 2, 1, 1, 1, fx, fy, fz, 1 - fx, 1 - fy, 1 - fz), want);
}

// Every row spoils one input of a Level that would otherwise solve. The line must match in full,
// and nothing else may be written before the refusal.
TEST_F(Fd, RefusalsOfTheBoundaryStep) {
    struct Case {
        const char* name;
        std::function<void(Level&)> set;
        std::string line;
    };
    const Case cases[] = {
        {"bcopt 3", [](Level& l) { l.lv.bcopt = 3; },
         " PB bomb in pb_bndcnd(): residue dipolar BC not supported"},
        {"bcopt 0", [](Level& l) { l.lv.bcopt = 0; }, " PB bomb in pb_bndcnd(): unknown BC option"},
        {"bcopt 11", [](Level& l) { l.lv.bcopt = 11; },
         " PB bomb in pb_bndcnd(): unknown BC option"},
        {"level 0", [](Level& l) { l.lv.level = 0; }, " PB bomb in pb_bndcnd(): unknown BC option"},
        {"boundary point on the outer layer",
         [](Level& l) {
             // The second point has i = 1, so its lower neighbour would be node 0, outside the
             // grid. The first point is valid, which shows that the message names the right one.
             l.lv.bcopt = 2;
             l.iepsav = {3, 3, 3, 1, 1, 3, 4, 1};
         },
         " PB bomb in pb_bndcnd(): dielectric boundary point 2 at (1, 3, 4) lies on the grid's "
         "outer layer"},
        {"focusing face point outside the coarse grid",
         [](Level& l) {
             // The face point (1, 1, 0) has y = 2.5 and z = 2, both inside the coarse nodes 1 to
             // 9. gox is not set, so it is the x coordinate that falls short of the first node.
             l.lv.level = l.lv.nfocus = 2;
             l.lv.h = 0.5;
             l.lv.goy = l.lv.goz = 2;
             l.savxm = l.savym = l.savzm = {9};
         },
         " PB bomb in pb_bndcnd(): focusing face point (1, 1, 0) of level 2 falls outside the "
         "level 1 grid"},
        {"unknown solver", [](Level& l) { l.so.solvopt = 5; },
         " PB Bomb in pb_fddrv(): unknown solver"},
        {"grid sizes", [](Level& l) { l.lv.xmym = 30; },
         " PB Bomb in pb_fddrv(): xmym 30 and xmymzm 125 do not match the grid of 5 x 5 x 5 "
         "points"},
        {"short edge map", [](Level& l) { l.epsx.resize(10); },
         " PB Bomb in pb_fddrv(): epsx holds 10 values, 150 needed"},
        {"level above nfocus", [](Level& l) { l.lv.level = 2; },
         " PB Bomb in pb_fddrv(): level 2 is above nfocus 1"},
        {"solvent permittivity", [](Level& l) { l.ph.epsout = 0; },
         " PB Bomb in pb_fddrv(): epsin and epsout must be positive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 5 x 5 x 5 grid has 25 points per plane, 125 in all and 6 * 5 * 5 = 150 x edges, the
        // numbers in the messages. phi gets room for a 9^3 coarse grid so that the focusing row
        // fails on its position and not on its size.
        Level l(5, 5, 5, 1.0, 80, 9 * 9 * 9);
        l.charge(3, 3, 3, 1.0);
        c.set(l);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { l.solve(); }), 1);
        EXPECT_EQ(log.text(), c.line + "\n");
        // A refusal must not leave the linear solver's work array allocated, since module storage
        // would carry it into the next row.
        EXPECT_FALSE(pb_lsolver::l_ad.allocated());
    }
    // Above level 1 every bcopt takes the focusing road.
    Focus f(0.5, 2.0, 9, [](double x, double, double) { return x; });
    f.l.lv.bcopt = 3;
    f.check();
}

TEST_F(Fd, UnknownSolversAreRefusedOnEachRoad) {
    struct Case {
        std::int32_t npbopt, solvopt;
        std::string line;
    };
    // The linear road writes "Bomb" and the nonlinear one "bomb", so the text also tells which of
    // them refused. Option 6 is unknown to the linear road only: the nonlinear tests below use it.
    const Case cases[] = {
        {0, 6, " PB Bomb in pb_fddrv(): unknown solver"},
        {1, 7, " PB bomb in pb_fddrv(): unknown solver"},
        {1, 0, " PB bomb in pb_fddrv(): unknown solver"},
        // The multigrid set-up refuses a grid of 5 points per axis, which does not halve.
        {1, 2, " Restriction of eps map Failed because of incorrect dimension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Level l(5, 5, 5, 1.0, 80);
        l.charge(3, 3, 3, 1.0);
        l.so.solvopt = c.solvopt;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { l.solve(c.npbopt); }), 1);
        EXPECT_EQ(log.text(), c.line + "\n");
    }
}

// Which steps run the linear pre-pass: each solve stopped at its limit writes one limit line.
TEST_F(Fd, LinearPrePassRunsOnItsSteps) {
    // solves is the number of limit lines expected: 2 when a linear pre-pass runs before the
    // nonlinear solve, 1 when it does not.
    struct Case {
        std::int32_t solvopt, npbopt, npbstep, npbgrid, solves;
    };
    // With npbgrid 3 the pre-pass runs at steps 0, 2, 5 and 8 and not at 1, 3, 4 and 7. With
    // npbgrid 1 it runs at each step listed for solvers 3 and 4. The rows with npbopt 2 or with
    // solver 1 or 2 show no pre-pass.
    const Case cases[] = {
        {4, 1, 0, 1, 2}, {4, 1, 1, 1, 2}, {4, 1, 2, 1, 2}, {3, 1, 3, 1, 2}, {5, 1, 0, 3, 2},
        {5, 1, 1, 3, 1}, {6, 1, 2, 3, 2}, {6, 1, 3, 3, 1}, {4, 1, 4, 3, 1}, {4, 1, 5, 3, 2},
        {3, 1, 7, 3, 1}, {3, 1, 8, 3, 2}, {4, 2, 0, 1, 1}, {1, 1, 0, 1, 1}, {2, 1, 0, 1, 1},
        {2, 1, 2, 3, 1},
    };
    const double eps = 80 * eps0;
    for (const Case& c : cases) {
        SCOPED_TRACE("solvopt " + std::to_string(c.solvopt) + ", npbopt " +
                     std::to_string(c.npbopt) + ", step " + std::to_string(c.npbstep) +
                     ", npbgrid " + std::to_string(c.npbgrid));
        Level l(7, 7, 7, 0.5, eps);
        l.charge(4, 4, 4, 1.0);
        l.ph.epsin = l.ph.epsout = eps;
        // 150 mM as a number of ions per cubic angstrom: 1 mM is 6.022e-7, so the value is about
        // 9.03e-5.
        l.ph.istrng = 150 * 6.022e-7;
        l.so.solvopt = c.solvopt;
        l.so.npbstep = c.npbstep;
        l.so.npbgrid = c.npbgrid;
        // One iteration against a tolerance of 0 cannot converge, so each solve stops at its limit
        // and writes its line. Counting the lines then counts the solves.
        l.so.maxitn = 1;
        l.so.accept = l.so.laccept = 0;
        Unit_capture log(6);
        std::int32_t npbopt = c.npbopt;
        l.bind();
        pbtimer_module::pbtimer_init();
        Fd_results r;
        pb_fddrv(l.lv, l.so, l.ph, l.at, l.maps, l.crg, npbopt, r);
        // The driver takes npbopt by reference and must hand it back as it came, also after a step
        // that ran the linear pre-pass first.
        EXPECT_EQ(npbopt, c.npbopt);
        const std::string t = log.text();
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), c.solves) << t;
        // The ionic energy of the level is added.
        EXPECT_NE(r.e_ion, 0.0);
        EXPECT_FALSE(pb_nlsolver::ad.allocated());
    }
}

TEST_F(Fd, LinearSolveReportsItsCountsAndWritesNothing) {
    Level l(9, 9, 9, 1.0, 80);
    l.charge(5, 5, 5, 1.0);
    l.so.accept = 1e-6;
    Unit_capture log(6);
    Fd_results r;
    // The energies start from values no solve would give. The linear road has no mobile-ion energy
    // to add and must leave both as they are.
    r.e_ion = 1.5;
    r.e_osm = -2.5;
    l.bind();
    pbtimer_module::pbtimer_init();
    std::int32_t npbopt = 0;
    pb_fddrv(l.lv, l.so, l.ph, l.at, l.maps, l.crg, npbopt, r);
    EXPECT_EQ(r.itn, pb_lsolver::l_itn);
    EXPECT_GT(r.itn, 1);
    EXPECT_EQ(r.inorm, pb_lsolver::l_inorm);
    // Convergence is relative: the final residual norm is measured against the norm of the
    // right-hand side.
    EXPECT_LE(r.norm, 1e-6 * r.inorm);
    EXPECT_EQ(r.e_ion, 1.5);
    EXPECT_EQ(r.e_osm, -2.5);
    EXPECT_EQ(npbopt, 0);
    EXPECT_GT(l.phi[l.at_point(5, 5, 5)], 0.0);
    EXPECT_FALSE(pb_lsolver::l_ad.allocated());
    EXPECT_EQ(log.text(), "");
    // Both timer switches must be back at 0, which shows that each timer started for the solve was
    // stopped again.
    EXPECT_EQ(pbtimer_module::pbtimerswitch[20], 0);
    EXPECT_EQ(pbtimer_module::pbtimerswitch[16], 0);

    // No charge and zero faces: zero potential without iterating.
    Level z(7, 7, 7, 1.0, 80);
    // The potential starts at 9 so that a solver that returned early without clearing it would be
    // caught. With a zero right-hand side the norm is 0 and the answer is zero everywhere.
    std::fill(z.phi.begin(), z.phi.end(), 9.0);
    const Fd_results rz = z.solve();
    EXPECT_EQ(rz.itn, 0);
    EXPECT_EQ(rz.inorm, 0.0);
    EXPECT_EQ(*std::max_element(z.phi.begin(), z.phi.end()), 0.0);
    EXPECT_EQ(*std::min_element(z.phi.begin(), z.phi.end()), 0.0);
    EXPECT_EQ(log.text(), "");
}

// A weak field, 0.01 e in 150 mM salt kept 2 A from the ion: the potential and the energy
// 1/2 q phi of Newton-ICCG on the nonlinear road equal those of linear ICCG, and the mobile-ion
// energy, whose second-order terms cancel, is its fourth-order term h factor kt^3 / 24 sum phi^4.
TEST_F(Fd, WeakFieldNonlinearRoadEqualsTheLinearSolve) {
    // kt is the gas constant in these energy units times 300 K, about 249.4. The potential over kt
    // is the argument of the hyperbolic functions in the ion terms.
    const double eps = 80 * eps0, istrng = 150 * 6.022e-7, kt = 0.8314464651330843 * 300;
    std::vector<double> phi[2], salt;
    Fd_results res[2];
    // The loop value is both the option and the index of the result: 0 for the linear road, 1 for
    // the nonlinear one.
    for (const std::int32_t npbopt : {0, 1}) {
        Level l(33, 33, 33, 0.5, eps);
        l.savh = {0.5};
        l.charge(17, 17, 17, 0.01);
        for (std::int64_t k = 1; k <= 33; ++k)
            for (std::int64_t j = 1; j <= 33; ++j)
                for (std::int64_t i = 1; i <= 33; ++i) {
                    const double r2 = (i - 17) * (i - 17) + (j - 17) * (j - 17) + (k - 17) * (k - 17);
                    // r2 is in squared grid units, and 0.25 is h squared. Nodes closer than 2 A,
                    // or 4 nodes, get no ions, which keeps the strongest field near the charge out
                    // of the nonlinear term.
                    l.salt[l.at_point(i, j, k)] = r2 * 0.25 < 4.0 ? 0.0 : 1.0;
                }
        l.lv.bcopt = 5;
        l.so.accept = 1e-10;
        l.ph.epsin = eps0;
        l.ph.epsout = eps;
        l.ph.istrng = istrng;
        // The inverse Debye length, sqrt(2 I / (eps kT)). It must fit the ionic strength given
        // above, because the boundary values use it for their screening while the solver works
        // from istrng.
        l.ph.pbkappa = std::sqrt(2 * istrng / (eps * kt));
        Unit_capture log(6);
        res[npbopt] = l.solve(npbopt);
        EXPECT_EQ(log.text(), "");
        EXPECT_FALSE(pb_nlsolver::xv.allocated());
        phi[npbopt] = l.phi;
        salt = l.salt;
    }
    double d = 0, m = 0;
    for (std::size_t p = 0; p < phi[0].size(); ++p) {
        d = std::max(d, std::abs(phi[1][p] - phi[0][p]));
        m = std::max(m, std::abs(phi[0][p]));
    }
    EXPECT_LT(d / m, 1e-4);
    const std::size_t c = static_cast<std::size_t>(Grid_dims{33, 33, 33}.interior(17, 17, 17));
    EXPECT_NEAR(0.5 * 0.01 * phi[1][c], 0.5 * 0.01 * phi[0][c], 1e-4 * 0.5 * 0.01 * phi[0][c]);
    // Far away the potential is screened.
    EXPECT_GT(phi[0][c], 0.0);
    const double h = 0.5, factor = 2 * h * h * istrng, kinv = 1 / kt;
    double quartic = 0, quadratic = 0;
    for (std::size_t p = 0; p < phi[1].size(); ++p) {
        quartic += salt[p] * std::pow(phi[1][p], 4);
        quadratic += salt[p] * phi[1][p] * phi[1][p];
    }
    // With x = phi / kT the energy per ion is x sinh(x) / 2 - (cosh(x) - 1) in kT. The x^2 / 2
    // terms cancel, and x^4 / 12 - x^4 / 24 = x^4 / 24 is left, which gives kinv^3 / 24 once kT is
    // multiplied in.
    const double e4 = h * factor * std::pow(kinv, 3) / 24 * quartic;
    EXPECT_NEAR(res[1].e_ion, e4, 0.01 * e4);
    // The osmotic part is -(cosh(x) - 1) alone, so its leading term is -x^2 / 2. It is second
    // order and far larger than the sum, in which it cancels.
    EXPECT_NEAR(res[1].e_osm, -0.5 * h * factor * kinv * quadratic, 1e-3 * h * factor * kinv * quadratic);
    EXPECT_EQ(res[0].e_ion, 0.0);
    std::printf("weak field: max |phi_nl - phi_l| / max |phi_l| = %.3g, energy %.3g relative, "
                "mobile-ion energy %.4g of its quartic term\n",
                d / m, std::abs(phi[1][c] / phi[0][c] - 1), res[1].e_ion / e4);
}

// A charged low-dielectric sphere in 150 mM salt on a 31^3 grid of 0.5 A (a multigrid size):
// +3 e in its centre, permittivity 2 inside, 80 outside, ions kept 2 A outside it.
Level charged_sphere() {
    const std::int32_t n = 31, c = 16;
    const double eps = 80 * eps0, istrng = 150 * 6.022e-7, kt = 0.8314464651330843 * 300;
    // The sphere radius in grid units, 3.0 / 0.5 = 6. The distances below are in the same units.
    const double r = 3.0 / 0.5;
    Level l(n, n, n, 0.5, eps);
    l.savh = {0.5};
    l.charge(c, c, c, 3.0);
    auto d2 = [&](double i, double j, double k) {
        return (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c);
    };
    // The permittivity is sampled at the middle of an edge, without any mixing at the surface, so
    // an edge is wholly inside or wholly outside.
    auto e = [&](double i, double j, double k) { return d2(i, j, k) < r * r ? 2 * eps0 : eps; };
    // One loop fills all three maps. i always runs along the edge, from 0 because there is one
    // more edge than nodes, and j and k count the nodes across it. That is why the arguments
    // change places in the y and z lines.
    for (std::int64_t k = 1; k <= n; ++k)
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 0; i <= n; ++i) {
                l.epsx[Level::sz(l.g.x_edge(i, j, k))] = e(i + 0.5, double(j), double(k));
                l.epsy[Level::sz(l.g.y_edge(j, i, k))] = e(double(j), i + 0.5, double(k));
                l.epsz[Level::sz(l.g.z_edge(j, k, i))] = e(double(j), double(k), i + 0.5);
            }
    for (std::int64_t k = 1; k <= n; ++k)
        for (std::int64_t j = 1; j <= n; ++j)
            for (std::int64_t i = 1; i <= n; ++i)
                l.salt[l.at_point(i, j, k)] =
                    d2(double(i), double(j), double(k)) < (r + 4) * (r + 4) ? 0.0 : 1.0;
    l.lv.bcopt = 5;
    l.so.accept = 1e-10;
    l.so.laccept = 1e-3;
    l.so.maxitn = 100000;
    l.ph.epsin = 2 * eps0;
    l.ph.epsout = eps;
    l.ph.istrng = istrng;
    l.ph.pbkappa = std::sqrt(2 * istrng / (eps * kt));
    // The Level is returned by value without bound views. solve() binds them to the vectors of the
    // object that the caller holds.
    return l;
}

// Every nonlinear solver reaches the Newton-ICCG potential and mobile-ion energy, after the
// linear pre-pass (npbopt 1) and from a zero start without it (npbopt 2).
TEST_F(Fd, EveryNonlinearSolverGivesTheNewtonPotentialOfAChargedSphere) {
    // Solver 1 with the pre-pass gives the reference. The capture that checks for silence starts
    // only with the runs compared to it.
    Level ref = charged_sphere();
    const Fd_results want = ref.solve(1);
    // big scales the differences between potentials. top is the largest potential in kT at a node
    // that ions can reach, since a high value inside the sphere would say nothing about the
    // nonlinear term.
    double big = 0, top = 0;
    for (std::size_t p = 0; p < ref.phi.size(); ++p) {
        big = std::max(big, std::abs(ref.phi[p]));
        if (ref.salt[p] > 0)
            top = std::max(top, ref.phi[p] / (0.8314464651330843 * 300));
    }
    EXPECT_GT(top, 2.0); // the ions see several kT: a nonlinear solve
    // phi a / 2 - f' (cosh - 1) is positive at every point with ions.
    EXPECT_GT(want.e_ion, 0.0);
    EXPECT_LT(want.e_osm, 0.0);
    for (const std::int32_t solvopt : {2, 3, 4, 5, 6})
        for (const std::int32_t npbopt : {1, 2}) {
            SCOPED_TRACE("solvopt " + std::to_string(solvopt) + ", npbopt " +
                         std::to_string(npbopt));
            // Each run builds its own sphere, because solve() overwrites phi and a second run
            // would otherwise start from a converged potential.
            Level l = charged_sphere();
            l.so.solvopt = solvopt;
            Unit_capture log(6);
            const Fd_results got = l.solve(npbopt);
            EXPECT_EQ(log.text(), "");
            double d = 0;
            for (std::size_t p = 0; p < l.phi.size(); ++p)
                d = std::max(d, std::abs(l.phi[p] - ref.phi[p]));
            EXPECT_LT(d / big, 1e-6);
            EXPECT_NEAR(got.e_ion, want.e_ion, 1e-6 * std::abs(want.e_ion));
            EXPECT_NEAR(got.e_osm, want.e_osm, 1e-6 * std::abs(want.e_osm));
            EXPECT_LE(got.norm, 1e-10 * got.inorm);
            std::printf("solvopt %d npbopt %d: %d iterations, %.3g relative to Newton-ICCG\n",
                        solvopt, npbopt, got.itn, d / big);
        }
}

// The mobile-ion energy of a +1 e ion in 150 mM with a fine level of 0.5 A focused inside a
// coarse one of 1 A, against one grid of 0.5 A over the whole coarse box.
TEST_F(Fd, FocusedMobileIonEnergyAgreesWithOneFineGrid) {
    const double eps = 80 * eps0, istrng = 150 * 6.022e-7, kt = 0.8314464651330843 * 300;
    struct Grid_level {
        std::int32_t n;
        double h, go;
    };
    // Nodes at go + i h; the ion at 17 A, 2 A of ion exclusion around it.
    auto run = [&](const std::vector<Grid_level>& levels) {
        // The saved grids of all levels are filled in first, since a focused level needs the size,
        // spacing and origin of the coarse one.
        std::vector<double> savh, savgo;
        std::vector<std::int32_t> savn;
        for (const Grid_level& g : levels) {
            savh.push_back(g.h);
            savgo.push_back(g.go);
            savn.push_back(g.n);
        }
        // One result serves all levels and is not cleared between them: the ionic energy of each
        // level is added to it, which is what this test compares.
        Fd_results r;
        std::vector<double> phi;
        for (std::size_t lvl = 0; lvl < levels.size(); ++lvl) {
            const Grid_level& g = levels[lvl];
            // On the first level phi is empty and adds no room. On the next one it holds the
            // coarse potential, which is copied to the front of the new phi for the boundary step
            // to read.
            Level l(g.n, g.n, g.n, g.h, eps, phi.size());
            std::copy(phi.begin(), phi.end(), l.phi.begin());
            // The ion must fall on a node of each grid: (17 - 0) / 1 = 17, (17 - 8.5) / 0.5 = 17
            // and (17 - 0.5) / 0.5 = 33.
            const auto c = static_cast<std::int32_t>(std::lround((17 - g.go) / g.h));
            l.charge(c, c, c, 1.0);
            for (std::int64_t k = 1; k <= g.n; ++k)
                for (std::int64_t j = 1; j <= g.n; ++j)
                    for (std::int64_t i = 1; i <= g.n; ++i) {
                        const double r2 = ((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c)) *
                                          g.h * g.h;
                        l.salt[l.at_point(i, j, k)] = r2 < 4.0 ? 0.0 : 1.0;
                    }
            l.savh = savh;
            l.savgox = l.savgoy = l.savgoz = savgo;
            l.savxm = l.savym = l.savzm = savn;
            l.lv.level = static_cast<std::int32_t>(lvl + 1);
            l.lv.nfocus = static_cast<std::int32_t>(levels.size());
            l.lv.gox = l.lv.goy = l.lv.goz = g.go;
            l.lv.bcopt = 5;
            l.so.accept = 1e-8;
            l.ph.epsin = l.ph.epsout = eps;
            l.ph.istrng = istrng;
            l.ph.pbkappa = std::sqrt(2 * istrng / (eps * kt));
            l.bind();
            pbtimer_module::pbtimer_init();
            std::int32_t npbopt = 1;
            pb_fddrv(l.lv, l.so, l.ph, l.at, l.maps, l.crg, npbopt, r);
            // Keeps only the values of this grid, in case phi was made larger for the one before.
            phi.assign(l.phi.begin(), l.phi.begin() + g.n * g.n * g.n);
        }
        return r;
    };
    // The coarse nodes run from 1 to 33 A and the fine ones from 9 to 25 A. The single grid of 65
    // nodes also runs from 1 to 33 A, so both runs cover the same box.
    const Fd_results focused = run({{33, 1.0, 0.0}, {33, 0.5, 8.5}});
    const Fd_results one = run({{65, 0.5, 0.5}});
    EXPECT_GT(one.e_ion, 0.0);
    EXPECT_NEAR(focused.e_ion, one.e_ion, 0.05 * std::abs(one.e_ion));
    // The osmotic part comes from the finest level alone.
    EXPECT_LT(focused.e_osm, 0.0);
    std::printf("mobile-ion energy: focused %.6g, one grid %.6g (%.3g relative)\n",
                focused.e_ion, one.e_ion, focused.e_ion / one.e_ion - 1);
}

// The reaction-field potential at a unit charge in the centre of a sphere of radius 2 A
// (permittivity 1 inside, 80 outside): the potential with the sphere less that of the same
// grid filled with the inside permittivity, against the Born value q/(4 pi R) (1/80 - 1).
double born_error(std::int32_t n, double h) {
    const double R = 2.0, ein = 1, eout = 80;
    // The middle node for odd n: 17 of 33 or 33 of 65. The charge and the sphere are centred on
    // it.
    const std::int32_t c = (n + 1) / 2;
    std::vector<double> pot[2];
    // Pass 0 has the sphere and pass 1 the inside permittivity everywhere. The grid charge has a
    // large potential of its own at its node, the same in both passes, and it drops out of the
    // difference.
    for (int pass = 0; pass < 2; ++pass) {
        Level l(n, n, n, h, eout);
        l.charge(c, c, c, 1.0);
        // The face terms are permittivity times potential, in which the permittivity cancels. The
        // same boundary step therefore fits both passes, although the outer medium has
        // permittivity 80 in one and 1 in the other.
        l.lv.bcopt = 5;
        l.so.accept = 1e-9;
        auto inside = [&](double i, double j, double k) {
            return (i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c) < R * R / (h * h);
        };
        for (std::int64_t k = 1; k <= n; ++k)
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 0; i <= n; ++i) {
                    const bool sphere = pass == 0;
                    auto set = [&](std::vector<double>& m, std::int64_t e, bool in) {
                        // In the uniform pass sphere is false and every edge takes ein, wherever
                        // it lies.
                        m[static_cast<std::size_t>(e)] = !sphere || in ? ein : eout;
                    };
                    set(l.epsx, l.g.x_edge(i, j, k), inside(i + 0.5, double(j), double(k)));
                    set(l.epsy, l.g.y_edge(j, i, k), inside(double(j), i + 0.5, double(k)));
                    set(l.epsz, l.g.z_edge(j, k, i), inside(double(j), double(k), i + 0.5));
                }
        l.solve();
        pot[pass] = l.phi;
    }
    const std::size_t p = static_cast<std::size_t>(Grid_dims{n, n, n}.interior(c, c, c));
    const double rf = pot[0][p] - pot[1][p];
    // For R = 2 this is 0.03979 * (0.0125 - 1) = -0.0393. The function returns how far the
    // computed value is from it, as a fraction.
    const double born = 1.0 / (4 * pi * R) * (1 / eout - 1 / ein);
    return std::abs(rf / born - 1);
}

TEST_F(Fd, BornEnergyOfAnIonConvergesWithTheGrid) {
    // Both boxes are 16 A wide between their outer nodes, 32 * 0.5 and 64 * 0.25. Only the spacing
    // differs, and the radius is resolved by 4 and then by 8 cells.
    const double coarse = born_error(33, 0.5), fine = born_error(65, 0.25);
    EXPECT_LT(fine, 0.05);
    EXPECT_LT(fine, coarse);
}

// The same Born energy with the permittivities of the excluded-surface model of one atom.
TEST_F(Fd, BornEnergyWithTheExcludedSurfaceModel) {
    const double R = 2.0, h = 0.25, ein = 1.0 * eps0, eout = 80.0 * eps0;
    // The surface builder reads these globals, and this fixture does not set them, so the test
    // does it itself before the maps are built.
    pbtimer_module::pbtimer_init();
    ligand = 0;
    eneopt = 1;
    saopt = 0;
    poretype = 0;
    epslow = 0.999 * ein;
    epshigh = 1.001 * eout;
    density_surface::mlses_bench = 0;
    pb_module::pb_mdi.ndosas = 1;
    pb_module::pb_mdi.sas_counter = 1;
    // The margin puts the atom on grid node 21 of a 40^3 grid.
    kestro::testing::Surface_grid t;
    t.build({0.0, 0.0, 0.0}, {R}, h, 1.6, 1.4, false);
    solvent_accessibility::mprob = 2.7;
    const Grid_dims d = t.s.dims();
    // The solves below use a grid of 40 and node 21 as fixed numbers. These checks stop the test
    // if another margin or spacing moves the atom off that node.
    ASSERT_EQ(d.xm, 40);
    ASSERT_NEAR(t.gcrd[0], 21.0, 1e-12);
    kestro::testing::Edges edges(d, 0.0);
    std::vector<std::int32_t> iepsav;
    std::array<std::int32_t, 4> counts{};
    kestro::testing::exmol_maps(t, 1, ein, eout, edges, iepsav, counts);
    // A fatal assertion inside the helper only leaves the helper. Without this test the run would
    // go on with edge maps that were never completed.
    if (HasFatalFailure())
        return;
    kestro::testing::Sa_system::release();

    double centre[2];
    // Pass 0 takes the edge maps of the surface model, pass 1 keeps the uniform ein from the
    // constructor. As in born_error, the difference removes the potential of the charge on its own
    // node.
    for (int pass = 0; pass < 2; ++pass) {
        Level l(40, 40, 40, h, ein);
        if (pass == 0) {
            l.epsx = edges.epsx;
            l.epsy = edges.epsy;
            l.epsz = edges.epsz;
        }
        l.charge(21, 21, 21, 1.0);
        l.ph.epsin = ein;
        l.ph.epsout = eout;
        l.lv.bcopt = 5;
        l.so.accept = 1e-9;
        l.solve();
        centre[pass] = l.phi[l.at_point(21, 21, 21)];
    }
    const double born = 1.0 / (4 * pi * R) * (1 / eout - 1 / ein);
    EXPECT_NEAR((centre[0] - centre[1]) / born, 1.0, 0.01);
}

// ala2_gas's atoms (positions, charges and radii of its topology) on two focusing levels of
// 31^3 points (spacing 2 and 0.5 A), permittivity 1 inside the atom spheres and 80 outside:
// every linear solver gives the same potentials on both levels and the same energy
// 1/2 sum q phi on the fine one.
struct Molecule {
    std::vector<double> x, q, r;
};

// Returns the numbers of one section of the topology text, read as fields of 16 columns up to the
// next line that starts with %. An unknown section gives an empty vector, which the size checks of
// the test turn into a failure.
std::vector<double> topology_section(const std::string& text, const std::string& flag) {
    const std::size_t at = text.find("%FLAG " + flag + "\n");
    std::vector<double> v;
    if (at == std::string::npos)
        return v;
    std::size_t line = text.find('\n', text.find('\n', at) + 1) + 1; // past the %FORMAT line
    while (line < text.size() && text[line] != '%') {
        const std::size_t end = text.find('\n', line);
        // Only complete fields are read, so a short rest at the end of a line is passed over.
        for (std::size_t c = line; c + 16 <= end; c += 16)
            v.push_back(std::stod(text.substr(c, 16)));
        line = end + 1;
    }
    return v;
}

Molecule ala2_gas() {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/ala2_gas/";
    std::ifstream top(dir + "system.top"), crd(dir + "system.crd");
    std::stringstream t;
    t << top.rdbuf();
    Molecule m;
    m.q = topology_section(t.str(), "CHARGE");
    // The topology stores charges multiplied by 18.2223. Dividing by it gives them in units of e.
    for (double& v : m.q)
        v /= 18.2223;
    m.r = topology_section(t.str(), "RADII");
    std::string line;
    std::getline(crd, line);
    std::getline(crd, line);
    // The first two lines are passed over. Reading stops at three values per charge, so whatever
    // follows the coordinates is not taken in. The charges must therefore be read before this
    // loop.
    while (m.x.size() < 3 * m.q.size() && std::getline(crd, line))
        for (std::size_t c = 0; c + 12 <= line.size() && m.x.size() < 3 * m.q.size(); c += 12)
            m.x.push_back(std::stod(line.substr(c, 12)));
    return m;
}

struct Focused_pair {
    std::vector<double> coarse, fine;
    double energy = 0;
    std::int32_t itn[2] = {0, 0};
};

// Solves both levels with one solver and returns the two potentials, the iteration counts and the
// energy of the fine level. The coarse potential passes from the first turn of the loop to the
// second through coarse_phi.
Focused_pair solve_ala2(const Molecule& m, std::int32_t solvopt) {
    const std::int32_t n = 31;
    const double hs[2] = {2.0, 0.5};
    // The plain mean of the atom positions, without weights. It puts both grids round the same
    // point, so the fine box lies in the middle of the coarse one.
    double centre[3] = {0, 0, 0};
    for (std::size_t a = 0; a < m.q.size(); ++a)
        for (int d = 0; d < 3; ++d)
            centre[d] += m.x[3 * a + static_cast<std::size_t>(d)] / static_cast<double>(m.q.size());
    Focused_pair out;
    std::vector<double> coarse_phi;
    double go1 = 0;
    for (int level = 1; level <= 2; ++level) {
        const double h = hs[level - 1];
        // Nodes at go + i h, the molecule's centre on node 16.
        const double go[3] = {centre[0] - 16 * h, centre[1] - 16 * h, centre[2] - 16 * h};
        Level l(n, n, n, h, 80.0, level == 2 ? coarse_phi.size() : 0);
        l.lv.level = level;
        l.lv.nfocus = 2;
        l.lv.bcopt = 5;
        l.lv.gox = go[0];
        l.lv.goy = go[1];
        l.lv.goz = go[2];
        l.so.solvopt = solvopt;
        l.so.accept = 1e-10;
        l.so.maxitn = 100000;
        l.so.wsor = 1.9;
        // The saved grid must be the one that level 1 was solved on: the same origin, centre - 16
        // * 2.0, and spacing 2.0. The coarse potential has to be in phi before the solve, since
        // the boundary step reads it there.
        if (level == 2) {
            l.savxm = l.savym = l.savzm = {n};
            l.savh = {hs[0]};
            l.savgox = {go1};
            l.savgoy = {centre[1] - 16 * hs[0]};
            l.savgoz = {centre[2] - 16 * hs[0]};
            std::copy(coarse_phi.begin(), coarse_phi.end(), l.phi.begin());
        }
        // Takes a point in grid units, which may lie at half a node, and tests it in angstroms
        // against each atom sphere. One hit is enough, so overlapping spheres form a union.
        auto inside = [&](double i, double j, double k) {
            const double p[3] = {go[0] + i * h, go[1] + j * h, go[2] + k * h};
            for (std::size_t a = 0; a < m.q.size(); ++a) {
                double d2 = 0;
                for (int d = 0; d < 3; ++d)
                    d2 += (p[d] - m.x[3 * a + static_cast<std::size_t>(d)]) *
                          (p[d] - m.x[3 * a + static_cast<std::size_t>(d)]);
                if (d2 < m.r[a] * m.r[a])
                    return true;
            }
            return false;
        };
        for (std::int64_t k = 1; k <= n; ++k)
            for (std::int64_t j = 1; j <= n; ++j)
                for (std::int64_t i = 0; i <= n; ++i) {
                    l.epsx[static_cast<std::size_t>(l.g.x_edge(i, j, k))] =
                        inside(i + 0.5, double(j), double(k)) ? 1.0 : 80.0;
                    l.epsy[static_cast<std::size_t>(l.g.y_edge(j, i, k))] =
                        inside(double(j), i + 0.5, double(k)) ? 1.0 : 80.0;
                    l.epsz[static_cast<std::size_t>(l.g.z_edge(j, k, i))] =
                        inside(double(j), double(k), i + 0.5) ? 1.0 : 80.0;
                }
        // Each charge spread onto its eight nodes; the atoms at their grid positions for the
        // boundary sums.
        for (std::size_t a = 0; a < m.q.size(); ++a) {
            double g[3];
            std::int64_t c[3];
            for (int d = 0; d < 3; ++d) {
                // g is the atom's position in grid units and c the lower corner of its cell. The
                // fraction g - c sets the weights of the spreading below.
                g[d] = (m.x[3 * a + static_cast<std::size_t>(d)] - go[d]) / h;
                c[d] = static_cast<std::int64_t>(std::floor(g[d]));
            }
            for (int corner = 0; corner < 8; ++corner) {
                double w = 1;
                std::int64_t p[3];
                for (int d = 0; d < 3; ++d) {
                    // Bit d of corner says whether the corner is the upper one along axis d:
                    // corner 5, binary 101, is up in x and z and down in y.
                    const bool up = corner >> d & 1;
                    p[d] = c[d] + up;
                    const double f = g[d] - static_cast<double>(c[d]);
                    // The upper node gets the fraction f and the lower one 1 - f, so the eight
                    // weights add up to 1 and the charge is kept. With f = 0.25 along an axis the
                    // lower node takes three quarters.
                    w *= up ? f : 1 - f;
                }
                l.chgrd[l.at_point(p[0], p[1], p[2])] += w * m.q[a];
            }
            l.gcrd.insert(l.gcrd.end(), {g[0], g[1], g[2]});
            l.acrg.push_back(m.q[a]);
        }
        l.at.atmlast = static_cast<std::int32_t>(m.q.size());
        Unit_capture log(6);
        const Fd_results r = l.solve();
        EXPECT_EQ(log.text(), "") << solvopt;
        out.itn[level - 1] = r.itn;
        std::vector<double> phi(l.phi.begin(), l.phi.begin() + n * n * n);
        if (level == 1) {
            // The origin of level 1 goes out of scope with its turn of the loop, so its x part is
            // kept for the second level. The y and z parts are worked out again from the centre.
            go1 = go[0];
            coarse_phi = phi;
            out.coarse = phi;
        } else {
            out.fine = phi;
            for (std::size_t p = 0; p < phi.size(); ++p)
                out.energy += 0.5 * l.chgrd[p] * phi[p];
        }
    }
    return out;
}

TEST_F(Fd, EveryLinearSolverGivesTheSameFocusedPotentialOfADipeptide) {
    const Molecule m = ala2_gas();
    // The molecule has 22 atoms with three coordinates each. A data file that could not be opened
    // gives empty vectors and ends the test here.
    ASSERT_EQ(m.q.size(), 22u);
    ASSERT_EQ(m.r.size(), 22u);
    ASSERT_EQ(m.x.size(), 66u);
    const Focused_pair ref = solve_ala2(m, 1);
    // The energy includes the potential that each grid charge has at its own nodes, which is
    // positive and large. It is the same for every solver, so the comparison below is not
    // affected.
    EXPECT_GT(ref.energy, 0.0);
    auto max_abs = [](const std::vector<double>& v) {
        double s = 0;
        for (const double x : v)
            s = std::max(s, std::abs(x));
        return s;
    };
    for (const std::int32_t solvopt : {2, 3, 4}) {
        SCOPED_TRACE("solvopt " + std::to_string(solvopt));
        const Focused_pair got = solve_ala2(m, solvopt);
        EXPECT_NEAR(got.energy, ref.energy, 1e-6 * std::abs(ref.energy));
        // The pairs hold pointers, which avoids copying the potentials. Each level is scaled by
        // its own largest value, because the fine potential near the charges is much higher than
        // the coarse one.
        for (const auto& [a, b] :
             {std::pair{&got.coarse, &ref.coarse}, std::pair{&got.fine, &ref.fine}}) {
            const double scale = max_abs(*b);
            for (std::size_t p = 0; p < a->size(); ++p)
                ASSERT_NEAR((*a)[p], (*b)[p], 1e-6 * scale) << p;
        }
    }
}

} // namespace
