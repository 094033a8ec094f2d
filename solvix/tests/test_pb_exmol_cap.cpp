// The cap-sphere dielectric model: the ball's flags, the boundary points, edge values against the
// series mix at the analytic crossing, the harmonic rule, equal permittivities, a cap off the
// grid, and the water-cap road of the finite-difference routine.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/allocatable.h"
#include "lib/tests/unit_capture.h"
#include "solvix/blk_green.h"
#include "solvix/density_surface.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_exmol_cap.h"
#include "solvix/pb_fdfrc.h"
#include "solvix/pb_init.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_records.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/module_arrays.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double ein = 1.0 * eps0, eout = 80.0 * eps0;

struct Cap {
    Cap_model c;
    std::vector<std::int32_t> insas, atmsas, iepsav;
    std::vector<double> zv, epsx, epsy, epsz;
    std::int32_t nbnd = -1;
    Cap(std::int32_t n, double cx, double cy, double cz, double R, std::int32_t smooth = 1,
        double epsin = ein, double epsout = eout) {
        c.d = {n, n, n};
        c.C[0] = cx;
        c.C[1] = cy;
        c.C[2] = cz;
        c.R = R;
        c.epsin = epsin;
        c.epsout = epsout;
        c.smoothopt = smooth;
        const auto nodes = static_cast<std::size_t>(c.d.extended_count());
        insas.assign(nodes, 7);
        atmsas.assign(nodes, 0);
        zv.assign(nodes, 0);
        iepsav.assign(4 * static_cast<std::size_t>(c.d.interior_count()), 0);
        epsx.assign(static_cast<std::size_t>(c.d.x_edge_count()), 0);
        epsy.assign(static_cast<std::size_t>(c.d.y_edge_count()), 0);
        epsz.assign(static_cast<std::size_t>(c.d.z_edge_count()), 0);
    }
    int build() {
        return exit_status_of([&] {
            exmol_cap(c, {insas, atmsas, zv, epsx, epsy, epsz, iepsav}, nbnd);
        });
    }
    std::int32_t flag(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return insas[static_cast<std::size_t>(c.d.extended(i, j, k))];
    }
};

// The inside fraction of the edge from node l along axis ax, from |l + t e - C| = R.
double inside_fraction(const Cap& cap, const std::int64_t l[3], int ax) {
    double b = 0, cc = -cap.c.R * cap.c.R;
    for (int a = 0; a < 3; ++a)
        cc += (l[a] - cap.c.C[a]) * (l[a] - cap.c.C[a]);
    b = 2 * (l[ax] - cap.c.C[ax]);
    const double disc = std::sqrt(b * b - 4 * cc);
    const double t1 = (-b - disc) / 2, t2 = (-b + disc) / 2;
    const double t = t1 >= 0 && t1 <= 1 ? t1 : t2; // the crossing on the edge
    return cc <= 0 ? t : 1 - t;                    // inside part from the inside end
}

