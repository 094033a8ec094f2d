// The focusing-grid layout: dimension and origin rules, boxes, read-in grids, the fit test, the
// reports, the map lengths and their reallocation.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// Atoms at `x` (3 per atom) with radius r, and the layout options of a one-level grid.
class Setgrd : public ::testing::Test {
protected:
    // Releases before it allocates, so a test can call it again with another system. Only
    // coordinates and radii are filled in; acrg and outflag get their length here and no values.
    void atoms(const std::vector<double>& x, double r) {
        for (auto* a : {&acrd, &acrg})
            a->release();
        sa::radi.release();
        outflag.release();
        const std::int64_t n = static_cast<std::int64_t>(x.size() / 3);
        // A fatal gtest assertion returns only from the function it stands in, so a failed
        // allocation ends this helper while the calling test goes on.
        ASSERT_TRUE(acrd.allocate(3 * n) && acrg.allocate(n) && sa::radi.allocate(n) &&
                    outflag.allocate(n));
        std::copy(x.begin(), x.end(), acrd.begin());
        std::fill(sa::radi.begin(), sa::radi.end(), r);
    }
    // These settings live outside the fixture and outlast a test, so each test has to start from
    // the same values. fillratio needs it most: setgrd() raises it when a focusing grid does not
    // fit, and the raised value would carry over.
    void SetUp() override {
        nfocus = 1;
        savh = {0.5, 0.0};
        fillratio = 2.0;
        nbuffer = 0;
        solvopt = 1;
        fold16 = 0;
        bcopt = 5;
        outphi = phiform = 0;
        rxm = rym = rzm = 0;
        rgox = rgoy = rgoz = 0;
        offx = offy = offz = 0;
        ligand = 0;
        savxm = savym = savzm = {1, 1};
        savgox = savgoy = savgoz = {0, 0};
    }
    // The maps have to go along with the atom arrays: pb_setgrd() stops when it is called as a
    // first call while maps exist, so maps left here would fail the next test that makes a grid.
    // release() also runs on maps the test never made.
    void TearDown() override {
        for (auto* a : {&acrd, &acrg})
            a->release();
        sa::radi.release();
        outflag.release();
        for (auto* a : {&phi, &chgrd, &epsx, &epsy, &epsz, &saltgrd, &ioncrg, &bv, &lvlset,
                        &mlvlset, &zv, &cphi, &fedgex, &fedgey, &fedgez, &xs})
            a->release();
        for (auto* a : {&insas, &atmsas, &iepsav, &iepsavx, &iepsavy, &iepsavz})
            a->release();
    }
};

TEST_F(Setgrd, DimensionAndOriginRules) {
    struct Case {
        std::int32_t solv, f16, bc, raw, want;
    };
    // The rows show two roundings. With solvopt 1 and no fold16 the count becomes odd: 40 gives 41
    // and 41 gives 43. With solvopt 2 or fold16 it goes up to a multiple of 16, less one unless
    // bcopt is 10: 48 gives 47 or 48.
    const Case cases[] = {{1, 0, 5, 40, 41}, {2, 0, 5, 40, 47}, {1, 1, 10, 40, 48},
                          {1, 0, 5, 41, 43}, {2, 0, 5, 48, 47}, {2, 0, 10, 48, 48},
                          {1, 0, 5, 0, 1},   {1, 1, 5, 1, 15}};
    for (const Case& c : cases) {
        solvopt = c.solv;
        fold16 = c.f16;
        bcopt = c.bc;
        EXPECT_EQ(grid_points(c.raw), c.want)
            << c.solv << " " << c.f16 << " " << c.bc << " " << c.raw;
    }
    solvopt = 1, fold16 = 0, bcopt = 5;
    // Points count from 1, so the origin lies one spacing before the first point. Of 41 points,
    // number 21 is the middle one and falls on the centre 1.0.
    EXPECT_EQ(grid_origin(1.0, 41, 0.5), 1.0 - 21 * 0.5); // the centre on the middle point
    solvopt = 2, bcopt = 10;
    // An even count has no middle point; for 48 points under bcopt 10 the centre falls on point
    // 25, not 24.
    EXPECT_EQ(grid_origin(1.0, 48, 0.5), 1.0 - 25 * 0.5);
}

