// The plain entry points, driven through liblyd.so with a stand-in QM side whose electrons sit
// on the nuclei.
#include "lyd/lyd.h"

#include "recip_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using lyd::bohr_per_angstrom;
using lyd::grad_au_per_kcal_angstrom;
using lyd::hartree_per_kcal;

// A neutral triclinic box with a neutral three-atom QM region (atoms 0..2) among MM ions.
struct Box {
    // The entries right of the diagonal are zero, so the volume is the product 20 * 19 * 21 = 7980
    // bohr^3. It is positive, which the library demands of a cell.
    lyd_test::Cell cell = {20, 0, 0, 1.5, 19, 0, -1, 2, 21}; // bohr
    // Near means within the 6 bohr cut-off of a QM atom: atom 3 is about 3.4 bohr from atom 1,
    // atoms 4 and 9 about 4.7 and 4.4 from atom 0, while atom 7 is 8.8 from atom 0 and stays out.
    std::vector<double> pos = {
        10.0, 10.0, 10.0, // 0: QM, Z 8
        11.7, 10.4, 10.9, // 1: QM, Z 1
        9.2,  11.6, 10.3, // 2: QM, Z 1
        14.0, 12.0, 9.0,  // 3: near
        6.5,  8.0,  12.5, // 4: near
        2.0,  17.0, 3.0,  // 5
        18.5, 3.0,  19.0, // 6
        15.0, 4.0,  6.0,  // 7
        4.0,  15.0, 17.0, // 8
        11.0, 7.0,  13.0, // 9: near
        0.5,  0.5,  11.0, // 10
    };
    // The QM entries must stay 0, since the energy test uses this array as the MM-only charges.
    // The MM values sum to 0, as do those in qm_q, so no net charge enters the sums.
    std::vector<double> charges = {0, 0, 0, 0.6, -0.45, 0.3, -0.7, 0.55, -0.2, -0.35, 0.25};
    std::vector<int> qm = {0, 1, 2};
    std::vector<double> qm_q = {-0.8, 0.4, 0.4};
    std::vector<double> z = {8, 1, 1};
    int natom() const { return static_cast<int>(charges.size()); }

    // All arguments go by address. The QM count is passed twice, as the number of QM atoms and as
    // the length of the list with link entries, so this box has no link entries.
    void init(int nfft1 = 40, int nfft2 = 40, int nfft3 = 42, int order = 6) const {
        const int n = natom(), nq = 3;
        const double beta = 0.3, cutoff = 6.0;
        lyd_init_(&n, &nq, &nq, qm.data(), charges.data(), qm_q.data(), z.data(), &nfft1, &nfft2,
                  &nfft3, &order, &beta, &cutoff);
    }
};

// Result of one step. The library works out only part of the energy, so the total is kept beside
// it; the gradient is also kept in atomic units because EnergyAndGradients takes those.
struct Step {
    double energy = 0; // library energy plus the QM side's plane-wave energy, kcal/mol
    double library_energy = 0;
    std::vector<double> forces;
    std::vector<double> qmgrd_au; // the QM side's gradient, hartree/bohr
    int nmm = 0;
    std::vector<double> mmcharges, mmcrd;
};

// One QM/MM step. The QM side holds charge q_a on each nucleus: it queries potential and
// gradient at the nucleus and deposits the electrons -(Z_a - q_a) there.
Step run(const Box& b, std::vector<double> pos_bohr, bool finish = true) {
    const int n = b.natom();
    const auto crd = lyd_test::to_angstrom(pos_bohr.data(), pos_bohr.size());
    const auto cell = lyd_test::to_angstrom(b.cell.data(), 9);
    Step s;
    std::vector<double> qmcrd(9);
    // The arrays are sized for every atom because the near count is known only after the call. The
    // -99 fill shows which entries the call left alone.
    s.mmcharges.assign(n, -99);
    s.mmcrd.assign(3 * n, -99);
    lyd_prescf_(crd.data(), cell.data(), qmcrd.data(), &s.nmm, s.mmcharges.data(), s.mmcrd.data());
    double e_qm = 0;
    std::vector<double> qmgrd(9, 0.0);
    s.qmgrd_au.assign(9, 0.0);
    for (int a = 0; a < 3; ++a) {
        double r[3], v, gn[3], gd[3];
        for (int k = 0; k < 3; ++k)
            r[k] = qmcrd[3 * a + k] * bohr_per_angstrom;
        // For atom 0 this is -(8 + 0.8) = -8.8, so nucleus plus electrons carry 8 - 8.8 = -0.8,
        // the value in qm_q.
        const double electrons = -(b.z[a] - b.qm_q[a]);
        lyd_getpotatpt_(r, &v);
        e_qm += (b.z[a] + electrons) * v;
        lyd_getgrdatpt_(r, gn);
        lyd_accdensatpt_(r, &electrons, gd);
        // The deposit returns its gradient already multiplied by the electron charge, so only the
        // nuclear part is scaled here. The sum is the net charge q_a times the potential gradient.
        for (int k = 0; k < 3; ++k) {
            s.qmgrd_au[3 * a + k] = b.z[a] * gn[k] + gd[k];
            qmgrd[3 * a + k] = s.qmgrd_au[3 * a + k] / grad_au_per_kcal_angstrom;
        }
    }
    // Stopping here leaves the deposited electrons in the library object, so a caller can finish
    // the step itself through EnergyAndGradients.
    if (!finish)
        return s;
    std::vector<double> mmgrd(3 * s.nmm, 0.0);
    s.forces.assign(3 * n, 0.0);
    // The after-SCF call adds to the energy it is given, so library_energy has to start at 0.
    lyd_postscf_(qmgrd.data(), mmgrd.data(), &s.library_energy, s.forces.data());
    // Only e_qm is in hartree; the library's energy is in kcal/mol already.
    s.energy = s.library_energy + e_qm / hartree_per_kcal;
    return s;
}

