// The charge grid and the ion-accessibility map, and the layout of the grid maps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_bldsys.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// The corner weights of atoms at grid positions g (3 per atom) with charges q, as the
// finite-difference driver forms them.
void corner_weights(const std::vector<double>& g, const std::vector<double>& q,
                    std::vector<std::int32_t>& icrd, std::vector<double>& gcrg) {
    const std::size_t n = q.size();
    icrd.assign(3 * n, 0);
    gcrg.assign(8 * n, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
        double f[3];
        for (int k = 0; k < 3; ++k) {
            // The lower corner of the atom's cell; the remainder, from 0 up to but not including
            // 1, is the share that goes to the upper corner along that axis.
            icrd[3 * a + k] = static_cast<std::int32_t>(std::floor(g[3 * a + k]));
            f[k] = g[3 * a + k] - icrd[3 * a + k];
        }
        // Bit k of c selects the upper corner along axis k, so c = 5 is upper in x and z and lower
        // in y. The eight weights add up to the charge.
        for (int c = 0; c < 8; ++c) {
            double w = q[a];
            for (int k = 0; k < 3; ++k)
                w *= (c >> k) & 1 ? f[k] : 1.0 - f[k];
            gcrg[8 * a + c] = w;
        }
    }
}

TEST(PbCrggrd, ConservesChargeAndFirstMoment) {
    // Three different sizes, so that mixing up two axes changes the result.
    const std::int32_t xm = 12, ym = 10, zm = 9;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int n = 40;
    std::vector<double> g, q;
    double total = 0, moment[3] = {0, 0, 0};
    for (int a = 0; a < n; ++a) {
        // Keeps positions below the last grid point: along x they stay under 11.9999, so the cell
        // is at most 11 and its upper corner 12 is still on the grid.
        const double p[3] = {1 + u(rng) * (xm - 1.0001), 1 + u(rng) * (ym - 1.0001),
                             1 + u(rng) * (zm - 1.0001)};
        const double c = u(rng) - 0.5;
        q.push_back(c);
        total += c;
        for (int k = 0; k < 3; ++k) {
            g.push_back(p[k]);
            moment[k] += c * p[k];
        }
    }
    std::vector<std::int32_t> icrd;
    std::vector<double> gcrg, chgrd(static_cast<std::size_t>(xm * ym * zm), 0.0);
    corner_weights(g, q, icrd, gcrg);
    // A namespace-level switch that another test turns on, so it is set here and not assumed.
    ligand = 0;
    pb_crggrd(n, 1, n, xm, ym, zm, icrd, gcrg, chgrd);
    const Grid_dims d{xm, ym, zm};
    double sum = 0, m[3] = {0, 0, 0};
    for (int k = 1; k <= zm; ++k)
        for (int j = 1; j <= ym; ++j)
            for (int i = 1; i <= xm; ++i) {
                const double c = chgrd[static_cast<std::size_t>(d.interior(i, j, k))];
                sum += c;
                m[0] += c * i;
                m[1] += c * j;
                m[2] += c * k;
            }
    EXPECT_NEAR(sum, total, 1e-12);
    // The total alone would survive charges placed on the wrong corners. The first moment would
    // not, since trilinear weights reproduce the atom's position exactly.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m[k], moment[k], 1e-12) << k;
}

TEST(PbCrggrd, CellsOutsideTheGridAreRefused) {
    // Position 0.5 has lower corner 0, below the first point; 4.2 has lower corner 4, whose upper
    // corner 5 lies past the last one.
    for (const std::vector<double>& g :
         {std::vector<double>{0.5, 2.0, 2.0}, std::vector<double>{4.2, 2.0, 2.0}}) {
        std::vector<std::int32_t> icrd;
        std::vector<double> gcrg, chgrd(64, 0.0);
        corner_weights(g, {1.0}, icrd, gcrg);
        ligand = 0;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { pb_crggrd(1, 1, 1, 4, 4, 4, icrd, gcrg, chgrd); }), 1);
        EXPECT_EQ(log.text(), ffmt::format("(6i6)", {icrd[0], 2, 2, 4, 4, 4}) +
                                  "\npb_crggrd: index exceeds box range, bail.\n");
    }
    // The last cell along x is spread.
    std::vector<std::int32_t> icrd;
    std::vector<double> gcrg, chgrd(64, 0.0);
    // Cell 3 reaches up to point 4, the last one. The fraction 0.5 puts half the charge there; y
    // and z have no fraction, so nothing is shared along them.
    corner_weights({3.5, 2.0, 2.0}, {1.0}, icrd, gcrg);
    pb_crggrd(1, 1, 1, 4, 4, 4, icrd, gcrg, chgrd);
    EXPECT_EQ(chgrd[static_cast<std::size_t>(Grid_dims{4, 4, 4}.interior(4, 2, 2))], 0.5);
}

TEST(PbCrggrd, LigandModeSpreadsOnlyRealAtomsOnTheFinestLevel) {
    std::vector<std::int32_t> icrd;
    std::vector<double> gcrg;
    // Whole-number positions put each charge on a single point, which lets the sums be compared
    // exactly.
    corner_weights({2, 2, 2, 3, 3, 3}, {1.0, 2.0}, icrd, gcrg);
    realflag.release();
    ASSERT_TRUE(realflag.allocate(2));
    realflag(1) = 1;
    ligand = 1;
    nfocus = 2;
    for (int lvl : {1, 2}) {
        level = lvl;
        std::vector<double> chgrd(125, 0.0);
        pb_crggrd(2, 1, 2, 5, 5, 5, icrd, gcrg, chgrd);
        double sum = 0;
        for (double c : chgrd)
            sum += c;
        // On level 1 both charges are spread, 1 + 2 = 3. On level 2, equal to nfocus, only the
        // flagged atom 1 counts.
        EXPECT_EQ(sum, lvl == 1 ? 3.0 : 1.0) << lvl;
    }
    ligand = 0;
    level = 1;
    realflag.release();
}

