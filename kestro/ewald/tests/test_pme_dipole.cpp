// The dipole particle-mesh sum against the charge mesh sum (zero dipoles), the regular Ewald sum
// with dipoles over explicit wave vectors, and finite differences of its own energy.
#include "kestro/ewald/ew_dipole_recip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kestro/core/ew_cntrl.h"
#include "kestro/core/run_options.h"
#include "kestro/ewald/recip_reg.h"
#include "kestro/ewald/tests/ewald_fixture.h"
#include "kestro/output/debug_options.h"

namespace kestro::ew_dipole_recip {
namespace {

using pme_test::Cell;
using pme_test::Pme;
using pme_test::System;

// Holds the outputs of one dipole mesh evaluation. The energy, virial and frcx start at zero here;
// frc and field stay empty until run gives them three components per atom.
struct Dip_result {
    double energy = 0;
    std::array<double, 9> virial{};
    std::vector<double> frc, field;
    std::array<double, 3> frcx{};
};

// Evaluates the dipole sum into a new, zeroed result, so no output of an earlier call carries
// over. The Pme is a non-const reference because its ws member is handed to the sum as work
// storage.
Dip_result run(Pme& pme, const Cell& cell, const System& s, const std::vector<double>& mu,
               double beta) {
    Dip_result r;
    r.frc.assign(s.crd.size(), 0.0);
    r.field.assign(s.crd.size(), 0.0);
    pme_dipole_recip_sum(s.natom(), s.crd.data(), s.charge.data(), mu.data(), cell.recip.data(),
                         cell.volume, beta, pme.grid(), pme.ws, r.energy, r.virial.data(),
                         r.frc.data(), r.field.data(), r.frcx.data());
    return r;
}

// Bounds each component, not the length: with size 8 a dipole can be up to 8*sqrt(3), about 13.9,
// long. The seed fixes the draw, so a failing case can be repeated.
std::vector<double> random_dipoles(int natom, unsigned seed, double size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-size, size);
    std::vector<double> mu(3 * natom);
    for (double& m : mu)
        m = u(rng);
    return mu;
}

// Returns 0 for an empty vector. The tests scale their tolerances by this value because a single
// force or field component may lie close to zero.
double largest(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// The order matters: later tests pick a cell by index, 0 for orthorhombic and 1 for triclinic.
const struct Named {
    const char* name;
    Cell cell;
} cells[] = {{"orthorhombic", pme_test::orthorhombic()}, {"triclinic", pme_test::triclinic()}};

TEST(PmeDipole, ZeroDipolesEqualTheChargeSum) {
    for (const auto& [name, cell] : cells) {
        const System s = pme_test::random_system(cell, 40, 7);
        // Three different grid sizes make a mix-up of the axes visible in the comparison.
        Pme pme(24, 25, 27, 6);
        const auto ref = pme.run(cell, s, 0.35, false);
        const Dip_result r = run(pme, cell, s, std::vector<double>(s.crd.size(), 0.0), 0.35);
        EXPECT_NEAR(r.energy, ref.energy, 1e-12 * std::abs(ref.energy)) << name;
        // The tolerance is relative to the energy, since off-diagonal virial components may be
        // close to zero.
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(r.virial[k], ref.virial[k], 1e-12 * std::abs(ref.energy)) << name << k;
        const double fmax = largest(ref.frc);
        for (std::size_t k = 0; k < r.frc.size(); ++k) {
            EXPECT_NEAR(r.frc[k], ref.frc[k], 1e-12 * fmax) << name << k;
            // Without dipoles the force on an atom is its charge times the field there. Index k /
            // 3 is the atom: k = 7 is the y component of atom 2, counted from 0.
            EXPECT_NEAR(r.field[k] * s.charge[k / 3], r.frc[k], 1e-12 * fmax) << name << k;
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r.frcx[c], ref.frcx[c], 1e-12 * fmax) << name;
    }
}

TEST(PmeDipole, FineGridEqualsTheRegularEwaldSum) {
    const double beta = 0.3;
    for (const auto& [name, cell] : cells) {
        const System s = pme_test::random_system(cell, 24, 11);
        const auto mu = random_dipoles(s.natom(), 5, 8.0);
        Pme pme(64, 72, 72, 10);
        const Dip_result r = run(pme, cell, s, mu, beta);

        const double maxexp = 1.6;
        int mlimit[3];
        // A wave vector of length m has an index of at most m times the cell edge along each
        // direction, so rounding up covers the whole sphere: an edge of 20 gives 32. At m = 1.6
        // and beta 0.3 the Ewald factor exp(-(pi*m/beta)^2) is about exp(-281), far below the
        // tolerances used here.
        for (int d = 0; d < 3; ++d)
            mlimit[d] = static_cast<int>(
                std::ceil(maxexp * std::hypot(cell.ucell[3 * d], cell.ucell[3 * d + 1],
                                              cell.ucell[3 * d + 2])));
        // The regular sum takes fractional coordinates, while the mesh sum takes the Cartesian
        // ones.
        const auto frac = pme_test::fractional(cell, s.crd);
        double energy = 0;
        std::array<double, 9> virial{};
        std::vector<double> frc(s.crd.size(), 0.0), field(s.crd.size(), 0.0);
        ewald::recip_reg_dipole(s.natom(), s.charge.data(), energy, virial.data(), mlimit,
                                cell.volume, cell.recip.data(), frc.data(), frac.data(), beta,
                                maxexp, mu.data(), field.data(), 0, 1);
        // The mesh interpolates, so agreement is limited by grid spacing and spline order, and the
        // bounds are looser than the 1e-12 used between the two mesh sums.
        EXPECT_NEAR(r.energy, energy, 1e-8 * std::abs(energy)) << name;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(r.virial[k], virial[k], 1e-8 * std::abs(energy)) << name << k;
        const double fmax = largest(frc), emax = largest(field);
        for (std::size_t k = 0; k < frc.size(); ++k) {
            EXPECT_NEAR(r.frc[k], frc[k], 1e-7 * fmax) << name << k;
            EXPECT_NEAR(r.field[k], field[k], 1e-7 * emax) << name << k;
        }
    }
}

// The mesh energy is a quadratic form of charges and dipoles on the grid, so its field and
// forces are its exact derivatives: dE/dmu = -E and dE/dr = -F.
TEST(PmeDipole, FieldAndForcesAreDerivativesOfTheEnergy) {
    const Cell& cell = cells[1].cell;
    const System s = pme_test::random_system(cell, 12, 3);
    const auto mu = random_dipoles(s.natom(), 9, 6.0);
    // A coarse grid is enough, because the derivatives are compared with the mesh's own energy and
    // not with a converged sum.
    Pme pme(20, 20, 20, 6);
    const Dip_result r = run(pme, cell, s, mu, 0.35);
    // The energy is quadratic in the dipoles, so the central difference has only rounding error
    // there; for coordinates its error also has a term in h squared.
    const double h = 1e-4;
    for (int k = 0; k < 3 * s.natom(); ++k) {
        auto up = mu, down = mu;
        up[k] += h;
        down[k] -= h;
        const double dE =
            (run(pme, cell, s, up, 0.35).energy - run(pme, cell, s, down, 0.35).energy) / (2 * h);
        EXPECT_NEAR(dE, -r.field[k], 1e-6 * largest(r.field)) << "dipole " << k;
        System a = s, b = s;
        a.crd[k] += h;
        b.crd[k] -= h;
        const double dr =
            (run(pme, cell, a, mu, 0.35).energy - run(pme, cell, b, mu, 0.35).energy) / (2 * h);
        EXPECT_NEAR(dr, -r.frc[k], 1e-6 * largest(r.frc)) << "coordinate " << k;
    }
}

TEST(PmeDipole, EngineEntryHonoursTheRecipSwitch) {
    const Cell& cell = cells[0].cell;
    const System s = pme_test::random_system(cell, 6, 2);
    const auto mu = random_dipoles(s.natom(), 1, 3.0);
    Pme pme(16, 16, 16, 4);
    // The engine entry receives no grid sizes or order as arguments, so the global settings must
    // match the 16, 16, 16 and 4 that pme was built with.
    ewald::pme_size.nfft1 = ewald::pme_size.nfft2 = ewald::pme_size.nfft3 = 16;
    ewald::pme_size.order = 4;
    const auto call = [&](double& energy, std::vector<double>& frc, std::vector<double>& field,
                          double* frcx) {
        std::array<double, 9> virial{};
        do_pmesh_dipole_kspace(s.natom(), s.crd.data(), s.charge.data(), cell.recip.data(),
                               cell.volume, 0.35, energy, frc.data(), virial.data(), mu.data(),
                               field.data(), pme.p1.data(), pme.p2.data(), pme.p3.data(),
                               pme.table.data(), frcx[0], frcx[1], frcx[2]);
    };
    // Starting at -1 shows whether the entry touched the energy at all; a start of 0 could not be
    // told from an energy that was cleared.
    double energy = -1, frcx[3] = {};
    std::vector<double> frc(s.crd.size(), 0.0), field(s.crd.size(), 0.0);
    const int saved = flocntrl.term_recip;
    flocntrl.term_recip = 0;
    call(energy, frc, field, frcx);
    EXPECT_EQ(energy, -1);
    EXPECT_EQ(largest(frc) + largest(field) + std::abs(frcx[0]), 0.0);
    flocntrl.term_recip = 1;
    call(energy, frc, field, frcx);
    flocntrl.term_recip = saved;
    // The energy still held -1 before this call, so a match with a separate run also shows that
    // the entry sets the energy and does not add to it.
    EXPECT_NEAR(energy, run(pme, cell, s, mu, 0.35).energy, 1e-12 * std::abs(energy));
    EXPECT_GT(largest(field), 0.0);
}

} // namespace
} // namespace kestro::ew_dipole_recip