TEST(Entries, StepForcesAreTheGradientOfTheStepEnergy) {
    const Box b;
    b.init();
    const Step s = run(b, b.pos);
    EXPECT_EQ(s.nmm, 3);

    // Energy: the reciprocal energy of all charges minus that of the MM charges alone.
    std::vector<double> all = b.charges;
    // With the QM charges filled in, the difference of the two direct sums keeps the QM-QM and
    // QM-MM terms while the MM-MM terms cancel.
    for (int i = 0; i < 3; ++i)
        all[b.qm[i]] = b.qm_q[i];
    const double beta = 0.3;
    const double want = (lyd_test::direct_energy(b.cell, beta, b.pos, all) -
                         lyd_test::direct_energy(b.cell, beta, b.pos, b.charges)) /
                        hartree_per_kcal;
    EXPECT_NEAR(s.energy, want, 1e-5 * std::abs(want));
    // Guards the relative tolerance above: a reference near zero would make that comparison
    // meaningless.
    EXPECT_GT(std::abs(want), 1.0);

    // Forces: central differences of the step energy in angstrom.
    const double h = 1e-4;
    // The 33 components take 66 further steps on the one object from init, so this also relies on
    // a step leaving nothing behind that changes the next. The forces in s are a copy and are not
    // overwritten.
    for (int n = 0; n < 3 * b.natom(); ++n) {
        std::vector<double> p = b.pos, m = b.pos;
        // The step h is in angstrom but positions are held in bohr. The difference below then
        // divides by 2h in angstrom and matches the units of the forces.
        p[n] += h * bohr_per_angstrom;
        m[n] -= h * bohr_per_angstrom;
        const double fd = -(run(b, p).energy - run(b, m).energy) / (2 * h);
        EXPECT_NEAR(s.forces[n], fd, 1e-5) << "atom " << n / 3 << " component " << n % 3;
    }
}

TEST(Entries, PrescfHandsBackChargesFifthAndCoordinatesSixth) {
    const Box b;
    b.init();
    const Step s = run(b, b.pos);
    ASSERT_EQ(s.nmm, 3);
    // The list is expected in ascending atom order, and the charges and coordinates handed back
    // follow that same order.
    const std::vector<int> near = {3, 4, 9};
    EXPECT_EQ(pLYD->near_mm_idxs, near);
    for (int i = 0; i < 3; ++i) {
        // Charges pass through without a unit change, so they must match exactly; coordinates go
        // to angstrom and back and get a tolerance.
        EXPECT_EQ(s.mmcharges[i], b.charges[near[i]]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.mmcrd[3 * i + k] * bohr_per_angstrom, b.pos[3 * near[i] + k], 1e-12)
                << "atom " << near[i] << " lies in the same cell as the QM region";
    }
    EXPECT_EQ(s.mmcharges[3], -99) << "nothing written past the near atoms";
    EXPECT_EQ(s.mmcrd[9], -99);
    // After the step the QM entries carry no charge until the next before-SCF step.
    for (int i : b.qm)
        EXPECT_EQ(pLYD->atom_charges[i], 0.0);
}

TEST(Entries, EnergyAndGradientsRepeatsTheStepsGridWork) {
    const Box b;
    b.init();
    const Step s = run(b, b.pos);
    // A copy is needed because the next step overwrites the object's gradient array.
    const std::vector<double> grd(pLYD->grd.begin(), pLYD->grd.end());
    const Step again = run(b, b.pos, false);
    // QM gradients come first, then three values for each near MM atom: 9 + 9 = 18, the count
    // named in the abort message below.
    std::vector<double> packed = again.qmgrd_au;
    packed.resize(packed.size() + 3 * again.nmm, 0.0);
    const double e = pLYD->EnergyAndGradients(packed);
    // The direct call returns hartree and is converted to compare with the kcal/mol figure of the
    // full step.
    EXPECT_NEAR(e / hartree_per_kcal, s.library_energy, 1e-12);
    for (std::size_t n = 0; n < grd.size(); ++n)
        EXPECT_NEAR(pLYD->grd[n], grd[n], 1e-14) << n;
    EXPECT_DEATH(pLYD->EnergyAndGradients(std::vector<double>(3)),
                 "takes 18 gradient values .* not 3");
}