TEST_F(Setgrd, OneLevelReportAndDrawCommands) {
    atoms({0, 0, 0}, 1.0);
    savh[1] = 0.0;
    Unit_capture log(6);
    // The atom of radius 1 gives a box 2 A wide; 2 x fillratio 2 / spacing 0.5 = 8, which is
    // rounded to 9 points. The origin is then 0 - 5 x 0.5 = -2.5.
    setgrd(true, true, 0, 1, 1, 0, 0, 0, 0);
    std::istringstream in(log.text());
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    const std::vector<std::string> head = {
        "",
        "",
        "======== Setting up Grid Parameters ========",
        "Using bounding box for grid setup",
        " Bounding Box at level:           1",
        " Bounding Box Center:       0.000     0.000     0.000",
        " Xmin, Xmax, Xmax-Xmin:    -1.000     1.000     2.000",
        " Ymin, Ymax, Ymax-Ymin:    -1.000     1.000     2.000",
        " Zmin, Zmax, Zmax-Zmin:    -1.000     1.000     2.000",
        " Grid dimension at level     1     9    9    9",
        " Grid origin corrected at level     1     -2.500    -2.500    -2.500",
        "------- VMD goodie --------",
        "#First Level Geometric Box",
        "draw materials off",
        "draw color green",
        "draw line \"   -2.500   -2.500   -2.500\" \"    2.000   -2.500   -2.500\"",
        "draw line \"   -2.500   -2.500   -2.500\" \"   -2.500    2.000   -2.500\"",
        "draw line \"   -2.500   -2.500   -2.500\" \"   -2.500   -2.500    2.000\"",
        "draw line \"    2.000   -2.500   -2.500\" \"    2.000    2.000   -2.500\"",
    };
    // The last 4 of the 19 lines in head are already box edges, hence the - 4. The other 15 are
    // followed by 12 edges, the title and colour of the second box, its 12 edges and the end mark,
    // 42 lines in all. The second box is drawn even though nfocus is 1.
    ASSERT_EQ(lines.size(), head.size() - 4 + 12 + 2 + 12 + 1);
    for (std::size_t i = 0; i < head.size(); ++i)
        EXPECT_EQ(lines[i], head[i]) << i;
    // Eleven report lines and four drawing header lines precede the edges, so this is the tenth
    // edge of the first box. Its far corner is the last grid point, -2.5 + 9 x 0.5 = 2.0.
    EXPECT_EQ(lines[11 + 4 + 9], "draw line \"    2.000    2.000    2.000\" \"    2.000    2.000   "
                                 "-2.500\"");
    EXPECT_EQ(lines[11 + 4 + 12], "#2nd Level Geometric Box");
    EXPECT_EQ(lines[11 + 4 + 13], "draw color blue");
    EXPECT_EQ(lines.back(), "--- End VMD goodie --------");
    EXPECT_EQ(savxm[0], 9);
    EXPECT_EQ(savxmymzm[0], 729);
    EXPECT_EQ(savgox[0], -2.5);
}

TEST_F(Setgrd, CubicGridForThePotentialMap) {
    // Box 10 x 20 x 30 A: atoms at the corners with radius 0.
    atoms({0, 0, 0, 10, 20, 30}, 0.0);
    // With outphi set and phiform 0, the longest side decides all three counts: 30 x 2 / 0.5 =
    // 120. With outphi back at 0 each side keeps its own, 40, 80 and 120 before rounding.
    outphi = 1;
    setgrd(false, false, 0, 1, 2, 0, 0, 0, 0);
    EXPECT_EQ(savxm[0], savym[0]);
    EXPECT_EQ(savym[0], savzm[0]);
    EXPECT_EQ(savzm[0], grid_points(120));
    outphi = 0;
    setgrd(false, false, 0, 1, 2, 0, 0, 0, 0);
    EXPECT_EQ(savxm[0], 41);
    EXPECT_EQ(savym[0], 81);
    EXPECT_EQ(savzm[0], 121);
    // Centre snapped to the grid: (5, 10, 15); origin 5 - 21 h.
    EXPECT_EQ(cxbox[0], 5.0);
    EXPECT_EQ(savgox[0], 5.0 - 21 * 0.5);
}