// Holds the input and output storage for one pb_ionmap call. A test constructs it, may then change
// in or outflag, calls run() and reads the maps.
struct Ion_case {
    Ion_map_input in;
    std::vector<double> gcrd, radi;
    std::vector<std::int32_t> outflag;
    std::vector<std::int32_t> atmsas, insas;
    std::vector<double> saltgrd;

    Ion_case(std::vector<double> g, std::vector<double> r, int n = 7) : gcrd(g), radi(r) {
        in.natom = static_cast<std::int32_t>(radi.size());
        in.xm = in.ym = in.zm = n;
        in.h = 0.5;
        in.iprob = 0.5;
        outflag.assign(radi.size(), 0);
        const Grid_dims d{n, n, n};
        // The 9s show whether pb_ionmap writes every entry. The atom and inside maps cover one
        // more layer of points on each side than saltgrd: 9^3 against 7^3 entries for n = 7.
        atmsas.assign(static_cast<std::size_t>(d.extended_count()), 9);
        insas = atmsas;
        saltgrd.assign(static_cast<std::size_t>(d.interior_count()), 9.0);
    }
    // The arrays are attached here and not in the constructor, so edits made in between are seen.
    void run() {
        in.gcrd = gcrd;
        in.radi = radi;
        in.outflag = outflag;
        pb_ionmap(in, atmsas, insas, saltgrd);
    }
    double salt(int i, int j, int k) const {
        return saltgrd[static_cast<std::size_t>(Grid_dims{in.xm, in.ym, in.zm}.interior(i, j, k))];
    }
};

TEST(PbIonmap, ExclusionSpheresMembraneAndSkippedAtoms) {
    // One atom at grid point (4, 4, 4), radius 0.5 A: (0.5 + 0.5) / 0.5 = 2 grid units.
    Ion_case c({4, 4, 4}, {0.5});
    c.run();
    EXPECT_EQ(c.salt(4, 4, 6), 0.0); // exactly at the sphere: excluded
    EXPECT_EQ(c.salt(4, 4, 7), 1.0);
    EXPECT_EQ(c.salt(5, 5, 5), 0.0); // sqrt(3) < 2
    EXPECT_EQ(c.salt(6, 5, 4), 1.0); // sqrt(5) > 2
    const Grid_dims d{7, 7, 7};
    // A covered point stores the number of the covering atom. Uncovered points have 0 there, as
    // the far corner below shows, and -4 in insas.
    EXPECT_EQ(c.atmsas[static_cast<std::size_t>(d.extended(4, 4, 6))], 1);
    EXPECT_EQ(c.insas[static_cast<std::size_t>(d.extended(4, 4, 7))], -4);
    EXPECT_EQ(c.atmsas[0], 0);

    // Radius 0, and an outside atom with cap mode 5, exclude nothing.
    Ion_case none({4, 4, 4, 2, 2, 2}, {0.0, 1.0});
    // The second atom has a radius of 1.0, so only its outside flag together with the cap mode can
    // keep it from excluding points.
    none.outflag[1] = 1;
    none.in.cap_mode = 5;
    none.run();
    for (double s : none.saltgrd)
        ASSERT_EQ(s, 1.0);

    // A membrane slab wider than the grid leaves no accessible point.
    Ion_case slab({}, {});
    // With no atoms present, any exclusion comes from the slab. insas is expected to be -3 on the
    // outer layer too, not just at the interior points.
    slab.in.membraneopt = 1;
    slab.in.mzmin = 0.5;
    slab.in.mzmax = 7.5;
    slab.run();
    for (double s : slab.saltgrd)
        ASSERT_EQ(s, 0.0);
    for (std::int32_t v : slab.insas)
        ASSERT_EQ(v, -3);

    // An atom whose sphere reaches only the outer layer marks insas there but not saltgrd.
    Ion_case outer({-1.5, 4, 4}, {0.5});
    // The sphere reaches 2 grid units from x = -1.5: layer 0 is 1.5 away and covered, point 1 is
    // 2.5 away and stays accessible.
    outer.run();
    EXPECT_EQ(outer.insas[static_cast<std::size_t>(d.extended(0, 4, 4))], -3);
    EXPECT_EQ(outer.salt(1, 4, 4), 1.0);
}

TEST(GridMaps, LayoutOfALevel) {
    // Extended indices run from 0 to 4 and interior ones from 1 to 3, both with x fastest: (4,4,4)
    // is 4 + 5 * 4 + 25 * 4 = 124, and interior (3,3,3) is 2 + 3 * 2 + 9 * 2 = 26.
    const Grid_dims d{3, 3, 3};
    EXPECT_EQ(d.extended_count(), 125);
    EXPECT_EQ(d.extended(0, 0, 0), 0);
    EXPECT_EQ(d.extended(1, 0, 0), 1);
    EXPECT_EQ(d.extended(4, 4, 4), 124);
    // Each of the 9 rows along x has 4 edges, numbered from 0, one more than its interior points:
    // 27 + 9 = 36.
    EXPECT_EQ(d.interior_count() + d.ym * d.zm, 36);
    EXPECT_EQ(d.x_edge(0, 1, 1), 0);
    EXPECT_EQ(d.x_edge(3, 3, 3), 35); // the edge from (3,3,3) to (4,3,3)
    EXPECT_EQ(d.x_edge_count(), 36);
    EXPECT_EQ(d.y_edge(1, 0, 1), 0);
    EXPECT_EQ(d.z_edge(3, 3, 3), 35);
    EXPECT_EQ(d.interior(3, 3, 3), 26);
}

} // namespace
