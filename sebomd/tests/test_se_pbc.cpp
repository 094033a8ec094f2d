// Periodic images decided by residue centres, the dihedral across images, and the box data of
// one call (residue centres and the centring window).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "sebomd/se_driver.h"
#include "sebomd/se_pbc.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_system.h"

namespace {

using namespace kestro::sebomd;

class Se_pbc : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
    void set_box(double a, double b, double c) {
        se_pbcbox.boxl = {a, b, c};
        se_pbcbox.boxh = {a / 2, b / 2, c / 2};
    }
    void place(int atom, double x, double y, double z, double cx, double cy, double cz) {
        const auto i = static_cast<std::size_t>(3 * (atom - 1));
        se_fit_atoms(atom);
        se_xyzcrd.xyz[i] = x, se_xyzcrd.xyz[i + 1] = y, se_xyzcrd.xyz[i + 2] = z;
        se_pbcbox.atcentre[i] = cx, se_pbcbox.atcentre[i + 1] = cy, se_pbcbox.atcentre[i + 2] = cz;
    }
};

TEST_F(Se_pbc, ImagesFollowTheResidueCentres) {
    set_box(10, 12, 14);
    double x, y, z;
    // Same residue: no shift, even across half a box.
    place(1, 0.5, 0.5, 0.5, 3, 3, 3);
    place(2, 9.5, 11.5, 13.5, 3, 3, 3);
    se_pbcxyz(1, 2, x, y, z);
    EXPECT_EQ(x, 9.5);
    EXPECT_EQ(y, 11.5);
    EXPECT_EQ(z, 13.5);
    // Centres exactly half a box apart on x: the atom image rounds 0.5 away from zero (one box),
    // the centre image does not shift (the test is strictly greater).
    place(3, 0, 0, 0, 0, 0, 0);
    place(4, 5.5, 1, 1, 5, 1, 1);
    se_pbcxyz(3, 4, x, y, z);
    EXPECT_EQ(x, -4.5);
    EXPECT_EQ(y, 1.0);
    se_pbcgcres(3, 4, x, y, z);
    EXPECT_EQ(x, 5.0);
    // Just beyond half a box both shift.
    place(4, 5.5, 1, 1, 5.25, 1, 1);
    se_pbcgcres(3, 4, x, y, z);
    EXPECT_EQ(x, -4.75);
    // No box (lengths 0): the atom's own position.
    set_box(0, 0, 0);
    se_pbcxyz(3, 4, x, y, z);
    EXPECT_EQ(x, 5.5);
    se_pbcgcres(3, 4, x, y, z);
    EXPECT_EQ(x, 5.25);
}

// Random residues in a box: the image of an atom equals the image of its residue centre nearest
// to the other centre, shifted by the same boxes, found by trying every shift of -1, 0, +1 boxes.
TEST_F(Se_pbc, RandomImagesAreTheNearestOverNeighbouringBoxes) {
    const double l[3] = {9, 11, 13};
    set_box(l[0], l[1], l[2]);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> in_box(0, 1), near(-1.5, 1.5);
    for (int trial = 0; trial < 200; ++trial) {
        double ci[3], cj[3];
        for (int k = 0; k < 3; ++k)
            ci[k] = l[k] * in_box(gen), cj[k] = l[k] * in_box(gen);
        const double xi[3] = {ci[0] + near(gen), ci[1] + near(gen), ci[2] + near(gen)};
        const double xj[3] = {cj[0] + near(gen), cj[1] + near(gen), cj[2] + near(gen)};
        place(1, xi[0], xi[1], xi[2], ci[0], ci[1], ci[2]);
        place(2, xj[0], xj[1], xj[2], cj[0], cj[1], cj[2]);
        double img[3], cimg[3];
        se_pbcxyz(1, 2, img[0], img[1], img[2]);
        se_pbcgcres(1, 2, cimg[0], cimg[1], cimg[2]);
        for (int k = 0; k < 3; ++k) {
            double best = 1e30, shift = 0;
            for (int s = -1; s <= 1; ++s) {
                const double d = std::abs(cj[k] + s * l[k] - ci[k]);
                if (d < best)
                    best = d, shift = s * l[k];
            }
            EXPECT_NEAR(cimg[k], cj[k] + shift, 1e-12) << trial << " axis " << k;
            EXPECT_NEAR(img[k], xj[k] + shift, 1e-12) << trial << " axis " << k;
        }
    }
}

TEST_F(Se_pbc, DihedralAngles) {
    struct Case {
        const char* name;
        double p[4][3];
        double phi;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {"cis", {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 0.0},
        {"trans", {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {-1, 0, 0}}, pi},
        {"collinear i-j-k", {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 0.0},
        {"l above the plane", {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}}, pi / 2},
        {"l below the plane", {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -1}}, -pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double xyz[12];
        for (int a = 0; a < 4; ++a)
            for (int k = 0; k < 3; ++k)
                xyz[3 * a + k] = c.p[a][k];
        double phi = 99;
        se_dihedrpbc(0, xyz, 1, 2, 3, 4, phi);
        EXPECT_NEAR(phi, c.phi, 1e-12);
        // The same molecule split across a box face gives the same angle with images.
        set_box(10, 10, 10);
        for (int a = 0; a < 4; ++a) {
            const double shift = a >= 2 ? 10.0 : 0.0;
            place(a + 1, c.p[a][0] + shift, c.p[a][1], c.p[a][2], shift, 0, 0);
            xyz[3 * a] += shift;
        }
        double wrapped = 99;
        se_dihedrpbc(1, xyz, 1, 2, 3, 4, wrapped);
        EXPECT_NEAR(wrapped, c.phi, 1e-12);
    }
}

// Residue centres are mass-weighted; a single residue's window is centred on it, one box wide.
TEST_F(Se_pbc, BoxDataOfOneCall) {
    kestro::sebomd::testing::Se_system s;
    s.atnum = {8, 1, 1};
    s.xyz = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    s.res_first = {1, 4};
    kestro::sebomd::testing::load(s);
    set_box(20, 30, 40);
    se_setbox();
    const double mo = 15.99994f, mh = 1.0079f;
    const double cx = mh / (mo + 2 * mh), cy = 2 * mh / (mo + 2 * mh);
    EXPECT_NEAR(se_pbcbox.rescentre[0], cx, 1e-15);
    EXPECT_NEAR(se_pbcbox.rescentre[1], cy, 1e-15);
    EXPECT_EQ(se_pbcbox.atcentre[6], se_pbcbox.rescentre[0]);
    EXPECT_NEAR(se_pbcbox.winlo[0], cx - 10, 1e-14);
    EXPECT_NEAR(se_pbcbox.winhi[0], cx + 10, 1e-14);
    EXPECT_NEAR(se_pbcbox.winhi[2] - se_pbcbox.winlo[2], 40, 1e-14);
    EXPECT_EQ(se_pbcbox.extent[0], 1.0);
    EXPECT_EQ(se_pbcbox.extent[1], 2.0);
}

} // namespace