TEST_F(Setgrd, ReadInCountsOriginsAndOffsets) {
    atoms({0, 0, 0}, 1.0);
    rxm = rym = rzm = 65;
    // The given counts are placed in the sav arrays, and nonzero rxm, rym and rzm keep them from
    // being computed. With 65 points around 0 the origin is 0 - 33 x 0.5 = -16.5.
    savxm[0] = savym[0] = savzm[0] = 65;
    rgox = 1.0, rgoy = -1.0, rgoz = 0.0; // sums to 0: computed from the centre
    setgrd(false, false, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(savxm[0], 65);
    EXPECT_EQ(savgox[0], -16.5);
    rgoz = 3.0;
    // Replaces the -16.5 stored by the call before, so that 7.0 afterwards proves the origin was
    // left alone. The rgo values now sum to 3.
    savgox[0] = 7.0;
    setgrd(false, false, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(savgox[0], 7.0); // kept as read in
    rxm = 0;                   // two of three given: computed
    // savxm still holds 65 from the last call, so the 9 below has to come from a new computation.
    setgrd(false, false, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(savxm[0], 9);

    rgox = rgoy = rgoz = 0;
    offx = 1.0, offy = 2.0, offz = -2.0; // 1 + 2 - 3 would sum to 0: no offset
    Unit_capture log(6);
    setgrd(true, true, 0, 1, 1, 0, 0, 0, 0);
    // Offsets are added to the computed origin of -2.5: 1.0 gives -1.5 in x, and -2.0 gives -4.5
    // in z.
    EXPECT_EQ(savgox[0], -1.5);
    EXPECT_EQ(savgoz[0], -4.5);
    EXPECT_NE(log.text().find(" Grid origin at level after offset    1     -1.500    -0.500    "
                              "-4.500\n"),
              std::string::npos);
}

TEST_F(Setgrd, CapSphereBox) {
    atoms({50, 50, 50}, 1.0);
    // With the third argument 1 the box comes from the sphere in the last four, centre (1, 2, 3)
    // and radius 5, so xmin = 1 - 5 and zmax = 3 + 5. The atom at 50 has no influence.
    setgrd(false, false, 1, 1, 1, 1.0, 2.0, 3.0, 5.0);
    EXPECT_EQ(xmin, -4.0);
    EXPECT_EQ(zmax, 8.0);
    EXPECT_EQ(cybox[0], 2.0);
}

TEST_F(Setgrd, FocusingGridGrowsTheCoarseGridUntilItFits) {
    atoms({0, 0, 0, 4, 0, 0}, 1.0);
    nfocus = 2;
    savh = {2.0, 0.5};
    nbuffer = 40; // a wide fine grid
    fillratio = 1.0;
    Unit_capture log(6);
    setgrd(false, false, 0, 1, 2, 0, 0, 0, 0);
    // Fine level: extents 6 x 2 x 2 A, raw counts 12 + 40 and 4 + 40: 53 x 45 x 45 at h 0.5.
    EXPECT_EQ(savxm[1], 53);
    EXPECT_EQ(savym[1], 45);
    const std::string warning = "PB Warn in setgrd(): focusing grid too large    2\n";
    std::string want;
    double f = 1.0;
    // Tests the upper end of each axis: one spacing past the last fine point may not lie beyond
    // the last coarse point. In y the fine side reaches -11.5 + 46 x 0.5 = 11.5, and a coarse grid
    // of m points ends at -(m + 1) + 2m = m - 1, so m must be at least 13.
    auto fits = [&] {
        return savgox[1] + (savxm[1] + 1) * savh[1] <= savgox[0] + savxm[0] * savh[0] &&
               savgoy[1] + (savym[1] + 1) * savh[1] <= savgoy[0] + savym[0] * savh[0] &&
               savgoz[1] + (savzm[1] + 1) * savh[1] <= savgoz[0] + savzm[0] * savh[0];
    };
    EXPECT_TRUE(fits());
    // The growth is told once, with the ratio it ended at.
    while (f < fillratio)
        f += 1.0;
    // f matches the final ratio only while setgrd() raises it in steps that the loop above can
    // land on, whole steps of 1.0 from 1.0. The full log is compared, so a warning per step would
    // fail.
    want =
        warning + ffmt::format("(a,f6.3)", {" fillratio is automatically increased to", f}) + "\n";
    EXPECT_GT(fillratio, 1.0);
    EXPECT_EQ(log.text(), want);
    // The box bounds hold the coarse level's box.
    EXPECT_EQ(xmin, -1.0);
    EXPECT_EQ(xmax, 5.0);
}

TEST_F(Setgrd, MapLengthsAndReallocation) {
    atoms({0, 0, 0}, 1.0);
    pb_setgrd(1, false, false, true, true, 0, 1, 1, 0, 0, 0, 0);
    const std::int64_t n = 729;
    EXPECT_EQ(phi.size(), n);
    // The epsilon maps have one more layer along one axis, 10 x 9 x 9 = 810. insas is extended at
    // both ends of each axis, 9 + 2 = 11.
    EXPECT_EQ(epsx.size(), n + 81);
    EXPECT_EQ(epsz.size(), n + 81);
    EXPECT_EQ(saltgrd.size(), n);
    EXPECT_EQ(insas.size(), 11 * 11 * 11);
    EXPECT_EQ(iepsav.size(), 4 * n);
    EXPECT_EQ(iepsavx.size(), 4 * 10 * 9 * 9);
    EXPECT_EQ(fedgey.size(), 9 * 10 * 9);
    EXPECT_EQ(xs.size(), n + 2 * 81);

    // A later set-up releases and allocates again; first_call while the maps exist is refused.
    pb_setgrd(1, false, false, false, true, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(phi.size(), n);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([] { pb_setgrd(1, false, false, true, true, 0, 1, 1, 0, 0, 0, 0); }),
              1);
    EXPECT_EQ(log.text().rfind("PB bomb in pb_setgrd(): Allocation aborted for a grid of 9 x 9 x 9 "
                               "points (space = ",
                               0),
              0u)
        << log.text();
}

// A grid sized from the fill ratio or the spacing is judged against the machine's memory before
// any count is stored or any map made: refused naming its size, level and the two options.
TEST_F(Setgrd, AGridBeyondTheMemoryIsRefusedBeforeItIsMade) {
    struct Case {
        const char* name;
        int levels;
        double space, fill;
        std::string message;
    };
    const std::vector<Case> cases{
        {"fillratio 1e6", 1, 0.5, 1e6,
         " PB Bomb in setgrd(): a grid of 4000001 x 4000001 x 4000001 points at level 1 (space = "
         "0.5, fillratio = 1000000) needs "},
        {"space 1e-4", 1, 1e-4, 2.0,
         " PB Bomb in setgrd(): a grid of 40001 x 40001 x 40001 points at level 1 (space = "
         "0.0001, fillratio = 2) needs "},
        {"fillratio 1e6 of the coarse grid", 2, 0.5, 1e6,
         " PB Bomb in setgrd(): a grid of 2000001 x 2000001 x 2000001 points at level 1 (space = "
         "0.5, fillratio = 1000000) needs "},
        {"fillratio 1e300", 1, 0.5, 1e300,
         " PB Bomb in setgrd(): a grid of 4e+300 x 4e+300 x 4e+300 points at level 1 (space = "
         "0.5, fillratio = 1e+300) needs "},
    };
    // The counts follow from the 2 A box: 2 x 1e6 / 0.5 + 1 = 4000001 and 2 x 2 / 1e-4 + 1 =
    // 40001. With two levels the coarse spacing is 1.0, giving 2000001, while the message quotes
    // the fine spacing 0.5. A count of 4e+300 is beyond any built-in integer type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atoms({0, 0, 0}, 1.0);
        nfocus = c.levels;
        savh = c.levels == 1 ? std::array<double, 2>{c.space, 0.0}
                             : std::array<double, 2>{2 * c.space, c.space};
        fillratio = c.fill;
        // Set again on each pass, so that finding 1 after the call shows this pass stored no
        // count.
        savxm = savym = savzm = {1, 1};
        Unit_capture log(6);
        EXPECT_EQ(
            exit_status_of([] { pb_setgrd(1, false, false, true, true, 0, 1, 1, 0, 0, 0, 0); }), 1);
        // Only the start is compared, because the memory figures that follow depend on the
        // machine.
        EXPECT_EQ(log.text().substr(0, c.message.size()), c.message) << log.text();
        EXPECT_NE(log.text().find(" of memory; this machine has "), std::string::npos);
        EXPECT_FALSE(phi.allocated());
        EXPECT_EQ(savxm[0], 1);
    }
}

TEST_F(Setgrd, InterfaceMethodsHaveNoEdgeMaps) {
    atoms({0, 0, 0}, 1.0);
    bcopt = 10;
    pb_setgrd(4, false, false, true, true, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_FALSE(saltgrd.allocated() || fedgex.allocated() || iepsavx.allocated());
    EXPECT_TRUE(iepsav.allocated() && insas.allocated());
    EXPECT_EQ(xs.size(), 11 * 11 * 11); // the periodic boundary: the extended grid
    // Releasing what the interface road never made is not asked for.
    pb_setgrd(4, false, false, false, true, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_TRUE(phi.allocated());
}

} // namespace
