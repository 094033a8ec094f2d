// Construction, cell intake and the reciprocal-space kernel of the Ewald object.
#include "lyd/ewald.h"
#include "lyd/vesk.h"

#include "recip_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using lyd::bohr_per_angstrom;

// Builds an object with atom 0 as its single QM entry and all charges zero, enough for tests of
// cell and kernel. The default of two atoms matches the six coordinates the callers pass.
std::unique_ptr<lyd::Ewald> make(int n1, int n2, int n3, int order = 4, int natom = 2) {
    std::vector<int> qm = {0};
    std::vector<double> q(natom, 0.0), qq = {0.0}, z = {1.0};
    return std::make_unique<lyd::Ewald>(natom, 1, 1, qm.data(), q.data(), qq.data(), z.data(), n1,
                                        n2, n3, order, 0.3, 5.0);
}

// Cell rows in angstrom for a cell given in bohr.
std::vector<double> cell_a(const lyd_test::Cell& c) {
    return lyd_test::to_angstrom(c.data(), 9);
}

TEST(EwaldKernel, FirstSetCrdBuildsItAndSmallCellChangesDoNot) {
    auto e = make(12, 12, 12);
    // Construction knows the grid but no cell, so volume and kernel are still zero; the first
    // SetCrd fills them.
    EXPECT_EQ(e->volume, 0.0);
    for (double k : e->kernel)
        EXPECT_EQ(k, 0.0) << "no kernel before the first SetCrd";

    lyd_test::Cell c = {20, 0, 0, 1, 18, 0, -2, 3, 22};
    std::vector<double> crd(6, 1.0);
    std::vector<double> cell = cell_a(c);
    e->SetCrd(crd.data(), cell.data());
    const lyd_test::Recip want = lyd_test::reciprocal(c);
    EXPECT_NEAR(e->volume, want.volume, 1e-9);
    for (int n = 0; n < 9; ++n)
        EXPECT_NEAR(e->recip[n], want.r[n], 1e-15) << n;
    EXPECT_EQ(e->cell_moved[0], 1.0);
    // The k = 0 term would divide by zero, so its kernel entry is held at 0.
    EXPECT_EQ(e->kernel[0], 0.0);
    // Kept as a copy, so that a rebuild which should not happen would show up in the comparisons
    // below.
    const std::vector<double> built = e->kernel;

    // The same cell again: nothing moved, nothing rebuilt.
    e->SetCrd(crd.data(), cell.data());
    EXPECT_EQ(e->cell_moved[0], 0.0);

    // A tilt of exactly 1e-6 bohr is no move; 1.1e-6 bohr is.
    double tilt = 1e-6 / bohr_per_angstrom;
    while (tilt * bohr_per_angstrom > 1e-6)
        tilt = std::nextafter(tilt, 0.0);
    ASSERT_LE(tilt * bohr_per_angstrom, 1e-6);
    ASSERT_GT(tilt * bohr_per_angstrom, 0.999999e-6);
    cell[1] = tilt;
    const std::vector<double> recip_before = e->recip;
    e->SetCrd(crd.data(), cell.data());
    EXPECT_EQ(e->cell_moved[0], 0.0);
    // Exact comparison is intended: skipping the rebuild leaves the old values bit for bit, while
    // recomputing from the tilted cell would alter them.
    EXPECT_EQ(e->recip, recip_before);
    EXPECT_EQ(e->kernel, built);
    EXPECT_EQ(e->ucell[1], tilt * bohr_per_angstrom) << "the new cell is stored all the same";

    cell[1] = 0.0; // 1e-6 back from the stored tilt: still no move
    e->SetCrd(crd.data(), cell.data());
    EXPECT_EQ(e->cell_moved[0], 0.0);

    // The step back to 0 matters here. Measured from a cell still tilted by 1e-6, this would be a
    // change of only 1e-7 and no move.
    cell[1] = 1.1e-6 / bohr_per_angstrom;
    e->SetCrd(crd.data(), cell.data());
    EXPECT_EQ(e->cell_moved[0], 1.0);
    EXPECT_NE(e->recip, recip_before);
    EXPECT_NE(e->kernel, built);
    EXPECT_EQ(e->kernel[0], 0.0);
}

