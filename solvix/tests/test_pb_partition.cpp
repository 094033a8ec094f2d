// The atom partitions of the water-cap modes and of ligand mode.
#include <gtest/gtest.h>

#include <vector>

#include "kestro/core/pb_partition.h"
#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"
#include "solvix/poisson_boltzmann.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::Unit_capture;

// Solute atoms 1-2 (residue 1), ions 3 and 4 (residues 2, 3), waters 5-7 and 8-10 (residues 4,
// 5). Positions along x.
struct Capped {
    std::vector<std::int32_t> rp = {1, 3, 4, 5, 8, 11};
    Solvent_residues solvent{4, 5, 2, 3};
    std::vector<double> x;
    std::vector<std::int32_t> outflag = std::vector<std::int32_t>(10, 7);

    explicit Capped(const std::vector<double>& along_x) {
        for (double v : along_x) {
            x.push_back(v);
            x.push_back(0);
            x.push_back(0);
        }
    }
};

TEST(PbAtmpart, SphereWithExactBoundaryInside) {
    // Radius 10, buffer 2: the first water's oxygen at exactly 8 is inside, the second outside;
    // ion 3 outside, ion 4 inside.
    Capped s({0, 1, 9, 2, 8, 8.5, 8.5, 8.01, 8.5, 8.5});
    const double centre[3] = {0, 0, 0};
    Unit_capture log(6);
    pb_atmpart(true, true, 10, s.solvent, s.rp, s.outflag, centre, 10.0, 2.0, s.x, 2);
    EXPECT_EQ(s.outflag, (std::vector<std::int32_t>{0, 0, 1, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(inatm, 4 + 3); // solute and both ions, the inside water
    EXPECT_EQ(outwat, 3);
    EXPECT_EQ(oution, 1);
    EXPECT_EQ(log.text(),
              " Atoms are partitioned into two regions     6     4 with a buffer of 2.000\n");

    // Without cap mode 2 the ions are never tested.
    pb_atmpart(false, false, 10, s.solvent, s.rp, s.outflag, centre, 10.0, 2.0, s.x, 5);
    EXPECT_EQ(s.outflag[2], 0);
    EXPECT_EQ(oution, 0);
}

TEST(PbAtmpart2, ShellWithExactBoundaryOutside) {
    // cutcap 3 from the solute atoms at 0 and 1: a water at exactly 4 is outside, one at 3.9
    // inside; ion 3 at 4.5 outside, ion 4 at 3 inside.
    Capped s({0, 1, 4.5, 3, 3.9, 4, 4, 4, 4, 4});
    Unit_capture log(6);
    pb_atmpart2(true, true, 10, s.solvent, s.rp, s.outflag, 3.0, s.x);
    EXPECT_EQ(s.outflag, (std::vector<std::int32_t>{0, 0, 1, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(inatm, 2 + 2 + 3);
    EXPECT_EQ(outwat, 3);
    EXPECT_EQ(oution, 1);
    EXPECT_EQ(log.text(), " Atoms are partitioned into two regions     6     4\n");
}

TEST(PbAtmpart, ResiduesPastTheAtomsAreRefused) {
    Capped s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    s.rp.back() = 12;
    s.rp[5 - 1] = 9; // the last water would need atoms 9-11
    const double centre[3] = {0, 0, 0};
    Unit_capture log(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] {
                  pb_atmpart(false, false, 10, s.solvent, s.rp, s.outflag, centre, 10.0, 0.0, s.x,
                             2);
              }),
              1);
    EXPECT_EQ(log.text(),
              " PB Bomb in pb_atmpart(): residue 5 starts at atom 9, past the 10 atoms\n");
}

TEST(PbAtmpart3, LiveRealAndOutsideBoxes) {
    // Five atoms along x, radius 1; atoms 2 and 3 are the ligand. Finest grid h 0.5, nbuffer 4.
    nfocus = 2;
    savh = {2.0, 0.5};
    nbuffer = 4;
    solvopt = 1;
    sa::dprob = 1.4;
    sa::radi.release();
    ASSERT_TRUE(sa::radi.allocate(5));
    for (int i = 1; i <= 5; ++i)
        sa::radi(i) = 1.0;
    const std::vector<double> x = {-10, 0, 0, 0, 0, 0, 2, 0, 0, 6.5, 0, 0, 9.8, 0, 0};
    std::vector<std::int32_t> live = {0, 1, 1, 0, 0}, real(5, 9), outside(5, 9);
    Box box{0, 5, -1, 1, -1, 1}; // xmin 0: recomputed from the live atoms
    pb_atmpart3(false, false, 5, box, live, real, outside, x);
    EXPECT_EQ(box.xmin, -1.0);
    EXPECT_EQ(box.xmax, 3.0);
    EXPECT_EQ(box.ymin, -1.0);
    EXPECT_EQ(box.zmax, 1.0);
    EXPECT_EQ(live, (std::vector<std::int32_t>{0, 1, 1, 0, 0}));
    // Real box along x: centre 1, n = 8 + 4 = 12 -> m 12, from -2 to 4; along y and z from -2
    // to 2. Margin 1 + 2.8 = 3.8: outside box from -5.8 to 7.8.
    EXPECT_EQ(real, (std::vector<std::int32_t>{0, 1, 1, 0, 0}));
    EXPECT_EQ(outside, (std::vector<std::int32_t>{1, 0, 0, 0, 1}));

    // Atoms exactly on the faces: on the live box live, on the real box not real, at the margin
    // not outside.
    const std::vector<double> faces = {3, 0, 0, 4, 0, 0, 7.8, 0, 0, -5.8, 0, 0, 0, 2, 0};
    live.assign(5, 0);
    pb_atmpart3(false, false, 5, box, live, real, outside, faces);
    EXPECT_EQ(live, (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(real, (std::vector<std::int32_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(outside, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));

    // The multigrid span: m = 16 ceil(12 / 16) - 2 = 14 along x, from -2.5 to 4.5.
    solvopt = 2;
    const std::vector<double> mg = {4.4, 0, 0, 4.6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    pb_atmpart3(false, false, 5, box, live, real, outside, mg);
    EXPECT_EQ(real[0], 1);
    EXPECT_EQ(real[1], 0);
    solvopt = 1;
    sa::radi.release();
}

} // namespace
