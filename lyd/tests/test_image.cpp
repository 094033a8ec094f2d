// Imaging of the system around the QM region and the near-MM list.
#include "lyd/ewald.h"

#include "recip_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

const lyd_test::Cell cube = {40, 0, 0, 0, 40, 0, 0, 0, 40};

std::vector<int> near_of(std::vector<double> pos, const lyd_test::Cell& cell, double cutoff,
                         int nquant, const std::vector<int>& qm) {
    const lyd_test::Recip rc = lyd_test::reciprocal(cell);
    std::vector<int> near = {99};
    lyd::qmmm_image_backend(static_cast<int>(pos.size() / 3), pos.data(), cell.data(), rc.r.data(),
                            cutoff, nquant, static_cast<int>(qm.size()), qm.data(), near);
    return near;
}

TEST(Imaging, CutoffSphereDecides) {
    // QM atom 0 at (10, 10, 10); distances in bohr, cut-off 8.
    const std::vector<double> pos = {
        10,        10,        10,          // 0: QM
        18,        10,        10,          // 1: exactly at the cut-off: out
        17.999999, 10,        10,          // 2: just inside
        10,        2.0000001, 10,          // 3: just inside, below
        17,        17,        10,          // 4: inside the search box, outside the sphere
        10,        10,        10 + 40 - 7, // 5: 7 bohr away through the periodic boundary
        30,        30,        30,          // 6: far
    };
    EXPECT_EQ(near_of(pos, cube, 8.0, 1, {0}), (std::vector<int>{2, 3, 5}));
}

TEST(Imaging, LinkEntriesAreListedNeverAndShapeNothing) {
    // QM atoms 0 and 1, link entry atom 2 (an MM partner) far to the side of the QM atoms.
    const std::vector<double> pos = {
        10, 10, 10, // 0: QM
        12, 10, 10, // 1: QM
        18, 10, 10, // 2: link entry, 6 bohr from atom 1
        21, 10, 10, // 3: 3 bohr from the link entry, 9 from atom 1: out
        11, 14, 10, // 4: near both QM atoms: listed once
        13, 10, 14, // 5: near atom 1
    };
    EXPECT_EQ(near_of(pos, cube, 5.0, 2, {0, 1, 2}), (std::vector<int>{4, 5}));
    // Without the link entry in the list, atom 2 is an ordinary MM atom within the cut-off.
    EXPECT_EQ(near_of(pos, cube, 6.5, 2, {0, 1}), (std::vector<int>{2, 4, 5}));
}

TEST(Imaging, QmRegionAcrossTheBoundaryComesBackWhole) {
    const lyd_test::Cell cell = {20, 0, 0, 2, 19, 0, -1, 3, 21};
    // QM atoms 0..2 straddle the cell corner; MM atoms elsewhere, some outside the cell.
    std::vector<double> pos = {
        19.5, 0.3,  20.8, // 0: QM
        0.6,  18.9, 0.4,  // 1: QM, near 0 through the boundary
        20.4, 19.7, 1.2,  // 2: QM
        5,    5,    5,    // 3
        -30,  44,   12,   // 4
        11,   9,    -13,  // 5
        19.0, 1.5,  19.9, // 6: next to atom 0
    };
    const int natom = 7;
    std::vector<int> qm = {0, 1, 2};
    std::vector<double> q(natom, 0.1), qq(3, 0.0), z(3, 1.0);
    lyd::Ewald e(natom, 3, 3, qm.data(), q.data(), qq.data(), z.data(), 20, 20, 20, 4, 0.3, 6.0);
    const auto crd = lyd_test::to_angstrom(pos.data(), pos.size());
    const auto cell_a = lyd_test::to_angstrom(cell.data(), 9);
    e.SetCrd(crd.data(), cell_a.data());

    const lyd_test::Recip rc = lyd_test::reciprocal(cell);
    for (int a = 0; a < natom; ++a) {
        // Every atom moved by a whole lattice vector.
        double shift[3];
        for (int k = 0; k < 3; ++k)
            shift[k] = e.img_crd[3 * a + k] - e.crd[3 * a + k];
        for (int k = 0; k < 3; ++k) {
            const double s =
                rc.r[3 * k] * shift[0] + rc.r[3 * k + 1] * shift[1] + rc.r[3 * k + 2] * shift[2];
            EXPECT_NEAR(s, std::round(s), 1e-9) << "atom " << a;
        }
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(e.img_crd[k], e.crd[k], 1e-12) << "the first QM entry stays put";
    // The QM atoms come back at their nearest images of each other.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double nearest = 1e30;
            for (int n1 = -1; n1 <= 1; ++n1)
                for (int n2 = -1; n2 <= 1; ++n2)
                    for (int n3 = -1; n3 <= 1; ++n3) {
                        double d2 = 0;
                        for (int k = 0; k < 3; ++k)
                            d2 += std::pow(e.crd[3 * i + k] - e.crd[3 * j + k] + n1 * cell[k] +
                                               n2 * cell[3 + k] + n3 * cell[6 + k],
                                           2);
                        nearest = std::min(nearest, std::sqrt(d2));
                    }
            double d2 = 0;
            for (int k = 0; k < 3; ++k)
                d2 += std::pow(e.qm_crd[3 * i + k] - e.qm_crd[3 * j + k], 2);
            EXPECT_NEAR(std::sqrt(d2), nearest, 1e-9) << i << " " << j;
            EXPECT_LT(nearest, 5.0);
        }
    ASSERT_EQ(e.near_mm_idxs, (std::vector<int>{6}));
    ASSERT_EQ(e.near_mm_crd.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(e.near_mm_crd[k], e.img_crd[18 + k]);
    EXPECT_EQ(e.near_mm_charges, (std::vector<double>{0.1}));

    // No MM atom within reach: an empty list.
    lyd::Ewald tight(natom, 3, 3, qm.data(), q.data(), qq.data(), z.data(), 20, 20, 20, 4, 0.3,
                     0.5);
    tight.SetCrd(crd.data(), cell_a.data());
    EXPECT_TRUE(tight.near_mm_idxs.empty());
    EXPECT_TRUE(tight.near_mm_crd.empty());
}

} // namespace
