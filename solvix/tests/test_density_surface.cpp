// The atomic-density level set: the kernels against their knots and finite differences, one
// atom's sign change at its radius, the scan spheres and near-atom lists, the membrane slab and
// pore, the map files and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/pb_grid_maps.h"

namespace {

using namespace kestro;
namespace ds = kestro::density_surface;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

TEST(DensityKernel, KnotValuesSlopesAndMembraneKernel) {
    // The knots split 0 to 1 into five polynomial pieces.
    const double knots[6] = {0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    const float at_knot[6] = {1.0f, 0.21f, 0.15f, 0.05f, 0.01f, 0.0f};
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE("knot " + std::to_string(knots[n]));
        // The piece on the left reaches the knot value; the one on the right starts at its
        // single-precision coefficient.
        EXPECT_NEAR(ds::density_atom(knots[n]), at_knot[n], 2e-6);
        // There is no piece to the right of the last knot, so the offset check stops at 0.8.
        if (n < 5) {
            EXPECT_NEAR(ds::density_atom(knots[n] + 1e-13), double(at_knot[n]), 1e-11);
        }
    }
    // The surface depends on this being exact: the level set is 1 - rho, which is 0 where the
    // scaled distance s is 0.
    EXPECT_EQ(ds::density_atom(0.0), 1.0);
    EXPECT_EQ(ds::density_atom(1.0 + 1e-12), 0.0);
    EXPECT_EQ(ds::density_deriv_atom(1.0 + 1e-12, 2.0, 0.5), 0.0);
    // Inside the atom the kernel is a straight line of slope -4.527143, so at -0.5 it is about
    // 3.26 and keeps growing with depth.
    EXPECT_DOUBLE_EQ(ds::density_atom(-0.5), 1 + 0.5 * 4.527143);

    // -rho'(s) c / d against central differences.
    const double d = 2.3, c = 0.7, step = 1e-6;
    // The samples cover the inner line and each of the five pieces, and none is within a step of a
    // knot, so no difference straddles two pieces.
    for (double s : {-0.7, -0.1, 0.05, 0.13, 0.27, 0.31, 0.5, 0.66, 0.77, 0.93, 0.999}) {
        const double fd = (ds::density_atom(s + step) - ds::density_atom(s - step)) / (2 * step);
        EXPECT_NEAR(ds::density_deriv_atom(s, d, c), -fd * c / d, 1e-8) << "s " << s;
    }
    EXPECT_DOUBLE_EQ(ds::density_deriv_atom(0.0, d, c), 4.527143 * c / d);

    EXPECT_NEAR(ds::membrane_kernel(-1.0), 2.0, 1e-6);
    // Just inside the polynomial piece (the stored coefficients end a few 1e-7 below 2).
    const double s0 = -1 + 1e-4;
    const double slope =
        (ds::membrane_kernel(s0 + step) - ds::membrane_kernel(s0 - step)) / (2 * step);
    EXPECT_NEAR(slope, 0.0, 1e-5);
    // Below -1 the membrane kernel stays at 2 instead of growing like the atomic one; for s of 0
    // and above the checks expect the atomic values.
    EXPECT_EQ(ds::membrane_kernel(-3.0), 2.0);
    EXPECT_EQ(ds::membrane_kernel(0.37), ds::density_atom(0.37));
    EXPECT_EQ(ds::membrane_kernel(1.01), 0.0);
    EXPECT_EQ(ds::membrane_kernel(0.0), 1.0);
}

// A grid of n^3 interior points of spacing h with atoms in grid units.
struct Density_grid {
    ds::Density_level in;
    Grid_dims d;
    std::vector<double> gcrd, rad, lvlset, mlvlset;
    std::vector<std::int32_t> insas, memmap;

