// The QM-MM pair list of one step, with and without a periodic box: the cut-off and the bounding
// box are strict, the list is in atom order with each atom's scaled charge, and a QM region cut by
// the periodic boundary is put back together around its circular mean (or refused when the box is
// too small).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qm2_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm_fill_qm_xcrd.h"
#include "xjq/tests/qm_boundary_region.h"

namespace kestro {
namespace {

using qmmm_test::qmmm_nml;
using qmmm_test::qmmm_struct;
using testing::exit_status_of;
using testing::Unit_capture;

// A cubic cell of side a.
void cubic_cell(double a) {
    auto& uc = ewald::unitcell;
    uc = {};
    for (int k = 0; k < 3; ++k) {
        uc.ucell[4 * k] = a;
        uc.recip[4 * k] = 1.0 / a;
    }
    uc.sphere = 0.5 * a;
}

class Pair_list : public qmmm_test::Region_test {
protected:
    void make(std::int32_t natom, const std::vector<std::int32_t>& qm, double qmcut) {
        qmmm_test::region(natom, qm, std::vector<std::int32_t>(qm.size(), 6));
        qmmm_nml.qmcut = qmcut;
        qmmm_nml.qmcut2 = qmcut * qmcut;
        qmmm_struct.qm_positions.allocate(3 * std::int64_t{qmmm_struct.nquant});
        auto& sc = qmmm_module::qmmm_scratch;
        sc.int_per_atom.allocate(3 * std::int64_t{natom});
        sc.real_per_atom.allocate(4 * std::int64_t{natom});
    }
    std::vector<std::int32_t> pairs() const {
        std::vector<std::int32_t> p;
        for (int k = 1; k <= qmmm_struct.qm_mm_pair_count; ++k)
            p.push_back(qmmm_struct.qm_mm_pair_list(k));
        return p;
    }
};

TEST_F(Pair_list, CutOffAndBoxFaceAreStrictAndTheListIsInAtomOrder) {
    // QM atoms 2 and 5 on the x axis 1 A apart; qmcut 3 (exact in binary).
    const std::vector<double> x = {
        0.0,  2.9, 0.0, // 1: within 3 of atom 2 -> pair
        0.0,  0.0, 0.0, // 2: QM
        4.0,  0.0, 0.0, // 3: exactly 3 from atom 5 -> not a pair
        -3.0, 0.0, 0.0, // 4: on the box face (minimum - qmcut) -> not a candidate
        1.0,  0.0, 0.0, // 5: QM
        0.5,  0.0, 2.0, // 6: pair
        3.5,  0.0, 0.0, // 7: pair (near atom 5)
        0.5,  0.0, 0.5, // 8: in the QM mask but not a QM atom -> never a pair
    };
    const std::vector<double> q = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    make(8, {2, 5}, 3.0);
    qmmm_struct.qm_atom_mask(8) = 1;
    qmmm_module::qm_fill_qm_xcrd(x.data(), 8, q.data());
    EXPECT_EQ(pairs(), (std::vector<std::int32_t>{1, 6, 7}));
    const double* p = qmmm_struct.pair_mm_xyzq.data();
    EXPECT_EQ(std::vector<double>(p + 4, p + 8), (std::vector<double>{0.5, 0.0, 2.0, 0.6}));
    EXPECT_EQ(qmmm_struct.qm_positions(4), 1.0);
    // No MM atom in reach: no pair.
    make(8, {2, 5}, 0.5);
    qmmm_module::qm_fill_qm_xcrd(x.data(), 8, q.data());
    EXPECT_EQ(qmmm_struct.qm_mm_pair_count, 0);
}

TEST_F(Pair_list, PeriodicRegionAcrossTheBoundaryIsReassembled) {
    cubic_cell(20);
    // QM atoms 1 and 2 on either side of x = 0 (wrapped to 19.5); MM atoms near either image.
    const std::vector<double> x = {
        0.5,  10.0, 10.0, // 1: QM
        19.5, 10.0, 10.0, // 2: QM (image of -0.5)
        2.0,  10.0, 10.0, // 3: pair, 1.5 from atom 1
        18.2, 10.0, 10.0, // 4: pair, 1.3 from atom 2
        10.0, 10.0, 10.0, // 5: far
    };
    const std::vector<double> q = {0, 0, -0.3, 0.4, 1.0};
    make(5, {1, 2}, 2.0);
    qmmm_module::qm_fill_qm_xcrd_periodic(x.data(), 5, qmmm_module::qm_atoms(), q.data(),
                                          qmmm_module::qmmm_scratch.real_per_atom.data());
    EXPECT_EQ(pairs(), (std::vector<std::int32_t>{3, 4}));
    // The two QM atoms are 1 A apart in the image frame, the MM atoms beside them.
    const auto& r = qmmm_struct.qm_positions;
    EXPECT_NEAR(std::abs(r(1) - r(4)), 1.0, 1e-12);
    const double* p = qmmm_struct.pair_mm_xyzq.data();
    EXPECT_NEAR(p[0] - r(1), 1.5, 1e-12);
    EXPECT_NEAR(p[4] - r(4), -1.3, 1e-12);
    EXPECT_EQ(p[7], 0.4);
}

TEST_F(Pair_list, RegionLargerThanTheBoxStops) {
    cubic_cell(10);
    const std::vector<double> x = {1, 1, 1, 3, 1, 1, 5, 5, 5};
    make(3, {1, 2}, 4.5);
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] {
                  qmmm_module::qm_fill_qm_xcrd_periodic(
                      x.data(), 3, qmmm_module::qm_atoms(), x.data(),
                      qmmm_module::qmmm_scratch.real_per_atom.data());
              }),
              1);
    const std::string stars = " " + std::string(52, '*') + "\n";
    EXPECT_EQ(log.text(),
              stars +
                  " ERROR: QM region + cutoff larger than box dimension:\n"
                  "  QM-MM Cutoff =   4.5000\n"
                  "   Coord   Lower     Upper    Size    Radius of largest sphere inside "
                  "unit cell\n"
                  "     X    -5.500     5.500    11.000     5.000\n"
                  "     Y    -4.500     4.500     9.000     5.000\n"
                  "     Z    -4.500     4.500     9.000     5.000\n" +
                  stars +
                  " KESTRO BOMB in subroutine QM_CHECK_PERIODIC<qm_mm>\n"
                  " QM region + cutoff larger than box\n cannot continue, need larger box.\n");
}

} // namespace
} // namespace kestro
