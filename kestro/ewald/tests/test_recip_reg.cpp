/*
 * Checks the reciprocal Ewald sum taken vector by vector, with charges alone and with dipoles,
 * against independent values: a brute-force sum, the particle-mesh result and central differences
 * of its own energy. A cell and a system of charges go first through limits_for, which turns the
 * cutoff radius into integer limits, then through regular, which makes fractional coordinates and
 * runs the sum. The limits must come from the same cell and radius as the sum, or vectors are
 * lost. The set-up routines print to unit 6, so their calls sit under a capture. The switch
 * flocntrl.term_recip is global and has to be on for the sums to be evaluated.
 */
#include "kestro/ewald/recip_reg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kestro/ewald/erfc.h"
#include "kestro/output/debug_options.h"
#include "lib/tests/unit_capture.h"
#include "kestro/ewald/tests/ewald_fixture.h"

namespace kestro::pme_test {
namespace {

using testing::Unit_capture;

// One splitting coefficient serves the regular, brute-force and mesh sums: the reciprocal energy
// depends on it, so the three agree only at the same value.
constexpr double beta = 0.35;

// The field stays zero when the sum was run without dipoles.
struct Reg_result {
    double energy = 0;
    std::array<double, 9> virial{};
    std::vector<double> frc, field;
};

// Largest index along each reciprocal vector for the sphere of radius maxexp.
std::array<int, 3> limits_for(const Cell& cell, double maxexp) {
    std::array<int, 3> m{};
    // Each width is the spacing of lattice planes, the inverse length of a reciprocal vector. A
    // cubic side of 8 gives vectors of length 1/8 and so width 8; in a skewed cell the width can
    // be shorter than the edge.
    const double widths[3] = {1 / std::hypot(cell.recip[0], cell.recip[1], cell.recip[2]),
                              1 / std::hypot(cell.recip[3], cell.recip[4], cell.recip[5]),
                              1 / std::hypot(cell.recip[6], cell.recip[7], cell.recip[8])};
    Unit_capture log(6);
    ewald::get_mlim(maxexp, m.data(), 0.5, widths, cell.recip.data());
    return m;
}

// A non-null dipole pointer picks the dipole routine, even if the dipoles are all zero. The
// closing arguments 0, 1 mean task 0 of 1, so one call takes the whole sum.
Reg_result regular(const Cell& cell, const System& s, double maxexp,
                   const std::vector<double>* dipole = nullptr) {
    const auto mlim = limits_for(cell, maxexp);
    const auto frac = fractional(cell, s.crd);
    Reg_result r;
    r.frc.assign(s.crd.size(), 0.0);
    r.field.assign(s.crd.size(), 0.0);
    if (dipole)
        ewald::recip_reg_dipole(s.natom(), s.charge.data(), r.energy, r.virial.data(), mlim.data(),
                                cell.volume, cell.recip.data(), r.frc.data(), frac.data(), beta,
                                maxexp, dipole->data(), r.field.data(), 0, 1);
    else
        ewald::recip_reg(s.natom(), s.charge.data(), r.energy, r.virial.data(), mlim.data(),
                         cell.volume, cell.recip.data(), r.frc.data(), frac.data(), beta, maxexp, 0,
                         1);
    return r;
}

// Sets the scale for componentwise tolerances: a component near zero could not meet a bound
// relative to itself.
double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

struct Named_cell {
    const char* name;
    Cell cell;
};

const Named_cell cells[] = {{"orthorhombic", orthorhombic()}, {"triclinic", triclinic()}};

// The half-space sum with its weights and recurrences equals the full sum written out, and the
// particle-mesh sum on a fine grid.
TEST(RecipReg, EqualsTheDirectSumAndPme) {
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        const System s = random_system(nc.cell, 20, 4);
        const Reg_result r = regular(nc.cell, s, 0.9);
        // The radius must equal the one given to regular, since both sums are cut off and would
        // otherwise run over different vectors.
        const Result exact = brute_force_ewald(nc.cell, s, beta, 0.9);
        EXPECT_NEAR(r.energy, exact.energy, 1e-12 * std::abs(exact.energy));
        for (std::size_t i = 0; i < r.frc.size(); ++i)
            EXPECT_NEAR(r.frc[i], exact.frc[i], 1e-11 * max_abs(exact.frc)) << i;
        // Off-diagonal elements may nearly cancel, so the bound is taken from the energy, which
        // has the same units.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r.virial[i], exact.virial[i], 1e-11 * std::abs(exact.energy)) << i;
        // The mesh sum is not cut at 0.9, but there the weight exp(-pi^2 m^2 / beta^2) is already
        // about exp(-65), so the vectors left out do not show at 1e-8.
        Pme pme(48, 48, 48, 8);
        EXPECT_NEAR(pme.run(nc.cell, s, beta).energy, r.energy, 1e-8 * std::abs(r.energy));
    }
}

// One ion pair: the regular sum approaches the particle-mesh value as rsum_tol shrinks.
TEST(RecipReg, IonPairConvergesWithTolerance) {
    const Cell cell({16.0, 0, 0, 0, 16.0, 0, 0, 0, 16.0});
    System s;
    s.crd = {1.0, 2.0, 3.0, 4.5, 2.5, 1.0};
    s.charge = {18.2223, -18.2223};
    Pme pme(64, 64, 64, 10);
    const double e_pme = pme.run(cell, s, beta).energy;
    // Starts huge so that the first error passes; after that each error must be smaller than the
    // one before.
    double last = 1e300;
    for (double tol : {1e-3, 1e-5, 1e-8}) {
        SCOPED_TRACE("rsum_tol " + std::to_string(tol));
        double maxexp = 0;
        {
            Unit_capture log(6);
            // A smaller tolerance gives a larger sphere: 1e-3 gives a radius near 0.24, which in
            // this 16 A cell reaches index 3 along an axis.
            ewald::find_maxexp(beta, tol, maxexp);
        }
        const double err = std::abs(regular(cell, s, maxexp).energy - e_pme);
        EXPECT_LT(err, last);
        last = err;
    }
    EXPECT_LT(last, 1e-7 * std::abs(e_pme));
}

TEST(RecipReg, ForcesAndVirialAreEnergyDerivatives) {
    const double h = 1e-5;
    for (const auto& nc : cells) {
        SCOPED_TRACE(nc.name);
        System s = random_system(nc.cell, 8, 13);
        const double maxexp = 0.6;
        // The cut-off sum still has exact derivatives, because moving atoms leaves the set of
        // vectors unchanged.
        const Reg_result r = regular(nc.cell, s, maxexp);
        for (int i = 0; i < 3 * s.natom(); ++i) {
            const double x = s.crd[i];
            s.crd[i] = x + h;
            const double ep = regular(nc.cell, s, maxexp).energy;
            s.crd[i] = x - h;
            const double em = regular(nc.cell, s, maxexp).energy;
            // Put back from the saved value, as subtracting the step would let rounding build up
            // over the loop.
            s.crd[i] = x;
            EXPECT_NEAR(r.frc[i], -(ep - em) / (2 * h), 1e-7 * max_abs(r.frc)) << i;
        }
        // Strain keeps fractional coordinates and the integer vectors; use fixed limits so the
        // set of vectors does not change with the cell.
        const auto mlim = limits_for(nc.cell, maxexp);
        // The fractional coordinates come from the unstrained cell whatever cell is passed, so the
        // atoms follow the strain. The radius 10.0 is far above 0.6, which leaves mlim alone to
        // choose the vectors.
        const auto energy_at = [&](const Cell& c) {
            double e;
            std::array<double, 9> v;
            std::vector<double> f(s.crd.size());
            const auto frac = fractional(nc.cell, s.crd);
            ewald::recip_reg(s.natom(), s.charge.data(), e, v.data(), mlim.data(), c.volume,
                             c.recip.data(), f.data(), frac.data(), beta, 10.0, 0, 1);
            return std::make_pair(e, v);
        };
        // The virial is taken from this box sum and not from r, whose sphere holds fewer vectors
        // than the strained energies use.
        const auto [e0, vir] = energy_at(nc.cell);
        for (int b = 0; b < 3; ++b)
            for (int a = 0; a < 3; ++a) {
                std::array<double, 9> eps{};
                eps[a + 3 * b] = 1e-6;
                const double ep = energy_at(nc.cell.strained(eps)).first;
                eps[a + 3 * b] = -1e-6;
                const double em = energy_at(nc.cell.strained(eps)).first;
                // The sign is plus here: the virial is the energy's slope under strain, while
                // forces are minus a slope.
                EXPECT_NEAR(vir[a + 3 * b], (ep - em) / 2e-6, 1e-6 * std::abs(e0)) << a << b;
            }
    }
}

TEST(RecipRegDipole, ZeroDipolesAndDerivatives) {
    const Cell cell = triclinic();
    System s = random_system(cell, 8, 17);
    const double maxexp = 0.6;
    const std::vector<double> none(s.crd.size(), 0.0);
    const Reg_result q = regular(cell, s, maxexp);
    // Passing zeros rather than no pointer sends the same system through the dipole routine.
    const Reg_result d0 = regular(cell, s, maxexp, &none);
    EXPECT_NEAR(d0.energy, q.energy, 1e-13 * std::abs(q.energy));
    for (std::size_t i = 0; i < q.frc.size(); ++i) {
        EXPECT_NEAR(d0.frc[i], q.frc[i], 1e-12 * max_abs(q.frc));
        // Without dipoles the force is the charge times the field.
        EXPECT_NEAR(d0.field[i] * s.charge[i / 3], q.frc[i], 1e-12 * max_abs(q.frc));
    }
    // With dipoles: forces are -dE/dr and the field is -dE/dmu.
    std::vector<double> mu(s.crd.size());
    // Fixed, uneven dipoles of both signs, at most 0.3 per component, keep the test repeatable.
    for (std::size_t i = 0; i < mu.size(); ++i)
        mu[i] = 0.3 * std::sin(1.7 * i + 0.2);
    const Reg_result d = regular(cell, s, maxexp, &mu);
    const double h = 1e-5;
    for (std::size_t i = 0; i < mu.size(); ++i) {
        const double x = s.crd[i], m = mu[i];
        s.crd[i] = x + h;
        const double ep = regular(cell, s, maxexp, &mu).energy;
        s.crd[i] = x - h;
        const double em = regular(cell, s, maxexp, &mu).energy;
        s.crd[i] = x;
        EXPECT_NEAR(d.frc[i], -(ep - em) / (2 * h), 1e-7 * max_abs(d.frc)) << "force " << i;
        // The energy is quadratic in the dipoles, so this central difference has only rounding
        // error.
        mu[i] = m + h;
        const double fp = regular(cell, s, maxexp, &mu).energy;
        mu[i] = m - h;
        const double fm = regular(cell, s, maxexp, &mu).energy;
        mu[i] = m;
        EXPECT_NEAR(d.field[i], -(fp - fm) / (2 * h), 1e-7 * max_abs(d.field)) << "field " << i;
    }
}

// Rows are shared out by number: the tasks' shares add up to the whole sum.
TEST(RecipReg, TaskSharesAddUp) {
    const Cell cell = orthorhombic();
    const System s = random_system(cell, 6, 8);
    const auto mlim = limits_for(cell, 0.6);
    const auto frac = fractional(cell, s.crd);
    double whole, part, total = 0;
    std::array<double, 9> v;
    std::vector<double> f(s.crd.size());
    ewald::recip_reg(s.natom(), s.charge.data(), whole, v.data(), mlim.data(), cell.volume,
                     cell.recip.data(), f.data(), frac.data(), beta, 0.6, 0, 1);
    // Each call overwrites part, so the shares are added up here. The virial and forces are only
    // scratch space in this test.
    for (int task = 0; task < 3; ++task) {
        ewald::recip_reg(s.natom(), s.charge.data(), part, v.data(), mlim.data(), cell.volume,
                         cell.recip.data(), f.data(), frac.data(), beta, 0.6, task, 3);
        total += part;
    }
    EXPECT_NEAR(total, whole, 1e-12 * std::abs(whole));
}

TEST(RecipReg, SwitchedOffTouchesNothing) {
    const Cell cell = orthorhombic();
    const System s = random_system(cell, 4, 1);
    const auto frac = fractional(cell, s.crd);
    // Nonzero limits, so that there would be vectors to sum if the switch were on.
    const int mlim[3] = {2, 2, 2};
    // Every output starts from a nonzero value of its own, so clearing it would show as well as
    // adding to it.
    double e = 5;
    std::array<double, 9> v{};
    v.fill(3);
    std::vector<double> f(s.crd.size(), 2.0), field(s.crd.size(), 4.0), mu(s.crd.size(), 0.1);
    flocntrl.term_recip = 0;
    ewald::recip_reg(s.natom(), s.charge.data(), e, v.data(), mlim, cell.volume, cell.recip.data(),
                     f.data(), frac.data(), beta, 0.6, 0, 1);
    ewald::recip_reg_dipole(s.natom(), s.charge.data(), e, v.data(), mlim, cell.volume,
                            cell.recip.data(), f.data(), frac.data(), beta, 0.6, mu.data(),
                            field.data(), 0, 1);
    // The switch is global, so it is turned on again for the tests that run later in this process.
    flocntrl.term_recip = 1;
    EXPECT_EQ(e, 5);
    EXPECT_EQ(v[4], 3);
    EXPECT_EQ(f, std::vector<double>(s.crd.size(), 2.0));
    EXPECT_EQ(field, std::vector<double>(s.crd.size(), 4.0));
}

TEST(MaxexpSetUp, FindMaxexpReachesTheTolerance) {
    Unit_capture log(6);
    for (double tol : {1e-4, 5e-5, 1e-8}) {
        double maxexp = 0;
        ewald::find_maxexp(beta, tol, maxexp);
        // The equation find_maxexp solves for x; putting its answer back in must return the
        // tolerance.
        const auto term = [&](double x) {
            return 2 * beta * ewald::fasterfc(std::numbers::pi * x / beta) * ewald::inv_sqrt_pi;
        };
        EXPECT_NEAR(term(maxexp), tol, 1e-10 * tol) << tol;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the numbers printed after it are left open.
    EXPECT_EQ(log.text().rfind(" ewaldcof,rtol = ", 0), 0u) << log.text();
}

// A cubic cell of 8 A with maxexp 0.375 has the vectors (3, 0, 0) and its images exactly on the
// sphere: get_mlim counts them (123 lattice points with |m| <= 3), the sum leaves them out.
TEST(MaxexpSetUp, LimitsCountTheSphereAndTheSumExcludesItsSurface) {
    const Cell cell({8.0, 0, 0, 0, 8.0, 0, 0, 0, 8.0});
    const double widths[3] = {8, 8, 8};
    int mlim[3] = {};
    Unit_capture log(6);
    // Thirty of the 123 points have length exactly 3: six like (3, 0, 0) and twenty-four like (2,
    // 2, 1).
    ewald::get_mlim(0.375, mlim, 0.5, widths, cell.recip.data());
    EXPECT_EQ(log.text(),
              " number of reciprocal vecs =        123\n mlim1,2,3 =      3     3     3\n");
    double maxexp = 0;
    ewald::maxexp_from_mlim(maxexp, mlim, cell.recip.data());
    // Exact equality is fair: 3 times 1/8 is 0.375, and these values have exact binary forms. The
    // same exactness puts the surface vectors right on the radius.
    EXPECT_EQ(maxexp, 0.375);

    System s;
    s.crd = {1.0, 2.0, 3.0, 5.0, 4.0, 7.5};
    s.charge = {10.0, -10.0};
    const auto frac = fractional(cell, s.crd);
    double e;
    std::array<double, 9> v;
    std::vector<double> f(6);
    ewald::recip_reg(2, s.charge.data(), e, v.data(), mlim, cell.volume, cell.recip.data(),
                     f.data(), frac.data(), beta, maxexp, 0, 1);
    const Result strict = brute_force_ewald(cell, s, beta, 0.375);
    // Widening the radius by one part in 1e12 takes in the surface vectors and no others.
    const Result wider = brute_force_ewald(cell, s, beta, 0.375 * (1 + 1e-12));
    EXPECT_NEAR(e, strict.energy, 1e-13 * std::abs(e));
    // Shows that the surface vectors carry visible energy; without this, the match with the strict
    // sum would not prove that they are left out.
    EXPECT_GT(std::abs(wider.energy - strict.energy), 1e-8 * std::abs(e));
}

} // namespace
} // namespace kestro::pme_test