    Density_grid(std::int32_t n, double h, std::vector<double> g, std::vector<double> r,
                 double prob_a = 1.4) {
        // The arguments are moved into the members first, so the atom count below is taken from
        // rad and not from the emptied r.
        gcrd = std::move(g);
        rad = std::move(r);
        in.natom = static_cast<std::int32_t>(rad.size());
        in.g = {n, n, n, h, -3.0, -2.0, -1.0};
        // The probe radius is converted to grid units: 1.4 / 0.5 = 2.8.
        in.prob = prob_a / h;
        // Zero leaves the scan spheres to their size from probe and radius; one test below sets a
        // cut-off.
        in.cutfd = 0;
        in.gcrd = gcrd;
        in.radip3 = rad;
        d = {n, n, n};
        const auto nodes = static_cast<std::size_t>(d.extended_count());
        lvlset.assign(nodes, 0.0);
        mlvlset.assign(nodes, 0.0);
        insas.assign(nodes, 0);
        memmap.assign(nodes, 0);
    }
    // Both level arrays are cleared before the call, and the result is -1 when the library returns
    // normally.
    int build() {
        std::fill(lvlset.begin(), lvlset.end(), 0.0);
        std::fill(mlvlset.begin(), mlvlset.end(), 0.0);
        return exit_status_of([&] { ds::density_lvlset(in, insas, memmap, lvlset, mlvlset); });
    }
    std::size_t p(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return static_cast<std::size_t>(d.extended(i, j, k));
    }
};

TEST(DensityLvlset, OneAtomChangesSignAtItsRadius) {
    // Atom of radius 2 A at a node-free position on a 0.5 A grid.
    Density_grid t(24, 0.5, {12.3, 11.7, 12.1}, {2.0});
    ASSERT_EQ(t.build(), -1);
    // In grid units the radius is 2 / 0.5 = 4. Distances from the surface are scaled by 1 / (2 *
    // 2.8), so s is 0 at the surface and 1 two probe radii beyond it.
    const double R = 4.0, rP = 0.5 / t.in.prob;
    std::int64_t inside = 0;
    for (std::int64_t k = 0; k <= 25; ++k)
        for (std::int64_t j = 0; j <= 25; ++j)
            for (std::int64_t i = 0; i <= 25; ++i) {
                const double dd = std::hypot(i - 12.3, j - 11.7, k - 12.1);
                const std::size_t q = t.p(i, j, k);
                const bool outer = i == 0 || j == 0 || k == 0 || i == 25 || j == 25 || k == 25;
                // The outer layer always holds plain solvent, 1 and -1, whatever the distance to
                // the atom.
                if (outer) {
                    ASSERT_EQ(t.lvlset[q], 1.0);
                    ASSERT_EQ(t.insas[q], -1);
                    continue;
                }
                ASSERT_EQ(t.insas[q], dd < R ? 1 : -1) << i << " " << j << " " << k;
                ASSERT_EQ(t.lvlset[q] < 0, dd < R);
                // Inside the scan sphere phi = 1 - rho; beyond it 1.
                const double L = 2 * t.in.prob + R + 1;
                ASSERT_NEAR(t.lvlset[q], dd <= L ? 1 - ds::density_atom((dd - R) * rP) : 1.0,
                            1e-14);
                inside += dd < R;
            }
    // A sphere of radius 4 has a volume of about 268 cells, so 200 is a safe lower limit that
    // rules out an empty interior.
    EXPECT_GT(inside, 200);
}

TEST(DensityLvlset, ScanSpheresOfBothEnergyRoadsAndZeroRadius) {
    for (std::int32_t eneopt : {2, 4}) {
        SCOPED_TRACE("eneopt " + std::to_string(eneopt));
        // The second atom has radius 0. If it were scanned, nodes around (3, 3, 3) would show a
        // count too high by one.
        Density_grid t(20, 0.5, {10.2, 9.6, 10.4, 3.0, 3.0, 3.0}, {1.5, 0.0});
        t.in.eneopt = eneopt;
        ASSERT_EQ(t.build(), -1);
        // With eneopt 4 the sphere ends at 5.6 + 3 = 8.6; with 2 it is one grid unit larger.
        const double L = 2 * t.in.prob + 3.0 + (eneopt == 4 ? 0.0 : 1.0);
        for (std::int64_t k = 1; k <= 20; ++k)
            for (std::int64_t j = 1; j <= 20; ++j)
                for (std::int64_t i = 1; i <= 20; ++i) {
                    const double dd = std::hypot(i - 10.2, j - 9.6, k - 10.4);
                    // Off the boundary by rounding only; the radius-0 atom counts nowhere.
                    if (std::abs(dd - L) < 1e-9)
                        continue;
                    ASSERT_EQ(ds::ndenatm(i, j, k), dd < L ? 1 : 0) << i << " " << j << " " << k;
                }
    }
    // The cut-off bounds the sphere from below.
    Density_grid t(20, 0.5, {10.0, 10.0, 10.0}, {1.0});
    // The cut-off is given squared, in square angstroms. Without it the sphere would end at 5.6 +
    // 2 + 1 = 8.6, so node (10, 10, 20), 10 units away, is counted only because of it; (1, 1, 1)
    // is about 15.6 away and stays out.
    t.in.cutfd = 36.0; // 6 A: 12 grid units
    ASSERT_EQ(t.build(), -1);
    EXPECT_EQ(ds::ndenatm(10, 10, 20), 1);
    EXPECT_EQ(ds::ndenatm(1, 1, 1), 0);
}

TEST(DensityLvlset, NearAtomListsMatchTheCounts) {
    Density_grid t(22, 0.5, {9.3, 11.1, 10.6, 13.2, 10.4, 11.9, 11.0, 12.7, 8.8}, {1.7, 1.2, 1.5});
    t.in.eneopt = 4;
    ASSERT_EQ(t.build(), -1);
    // Every node with an inside/outside neighbour is a boundary point.
    std::vector<std::int32_t> iepsav;
    for (std::int64_t k = 1; k <= 22; ++k)
        for (std::int64_t j = 1; j <= 22; ++j)
            for (std::int64_t i = 1; i <= 22; ++i) {
                const std::int32_t f = t.insas[t.p(i, j, k)];
                const std::int32_t nb[6] = {t.insas[t.p(i - 1, j, k)], t.insas[t.p(i + 1, j, k)],
                                            t.insas[t.p(i, j - 1, k)], t.insas[t.p(i, j + 1, k)],
                                            t.insas[t.p(i, j, k - 1)], t.insas[t.p(i, j, k + 1)]};
                // Nodes on either side of the surface qualify, because any neighbour with a
                // different insas value is enough.
                if (std::any_of(nb, nb + 6, [&](std::int32_t v) { return v != f; }))
                    iepsav.insert(iepsav.end(),
                                  {std::int32_t(i), std::int32_t(j), std::int32_t(k), 0});
            }
    const auto nbnd = static_cast<std::int32_t>(iepsav.size() / 4);
    ASSERT_GT(nbnd, 100);
    // build() has already filled the atom counts and insas that this step uses; the boundary
    // points are then registered before their atom lists are made.
    ASSERT_EQ(exit_status_of([&] {
                  ds::irreg_init(t.in.g, nbnd, t.insas, iepsav, t.lvlset);
                  ds::bndatm(t.in, nbnd, iepsav, t.lvlset);
              }),
              -1);
    // The last index leaves room for 8 further entries per atom beyond the boundary points, 24
    // here.
    EXPECT_EQ(ds::bndatmptr.last(), nbnd + 8 * 3);
    // Radii 1.7, 1.2 and 1.5 become 3.4, 2.4 and 3.0 grid units. There is no additional unit
    // because eneopt is 4.
    const double L[3] = {2 * t.in.prob + 3.4, 2 * t.in.prob + 2.4, 2 * t.in.prob + 3.0};
    for (std::int32_t p = 1; p <= nbnd; ++p) {
        const std::int32_t* e = &iepsav[4 * static_cast<std::size_t>(p - 1)];
        // The pointer array is a running total, so the difference of two neighbours is the list
        // length, which must equal the count made by the density scan.
        const std::int32_t n = ds::bndatmptr(p) - ds::bndatmptr(p - 1);
        ASSERT_EQ(n, ds::ndenatm(e[0], e[1], e[2]));
        ASSERT_EQ(ds::tempcnt(p), n);
        std::vector<std::int32_t> expect;
        for (int a = 0; a < 3; ++a)
            if (std::hypot(e[0] - t.gcrd[3 * a], e[1] - t.gcrd[3 * a + 1],
                           e[2] - t.gcrd[3 * a + 2]) < L[a])
                expect.push_back(a + 1);
        std::vector<std::int32_t> got;
        for (std::int32_t q = ds::bndatmptr(p - 1) + 1; q <= ds::bndatmptr(p); ++q)
            got.push_back(ds::bndatmlst(q));
        // Comparing whole vectors also fixes the order: atoms are listed by rising number.
        ASSERT_EQ(got, expect) << "point " << p;
    }
}

TEST(DensityLvlset, MembraneSlabAndPore) {
    // A ring of atoms in the slab around a pore axis at x = y = 15.
    std::vector<double> g, r;
    for (int a = 0; a < 8; ++a) {
        const double t = a * 0.7853981633974483;
        // Eight atoms 45 degrees apart at distance 7 average to (15, 15), the pore centre expected
        // in the log.
        g.insert(g.end(), {15 + 7 * std::cos(t), 15 + 7 * std::sin(t), 15.0});
        r.push_back(1.5);
    }
    for (std::int32_t poretype : {0, 1}) {
        SCOPED_TRACE("poretype " + std::to_string(poretype));
        Density_grid t(30, 0.5, g, r);
        t.in.membraneopt = 1;
        t.in.poretype = poretype;
        t.in.poreradi = 4.0;
        // The slab limits are in grid units, like the plane index k.
        t.in.mzmin = 6.0;
        t.in.mzmax = 24.0;
        Unit_capture log(6);
        ASSERT_EQ(t.build(), -1) << log.text();
        const double twoP = 2 * t.in.prob;
        // Deep in the slab, far from the atoms and the pore: density 2.
        const std::size_t deep = t.p(2, 2, 15);
        EXPECT_NEAR(t.mlvlset[deep], 1 - 0 - 2, 1e-12);
        EXPECT_EQ(t.memmap[deep], 1);
        // A plane farther than 2P beyond the slab gets no membrane density.
        const auto far = static_cast<std::int64_t>(std::floor(24 + twoP)) + 1;
        EXPECT_NEAR(t.mlvlset[t.p(2, 2, far)], t.lvlset[t.p(2, 2, far)], 1e-14);
        // The slab plane k = 15 through an atom centre is solute: memmap stays 0 there.
        EXPECT_EQ(t.memmap[t.p(22, 15, 15)], 0);
        // The pore axis: membrane (negative) without a pore, solvent (positive) with one.
        const double axis = t.mlvlset[t.p(15, 15, 15)];
        // The ring atoms are 4 units from the axis by their surfaces, s = 4 / 5.6 = 0.71, and add
        // small tails of density. That is why both branches test a bound and not an exact value.
        if (poretype == 0)
            EXPECT_LT(axis, -0.9);
        else
            EXPECT_GT(axis, 0.5);
        if (poretype == 1) {
            EXPECT_NE(log.text().find("======== Setting up Membrane Cylindrical Exclusion Region "
                                      "========"),
                      std::string::npos);
            // The centre is found from the atoms, and the line is matched with its column widths,
            // so a change of number format also fails.
            EXPECT_NE(log.text().find(" Transmembrane center (in h) =      15.0000     15.0000"),
                      std::string::npos)
                << log.text();
        }
    }
}

TEST(DensityLvlset, MapFilesAndRefusals) {
    {
        kestro::testing::Scratch_folder dir("lvlset");
        Density_grid t(6, 0.5, {3.2, 3.1, 3.3}, {1.0});
        // Each flag asks for one file; the names are fixed and relative.
        t.in.outlvlset = t.in.outmlvlset = true;
        ASSERT_EQ(t.build(), -1);
        EXPECT_TRUE(std::filesystem::exists("solvix_lvlset.dx"));
        EXPECT_TRUE(std::filesystem::exists("solvix_mlvlset.dx"));
    }
    struct Case {
        const char* name;
        void (*spoil)(Density_grid&);
        const char* line;
    };
    // Every case damages one input of an otherwise valid grid. In the first, the slab from 1 to 2
    // misses the only atom at z = 5.3, so a pore centre cannot be found.
    const Case cases[] = {
        {"no atom in the slab for the pore",
         [](Density_grid& t) {
             t.in.membraneopt = 1;
             t.in.poretype = 1;
             t.in.mzmin = 1;
             t.in.mzmax = 2;
         },
         "no atom lies inside the membrane slab"},
        {"poretype 2", [](Density_grid& t) { t.in.membraneopt = 1, t.in.poretype = 2; },
         "poretype must be 0 or 1"},
        {"zero probe", [](Density_grid& t) { t.in.prob = 0; }, "probe radius"},
        {"non-finite atom", [](Density_grid& t) { t.gcrd[1] = NAN; }, "not finite"},
        {"short map", [](Density_grid& t) { t.insas.resize(10); }, "grid maps shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh grid for each case keeps the damage done by one from reaching the next.
        Density_grid t(10, 0.5, {5.2, 5.1, 5.3}, {1.0});
        c.spoil(t);
        Unit_capture log(6);
        // All five refusals share status 1, so the message is what tells which check fired.
        EXPECT_EQ(exit_status_of(
                      [&] { ds::density_lvlset(t.in, t.insas, t.memmap, t.lvlset, t.mlvlset); }),
                  1);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

} // namespace