// Compares the object's moduli for each pattern of equal and unequal grid sizes with tables
// computed separately per dimension, so a table reused for the wrong dimension would be caught.
TEST(EwaldKernel, EqualGridSizesShareModuli) {
    const struct {
        const char* name;
        int n1, n2, n3;
    } cases[] = {{"all equal", 16, 16, 16},
                 {"third equals second", 12, 16, 16},
                 {"second equals first", 10, 10, 9},
                 {"all different", 12, 14, 10}};
    lyd_test::Cell c = {20, 0, 0, 0, 18, 0, 0, 0, 22};
    std::vector<double> crd(6, 0.5), cell = cell_a(c);
    for (const auto& k : cases) {
        auto e = make(k.n1, k.n2, k.n3, 5);
        e->SetCrd(crd.data(), cell.data());
        // The third dimension keeps only half the spectrum: 9 entries for a size of 16, 5 for a
        // size of 9. The other two have full length.
        std::vector<double> w(5), m1(k.n1), m2(k.n2), m3(k.n3 / 2 + 1);
        vesk::bspline_eval(0.5, 5, w.data());
        vesk::bspline_dct(k.n1, 5, w.data(), m1.data(), true);
        vesk::bspline_dct(k.n2, 5, w.data(), m2.data(), true);
        vesk::bspline_hdct(k.n3, 5, w.data(), m3.data(), true);
        EXPECT_EQ(e->bsp_mod1, m1) << k.name;
        EXPECT_EQ(e->bsp_mod2, m2) << k.name;
        ASSERT_EQ(e->bsp_mod3.size(), m3.size()) << k.name;
        // A tolerance is needed here because the third table may equal the start of the first one
        // exactly, and the half-length transform need not agree with that to the last bit.
        for (std::size_t i = 0; i < m3.size(); ++i)
            EXPECT_NEAR(e->bsp_mod3[i], m3[i], 1e-15) << k.name << " " << i;
        if (k.n2 == k.n1) {
            EXPECT_EQ(e->bsp_mod2, e->bsp_mod1) << k.name;
        }
        if (k.n3 == k.n1) {
            // Iterates over the third table, the shorter one, so only the leading n/2 + 1 values
            // of the first are compared.
            EXPECT_TRUE(std::equal(e->bsp_mod3.begin(), e->bsp_mod3.end(), e->bsp_mod1.begin()));
        }
        EXPECT_EQ(e->kernel[0], 0.0) << k.name;
        // Even sizes: the row n/2 is the positive frequency, the same kernel as -n/2 would give.
        for (double v : e->kernel)
            EXPECT_TRUE(std::isfinite(v)) << k.name;
    }
}