TEST(CapBuilder, FlagsBoundaryAndSeriesMixAtTheCrossing) {
    // Centre on a node and R = 5 exactly: node (15, 10, 10) lies on the sphere.
    Cap cap(20, 10.0, 10.0, 10.0, 5.0);
    ASSERT_EQ(cap.build(), -1);
    EXPECT_EQ(cap.flag(15, 10, 10), 2);
    EXPECT_EQ(cap.flag(16, 10, 10), -2);
    const Grid_dims& d = cap.c.d;
    for (std::int64_t k = 0; k <= 21; ++k)
        for (std::int64_t j = 0; j <= 21; ++j)
            for (std::int64_t i = 0; i <= 21; ++i) {
                const double r2 =
                    (i - 10.0) * (i - 10.0) + (j - 10.0) * (j - 10.0) + (k - 10.0) * (k - 10.0);
                const std::size_t p = static_cast<std::size_t>(d.extended(i, j, k));
                ASSERT_EQ(cap.insas[p], r2 <= 25 ? 2 : -2);
                ASSERT_EQ(cap.zv[p], r2 <= 25 ? r2 : 9999.0);
                ASSERT_EQ(cap.atmsas[p], r2 <= 25 ? 1 : 0);
            }
    ASSERT_GT(cap.nbnd, 0);
    for (std::int32_t b = 0; b < cap.nbnd; ++b) {
        const std::int32_t* e = &cap.iepsav[4 * static_cast<std::size_t>(b)];
        EXPECT_EQ(e[3], -1);
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(e[a], 1);
            EXPECT_LE(e[a], 20);
        }
    }

    // An off-node centre: every crossing edge against the analytic fraction.
    Cap off(20, 10.3, 9.6, 10.15, 5.7);
    ASSERT_EQ(off.build(), -1);
    int crossings = 0;
    for (int ax = 0; ax < 3; ++ax)
        for (std::int64_t k = 0; k <= 20; ++k)
            for (std::int64_t j = 0; j <= 20; ++j)
                for (std::int64_t i = 0; i <= 20; ++i) {
                    std::int64_t l[3] = {i, j, k}, u[3] = {i, j, k};
                    ++u[ax];
                    bool in_range = true;
                    for (int a = 0; a < 3; ++a)
                        if (a != ax && l[a] < 1)
                            in_range = false;
                    if (!in_range || u[0] > 21 || u[1] > 21 || u[2] > 21)
                        continue;
                    const double v = ax == 0   ? off.epsx[std::size_t(d.x_edge(i, j, k))]
                                     : ax == 1 ? off.epsy[std::size_t(d.y_edge(i, j, k))]
                                               : off.epsz[std::size_t(d.z_edge(i, j, k))];
                    const std::int32_t a = off.flag(l[0], l[1], l[2]),
                                       b = off.flag(u[0], u[1], u[2]);
                    if (a == b) {
                        ASSERT_EQ(v, a > 0 ? ein : eout);
                        continue;
                    }
                    const double f = inside_fraction(off, l, ax);
                    ASSERT_NEAR(v, ein * eout / ((1 - f) * ein + f * eout), 1e-12 * eout)
                        << ax << ": " << i << " " << j << " " << k;
                    ++crossings;
                }
    EXPECT_GT(crossings, 500);
}

TEST(CapBuilder, HarmonicRuleEqualPermittivitiesAndCapOffTheGrid) {
    Cap harm(16, 8.2, 7.9, 8.4, 4.3, 0);
    ASSERT_EQ(harm.build(), -1);
    const double mix = 2 * ein * eout / (ein + eout);
    int mixed = 0;
    for (double v : harm.epsx) {
        EXPECT_TRUE(v == ein || v == eout || v == mix);
        mixed += v == mix;
    }
    EXPECT_GT(mixed, 20);

    for (std::int32_t smooth : {0, 1}) {
        Cap same(16, 8.2, 7.9, 8.4, 4.3, smooth, 4 * eps0, 4 * eps0);
        ASSERT_EQ(same.build(), -1);
        for (const auto* e : {&same.epsx, &same.epsy, &same.epsz})
            for (double v : *e)
                ASSERT_DOUBLE_EQ(v, 4 * eps0);
    }

    Cap away(10, 40, 40, 40, 3);
    ASSERT_EQ(away.build(), -1);
    EXPECT_EQ(away.nbnd, 0);
    for (std::int32_t f : away.insas)
        ASSERT_EQ(f, -2);
    for (double v : away.epsz)
        ASSERT_EQ(v, eout);

    Cap bad(10, NAN, 4, 4, 3);
    Unit_capture log(6);
    EXPECT_EQ(bad.build(), 1);
    EXPECT_NE(log.text().find("PB Bomb in pb_exmol_cap()"), std::string::npos);
}

TEST(CapBuilder, BoundaryRuleTakesBothFlagKinds) {
    // A boundary flag pair that the builder itself never writes: 1 next to -1.
    Cap cap(6, 3, 3, 3, 1);
    std::vector<std::int32_t> flags(cap.insas.size(), -1);
    const Grid_dims& d = cap.c.d;
    flags[static_cast<std::size_t>(d.extended(3, 3, 3))] = 1;
    // epsbnd_cap takes 1 and -1 like 2 and -2.
    std::vector<std::int32_t> list(4 * 216);
    EXPECT_EQ(epsbnd_cap(d, flags, list), 7);
}

} // namespace