TEST(Entries, SecondInitReplacesTheObject) {
    const Box b;
    b.init();
    // A weak pointer does not keep the object alive, so its expiry shows that the second init
    // dropped the last owner.
    std::weak_ptr<lyd::Ewald> old = pLYD;
    b.init(24, 24, 25, 4);
    EXPECT_TRUE(old.expired()) << "the previous object is gone";
    EXPECT_EQ(pLYD->nfft3, 25);
    EXPECT_EQ(pLYD->order, 4);
    const Step s = run(b, b.pos);
    EXPECT_EQ(s.nmm, 3);
    EXPECT_TRUE(std::isfinite(s.energy));

    // No MM atom within the cut-off: nmm 0, and the after-SCF step reads no MM gradient.
    Box lone = b;
    for (int a = 3; a < lone.natom(); ++a)
        lone.charges[a] = 0;
    const int n = lone.natom(), nq = 3, g = 16, order = 4;
    // The closest MM atom is about 3.4 bohr from the QM region, so a cut-off of 0.5 finds none.
    const double beta = 0.3, cutoff = 0.5;
    lyd_init_(&n, &nq, &nq, lone.qm.data(), lone.charges.data(), lone.qm_q.data(), lone.z.data(),
              &g, &g, &g, &order, &beta, &cutoff);
    const auto crd = lyd_test::to_angstrom(lone.pos.data(), lone.pos.size());
    const auto cell = lyd_test::to_angstrom(lone.cell.data(), 9);
    std::vector<double> qmcrd(9), mmq(n), mmcrd(3 * n), qmgrd(9, 0.0), forces(3 * n, 0.0);
    // Starting from -1 shows that the call really writes the 0.
    int nmm = -1;
    lyd_prescf_(crd.data(), cell.data(), qmcrd.data(), &nmm, mmq.data(), mmcrd.data());
    EXPECT_EQ(nmm, 0);
    double energy = 5.0;
    lyd_postscf_(qmgrd.data(), nullptr, &energy, forces.data());
    // With no MM charges the QM side's energy would count the QM-QM term twice, so the library's
    // share is minus that term. The direct sum is a sum of squares with positive factors, hence
    // the correction is negative.
    EXPECT_LT(energy, 5.0) << "the correction energy is added to the caller's";
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each reset sits inside
// the death statement and so happens in the child process, leaving the parent's object as it was.
TEST(EntriesDeathTest, EntriesWithoutAnObjectAbort) {
    double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, out[9];
    int nmm;
    const double q = 1.0;
    EXPECT_DEATH((pLYD.reset(), lyd_prescf_(v, v, out, &nmm, out, out)),
                 "^lyd_prescf_ called without initializing lyd\n");
    EXPECT_DEATH((pLYD.reset(), lyd_postscf_(v, v, out, out)),
                 "^lyd_postscf_ called without initializing lyd\n");
    EXPECT_DEATH((pLYD.reset(), lyd_getpotatpt_(v, out)),
                 "^lyd_getpotatpt_ called without initializing lyd\n");
    EXPECT_DEATH((pLYD.reset(), lyd_getgrdatpt_(v, out)),
                 "^lyd_getgrdatpt_ called without initializing lyd\n");
    EXPECT_DEATH((pLYD.reset(), lyd_accdensatpt_(v, &q, out)),
                 "^lyd_accdensatpt_ called without initializing lyd\n");
}

TEST(EntriesDeathTest, BadInitAndPointsAbortWithTheirValue) {
    const Box b;
    // The abort happens in the child process, so the parent goes on to the valid init below.
    EXPECT_DEATH(b.init(40, 40, 42, 2), "^lyd_init_: order 2 is below 3\n");
    b.init(16, 16, 16, 4);
    std::vector<double> qmcrd(9), mmq(11), mmcrd(33);
    int nmm;
    const auto crd = lyd_test::to_angstrom(b.pos.data(), b.pos.size());
    const auto cell = lyd_test::to_angstrom(b.cell.data(), 9);
    // The before-SCF step supplies the cell and the grid potential that the point queries need.
    lyd_prescf_(crd.data(), cell.data(), qmcrd.data(), &nmm, mmq.data(), mmcrd.data());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double pt[3] = {1.0, nan, 2.0};
    double out[3];
    EXPECT_DEATH(lyd_getpotatpt_(pt, out), "point \\(1, nan, 2\\) bohr is not finite");
    // A point very far away is still a point of the periodic grid.
    const double huge[3] = {1e306, -3e300, 7e299};
    lyd_getgrdatpt_(huge, out);
    for (double g : out)
        EXPECT_TRUE(std::isfinite(g));
}

} // namespace