TEST(EwaldKernelDeathTest, DegenerateOrLeftHandedCellIsRefused) {
    std::vector<double> crd(6, 0.5);
    // The third row is twice the first plus twice the second, so the three vectors lie in a plane
    // and the volume is exactly 0.
    const double flat[9] = {10, 0, 0, 0, 10, 0, 20, 20, 0};
    // Turning the third vector round flips the sign of the triple product: -1000 cubic angstrom,
    // about -6748 bohr^3. One lower limit on the signed volume thus refuses both cells.
    const double left[9] = {10, 0, 0, 0, 10, 0, 0, 0, -10};
    EXPECT_DEATH(make(8, 8, 8)->SetCrd(crd.data(), flat), "cell volume 0 bohr\\^3 is below 0.001");
    EXPECT_DEATH(make(8, 8, 8)->SetCrd(crd.data(), left), "cell volume -6748.*is below 0.001");
    double nan_cell[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
    // Any ordered comparison with NaN is false, so a limit on the volume could let it through; the
    // message expected here names the component instead.
    nan_cell[4] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DEATH(make(8, 8, 8)->SetCrd(crd.data(), nan_cell), "cell component 4 is nan");
    const double cell[9] = {10, 0, 0, 0, 10, 0, 0, 0, 10};
    // Index 4 is 3 * 1 + 1, hence coordinate 1 of atom 1 in the message.
    crd[4] = std::numeric_limits<double>::infinity();
    EXPECT_DEATH(make(8, 8, 8)->SetCrd(crd.data(), cell), "coordinate 1 of atom 1 .* is inf");
}

TEST(EwaldSetupDeathTest, BadSizesIndicesAndNumbersAreRefused) {
    // One row per refused argument. The field nlink is the length of the whole QM list including
    // link entries, and charge goes to the last atom.
    struct Case {
        const char* name;
        int natom, nquant, nlink;
        std::vector<int> qm;
        int n1, n2, n3, order;
        double beta, cutoff, charge;
        const char* message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The large grid has 2000^3 = 8e9 points, more than a 32-bit int can count, although each size
    // alone is acceptable. In the row without atoms the QM index 0 is out of range too, so the
    // atom count has to be checked first.
    const Case cases[] = {
        {"order 2", 3, 1, 1, {0}, 8, 8, 8, 2, 0.3, 5, 0, "order 2 is below 3"},
        {"grid size 0", 3, 1, 1, {0}, 8, 0, 8, 4, 0.3, 5, 0, "nfft2 0 is below 1"},
        {"grid too large", 3, 1, 1, {0}, 2000, 2000, 2000, 4, 0.3, 5, 0, "has more than"},
        {"no QM entry", 3, 0, 0, {}, 8, 8, 8, 4, 0.3, 5, 0, "nquant_nlink 0 is below 1"},
        {"nquant above the list", 3, 2, 1, {0}, 8, 8, 8, 4, 0.3, 5, 0, "nquant 2 is outside"},
        {"negative QM index",
         3,
         1,
         1,
         {-1},
         8,
         8,
         8,
         4,
         0.3,
         5,
         0,
         "QM entry 0 has atom index -1, outside 0..2"},
        {"link index past the atoms",
         3,
         1,
         2,
         {0, 3},
         8,
         8,
         8,
         4,
         0.3,
         5,
         0,
         "link entry 1 has atom index 3, outside 0..2"},
        {"no atoms", 0, 1, 1, {0}, 8, 8, 8, 4, 0.3, 5, 0, "natom 0 is below 1"},
        {"beta 0", 3, 1, 1, {0}, 8, 8, 8, 4, 0.0, 5, 0, "beta 0 is not a positive"},
        {"cutoff nan", 3, 1, 1, {0}, 8, 8, 8, 4, 0.3, nan, 0, "cutoff nan is not"},
        {"charge nan", 3, 1, 1, {0}, 8, 8, 8, 4, 0.3, 5, nan, "charge of atom 2 is nan"},
    };
    for (const Case& k : cases) {
        // At least one element is allocated even for a count of 0, since calling back() on an
        // empty vector is undefined.
        std::vector<double> q(std::max(k.natom, 1), 0.0), qq(std::max(k.nlink, 1), 0.0),
            z(std::max(k.nlink, 1), 1.0);
        q.back() = k.charge;
        std::vector<int> qm = k.qm;
        // The extra entry keeps the pointer valid when the case's list is empty. It is not part of
        // the case, because the counts passed are those of the table.
        qm.push_back(0);
        // The constructor is called directly, yet its messages carry the lyd_init_ prefix that a
        // user of the entry point would see.
        EXPECT_DEATH(lyd::Ewald(k.natom, k.nquant, k.nlink, qm.data(), q.data(), qq.data(),
                                z.data(), k.n1, k.n2, k.n3, k.order, k.beta, k.cutoff),
                     std::string("lyd_init_: .*") + k.message)
            << k.name;
    }
}

} // namespace