// The water-cap road of the finite-difference routine: an ion at the centre of a cap sphere of
// radius 6 A has the Born energy of the sphere; the maps are rebuilt only when a new grid is due.

namespace {

using kestro::testing::fill;

double cap_road(double cap_x, bool grid_due) {
    namespace sa = kestro::solvent_accessibility;
    Fdfrc_call c;
    c.cap_kind = 1;
    c.grid_due = grid_due;
    c.natom = 1;
    c.ipb = 1;
    acrd.data()[0] = cap_x;
    std::vector<double> force(3, 0.0);
    double evdw = 0, eel = 0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { pb_fdfrc(c, force, evdw, eel); }), -1) << log.text();
    kestro::pb_lsolver::release_all();
    return eel;
}

TEST(CapRoad, BornEnergyOfTheCapSphereAndMapsKeptBetweenGrids) {
    namespace sa = kestro::solvent_accessibility;
    kestro::pbtimer_module::pbtimer_init();
    pb_green();
    ligand = 0;
    eneopt = 1;
    frcopt = 0;
    intopt = 1;
    npbopt = 0;
    solvopt = 1;
    maxitn = 10000;
    accept = 1e-10;
    fmiccg = 0.9;
    istrng = 0;
    saopt = 0;
    smoothopt = 1;
    membraneopt = 0;
    outphi = 0;
    epsin = eps0;
    epsout = 80 * eps0;
    const std::int32_t n = 41;
    const double hh = 0.5, go = -10.5;
    nfocus = 1;
    savxm[0] = savym[0] = savzm[0] = n;
    savxmym[0] = n * n;
    savxmymzm[0] = n * n * n;
    savh[0] = hh;
    savgox[0] = savgoy[0] = savgoz[0] = go;
    savbcopt[0] = 5;
    const Grid_dims d{n, n, n};
    fill(acrd, 6);
    fill(gcrd, 6);
    acrd.data()[3] = 0.0; // the ion at the cap centre
    fill(acrg, 1);
    acrg.data()[0] = 1.0;
    fill(icrd, 3);
    fill(gcrg, 8);
    fill(outflag, 1);
    fill(liveflag, 1);
    fill(realflag, 1);
    fill(sa::radi, 1);
    fill(sa::radip3, 1);
    sa::radi.data()[0] = sa::radip3.data()[0] = 6.0;
    fill(iar1pb, 8);
    fill(iprshrt, 1);
    for (auto* a : {&phi, &chgrd, &saltgrd, &ioncrg, &bv, &cphi})
        fill(*a, d.interior_count());
    fill(epsx, d.x_edge_count());
    fill(epsy, d.y_edge_count());
    fill(epsz, d.z_edge_count());
    for (auto* a : {&fedgex, &fedgey, &fedgez})
        fill(*a, d.x_edge_count());
    fill(insas, d.extended_count());
    fill(atmsas, d.extended_count());
    for (auto* a : {&lvlset, &mlvlset, &zv})
        fill(*a, d.extended_count());
    fill(iepsav, 4 * d.interior_count());
    for (auto* a : {&iepsavx, &iepsavy, &iepsavz})
        fill(*a, 4 * d.x_edge_count());
    fill(xs, d.interior_count() + 2 * n * n);
    fill(grdcrg, 24);
    fill(qgrdcrg, 8);

    const double born = -166.0261 / 6.0 * (1 - 1 / 80.0);
    const double centred = cap_road(0.0, true);
    EXPECT_NEAR(centred, born, 0.01 * std::abs(born));
    EXPECT_GT(nbnd, 1000);
    // The cap moves by 1.5 A: the kept maps give the same energy until a new grid is due.
    EXPECT_NEAR(cap_road(1.5, false), centred, 1e-9);
    // Off the centre the ion sits nearer the boundary: a stronger reaction field.
    EXPECT_LT(cap_road(1.5, true), centred - 0.01 * std::abs(born));
    pb_free();
}

} // namespace
