/*
 * Checks the multipole integrals, the charge and dipole step, and the basis function evaluator
 * against closed forms, psi4 values and finite differences. The dipole tests mostly go through
 * scf_and_dipole, which prepares a job, runs the SCF and then calls dipole(); results are read
 * back from module-level records such as zarku_qm_struct and last_dipole(). Those records, like
 * the basis and molecule tables, are shared and overwritten by the next run, so a test copies what
 * it needs later and restores the entries it alters. Atoms and functions count from 1 in accessors
 * and messages, while the underlying vectors are indexed from 0.
 */
#include "zarku/src/subs/dipole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/gridpoints_atomic.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/optimizer_builtin.h"
#include "zarku/src/modules/tests/qm_job_support.h"
#include "zarku/src/modules/tests/unit_capture.h"
#include "zarku/src/subs/energy.h"
#include "zarku/src/subs/grid_point_values.h"
#include "zarku/src/subs/tests/scf_test_support.h"

namespace zarku {
namespace {

namespace bas = zarku_basis_module;
using zarku_calculated_module::zarku_qm_struct;

// psi4 1.3.2 (Debian), inputs in tests/data/psi4_water_sto3g.in and psi4_water_631gs.in (RHF, Cartesian d, PK
// integrals, no density fitting), values in tests/data/psi4_water_*_charges.txt. Dipoles there
// are in debye with psi4's 2.541746451895026 per e bohr.
constexpr double psi4_debye = 2.541746451895026;
// Löwdin charges depend on how each Cartesian d component is normalised (psi4 scales them all
// as xx, the engine normalises each), so only the s/p basis compares them.
struct Reference {
    const char* basis;
    // One charge per atom in input order, oxygen first. Each set sums to zero because the molecule
    // is neutral.
    double mulliken[3];
    double lowdin[3];
    // Only y is stored, since the reference geometry is expected to give no x or z component.
    double dipole_debye_y;
    bool compare_lowdin;
};
const Reference psi4_sto3g = {"STO-3G.BAS",
                              {-0.2531460524, 0.1265730262, 0.1265730262},
                              {-0.1842343201, 0.0921171601, 0.0921171601},
                              1.5339981141, true};
const Reference psi4_631gs = {"6-31GS.BAS",
                              {-0.8203861970, 0.4101930985, 0.4101930985},
                              {-0.6935754986, 0.3467877493, 0.3467877493},
                              2.3214013907, false};

// A converged RHF of the molecule, then the charges and dipole; returns the job output.
std::string scf_and_dipole(const char* basis, const std::vector<testing::Atom>& atoms, int nelec) {
    testing::prepare_job(basis, atoms, nelec);
    // Opened before getenergy, so the returned text covers the SCF output as well as the charge
    // and dipole tables.
    testing::Captured_unit out(zarku_files_module::ioutfile);
    int ierr = 0;
    getenergy(false, ierr);
    // Non-fatal checks are needed here, because GoogleTest's ASSERT macros cannot be used in a
    // function that returns a value. A failed SCF is therefore reported, but dipole() still runs.
    EXPECT_EQ(ierr, 0);
    EXPECT_TRUE(zarku_method_module::zarku_method.scfconverged);
    dipole();
    return out.text();
}

TEST(Xmoment, ClosedFormsOfSPrimitives) {
    const double a = 0.7, b = 1.3, g = a + b;
    // The three centres differ in every coordinate, so a mix-up of axes or centres changes the
    // results.
    const double A[3] = {0.1, -0.4, 0.9}, B[3] = {-0.6, 0.5, 0.2}, C[3] = {0.3, 0.2, -0.1};
    double ab2 = 0, P[3];
    // Gaussian product rule: two s primitives multiply to one Gaussian of exponent g at the
    // weighted centre P. Here Px = (0.7 * 0.1 + 1.3 * -0.6) / 2 = -0.355, and ab2 = 0.49 + 0.81 +
    // 0.49 = 1.79 sets the damping factor in s.
    for (int c = 0; c < 3; ++c) {
        ab2 += (A[c] - B[c]) * (A[c] - B[c]);
        P[c] = (a * A[c] + b * B[c]) / g;
    }
    const double s = std::pow(std::numbers::pi / g, 1.5) * std::exp(-a * b / g * ab2);
    // Fixes exponents and centres, leaving the powers on A, the powers on B and then the powers of
    // the moment about C.
    auto x = [&](int i, int j, int k, int ii, int jj, int kk, int mx, int my, int mz) {
        return xmoment(a, b, i, j, k, ii, jj, kk, mx, my, mz, A[0], A[1], A[2], B[0], B[1], B[2],
                       C[0], C[1], C[2]);
    };
    EXPECT_NEAR(x(0, 0, 0, 0, 0, 0, 0, 0, 0), s, 1e-14);
    // <s|x - Cx|s> = (Px - Cx) S; <s|(z - Cz)^2|s> = ((Pz - Cz)^2 + 1/(2g)) S.
    EXPECT_NEAR(x(0, 0, 0, 0, 0, 0, 1, 0, 0), (P[0] - C[0]) * s, 1e-14);
    // With g = 2 and Pz = 0.445 the factor is 0.545 squared plus 0.25, or 0.547025. The 1/(2g)
    // term is the spread of the product Gaussian about its own centre.
    EXPECT_NEAR(x(0, 0, 0, 0, 0, 0, 0, 0, 2), ((P[2] - C[2]) * (P[2] - C[2]) + 0.5 / g) * s, 1e-14);
    // A p function on A against s on B: <px|s> = (Px - Ax) S; and (x - Cx) = (x - Ax) + (Ax - Cx).
    EXPECT_NEAR(x(1, 0, 0, 0, 0, 0, 0, 0, 0), (P[0] - A[0]) * s, 1e-14);
    EXPECT_NEAR(x(0, 0, 0, 0, 0, 0, 0, 1, 0),
                x(0, 1, 0, 0, 0, 0, 0, 0, 0) + (A[1] - C[1]) * s, 1e-14);
    // Exchanging the primitives (and their powers) leaves every integral alone.
    const int cases[][9] = {{1, 0, 2, 0, 1, 0, 1, 0, 0}, {2, 1, 0, 1, 0, 1, 0, 1, 1},
                            {0, 0, 0, 2, 0, 1, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 2, 0, 1}};
    for (const auto& c : cases) {
        const double ab = x(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
        // Exponents, powers and centres must be swapped together; the moment powers and C belong
        // to the operator and stay in place.
        const double ba = xmoment(b, a, c[3], c[4], c[5], c[0], c[1], c[2], c[6], c[7], c[8], B[0],
                                  B[1], B[2], A[0], A[1], A[2], C[0], C[1], C[2]);
        // The tolerance is absolute for integrals below 1 and relative above, so large high-power
        // values are not held to an unreachable digit.
        EXPECT_NEAR(ab, ba, 1e-13 * std::max(1.0, std::abs(ab)));
    }
    // Same centre, odd moment of two s functions: zero by symmetry.
    EXPECT_EQ(xmoment(a, b, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0.2, 0.3, 0.4, 0.2, 0.3, 0.4, 0.2, 0.3, 0.4),
              0.0);
}

// The moment code's contracted overlap (no multipole) equals the overlap matrix the SCF uses,
// d functions included, so both see the same unit-normalised functions.
TEST(Xmoment, ContractedOverlapMatchesTheScfRecord) {
    // The SCF run fills the overlap record and the basis tables that the loops below read.
    scf_and_dipole("6-31GS.BAS", testing::asymmetric_water, 10);
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const auto& xyz = zarku_molspec_module::xyz;
    double worst = 0.0;
    for (int p = 1; p <= bas::nbasis; ++p)
        for (int q = 1; q <= bas::nbasis; ++q) {
            // basis_atom holds atom numbers from 1 and xyz is flat with three values per atom, so
            // atom 2 starts at offset 3.
            const double* A = &xyz[3 * (bas::zarku_basis.basis_atom[p - 1] - 1)];
            const double* B = &xyz[3 * (bas::zarku_basis.basis_atom[q - 1] - 1)];
            // No separate normalisation factor enters this sum, so it matches the record only if
            // dcoeff already includes it.
            double s = 0.0;
            for (int i = 1; i <= bas::ncontract[p - 1]; ++i)
                for (int j = 1; j <= bas::ncontract[q - 1]; ++j)
                    s += dcoeff(i, p) * dcoeff(j, q) *
                         xmoment(aexp(i, p), aexp(j, q), itype(1, p), itype(2, p), itype(3, p),
                                 itype(1, q), itype(2, q), itype(3, q), 0, 0, 0, A[0], A[1], A[2],
                                 B[0], B[1], B[2], 0, 0, 0);
            // Both orders of p and q are visited, so the record must give the right value on
            // either side of the diagonal. Keeping the largest deviation lets one assertion cover
            // the whole matrix.
            worst = std::max(worst, std::abs(s - zarku_qm_struct.s(p, q)));
        }
    EXPECT_LT(worst, 1e-10);
}

TEST(Dipole, WaterChargesAndDipoleAgreeWithPsi4) {
    for (const Reference* ref : {&psi4_sto3g, &psi4_631gs}) {
        SCOPED_TRACE(ref->basis);
        const std::string out = scf_and_dipole(ref->basis, testing::reference_water, 10);
        double total = 0.0;
        for (int k = 1; k <= 3; ++k) {
            EXPECT_NEAR(zarku_qm_struct.Mulliken(k), ref->mulliken[k - 1], 1e-5) << k;
            if (ref->compare_lowdin)
                EXPECT_NEAR(zarku_qm_struct.Lowdin(k), ref->lowdin[k - 1], 1e-5) << k;
            total += zarku_qm_struct.Mulliken(k);
        }
        // Ten electrons balance nuclear charges 8 + 1 + 1. The limit is tighter than for single
        // charges because this sum does not depend on psi4's convergence or printed digits.
        EXPECT_NEAR(total, 0.0, 1e-10);
        const auto& d = last_dipole();
        EXPECT_NEAR(d.mu[0], 0.0, 1e-8);
        // The computed moment is in e bohr, so the reference is divided by psi4's own factor:
        // 1.5339981141 / 2.541746 is about 0.60352. Using another debye constant would add a unit
        // mismatch to the comparison.
        EXPECT_NEAR(d.mu[1], ref->dipole_debye_y / psi4_debye, 1e-5);
        EXPECT_NEAR(d.mu[2], 0.0, 1e-8);
        EXPECT_NE(out.find("    ATOMIC CHARGES\n   ATOM          MULLIKEN            LOWDIN\n"
                           "   O        "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\n    DIPOLE (DEBYE)\n      X         Y         Z        TOTAL\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(" @ Begin Charge and Dipole Calculation"), std::string::npos);
        EXPECT_NE(out.find(" @ End Charge and Dipole Calculation"), std::string::npos);
    }
}

TEST(Dipole, PrintoutLinesOfWaterStoThreeG) {
    const std::string out = scf_and_dipole("STO-3G.BAS", testing::reference_water, 10);
    // The charges and the dipole at the printed precision (psi4: -0.2531, 0.1266; 1.5340 D at
    // psi4's factor, 1.5340 at ours too).
    EXPECT_NE(out.find("   O             -0.2531            -0.1842\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   H              0.1266             0.0921\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   TOTAL      "), std::string::npos)
        << out;
}

// A neutral molecule's dipole is the same about any origin: moving every atom changes nothing.
TEST(Dipole, NeutralMoleculeIsTranslationInvariantAndSingleAtomHasNone) {
    scf_and_dipole("6-31GS.BAS", testing::asymmetric_water, 10);
    // Taken by value, because the next run replaces the stored result and a reference would then
    // compare the new dipole with itself.
    const Dipole_result here = last_dipole();
    std::vector<testing::Atom> moved = testing::asymmetric_water;
    for (auto& a : moved) {
        a.x += 3.1;
        a.y -= 1.7;
        a.z_coord += 0.4;
    }
    scf_and_dipole("6-31GS.BAS", moved, 10);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(last_dipole().mu[c], here.mu[c], 1e-8) << c;
    // Guards against an empty test: if the x and z components vanished, their invariance would
    // show nothing.
    EXPECT_GT(std::abs(here.mu[0]) + std::abs(here.mu[2]), 1e-3);

    // A neutral neon atom placed off the origin. Its nuclear term is not zero (10 * 0.4 along x),
    // so the electronic term has to cancel it.
    scf_and_dipole("6-31GS.BAS", {{10, 0.4, -0.2, 0.7}}, 10);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(last_dipole().mu[c], 0.0, 1e-10) << c;
    EXPECT_NEAR(zarku_qm_struct.Mulliken(1), 0.0, 1e-10);
}

TEST(Dipole, JobStepReportsChargesAfterTheEnergyWhenAsked) {
    auto& job = zarku_method_module::zarku_method;
    for (bool asked : {false, true}) {
        testing::prepare_job("STO-3G.BAS", testing::reference_water, 10);
        // Set after prepare_job, so the job step sees this value whatever the setup does to the
        // flag.
        job.dipole = asked;
        testing::Captured_unit out(zarku_files_module::ioutfile);
        run_job_step();
        const std::string text = out.text();
        const auto energy = text.find("TOTAL ENERGY");
        const auto charges = text.find("ATOMIC CHARGES");
        // Fatal, because the position comparison below means nothing if the energy line was not
        // found.
        ASSERT_NE(energy, std::string::npos);
        EXPECT_EQ(charges != std::string::npos, asked);
        if (asked)
            EXPECT_GT(charges, energy);
    }
    // The flag lives in the shared job record, so it is cleared for whichever test runs next.
    job.dipole = false;
}

TEST(Dipole, ElementWithoutAMassIsRefused) {
    // A valid run comes first, so the altered atomic number is the only thing dipole() can object
    // to.
    scf_and_dipole("STO-3G.BAS", testing::reference_water, 10);
    auto& mol = zarku_molspec_module::zarku_molspec;
    mol.atomicno[1] = 84;
    const testing::Failure f = testing::failure_of([] { dipole(); });
    // Restored before the expectations. Entry 1 is the atom the message calls atom 2, a hydrogen.
    mol.atomicno[1] = 1;
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.output.find("atom 2 has atomic number 84"), std::string::npos) << f.output;
}

TEST(Dipole, BasisIndicesOutsideTheRecordAreRefused) {
    scf_and_dipole("STO-3G.BAS", testing::reference_water, 10);
    auto& b = bas::zarku_basis;
    struct Case {
        const char* name;
        // Points at the live table, so writing through it changes what dipole() reads.
        std::vector<int>* table;
        std::size_t entry;
        int value;
        const char* message;
    };
    // STO-3G water has 7 functions: 1 to 5 on oxygen, then 6 and 7 on the hydrogens. Setting
    // last_basis entry 2 to 8 thus makes atom 3 claim functions 7 to 8 of 7.
    const Case cases[] = {
        {"last function past the basis", &b.last_basis, 2, 8, "atom 3 has functions 7 to 8 of 7"},
        {"first function 0 with a last one", &b.first_basis, 1, 0, "atom 2 has functions 0 to 6"},
        {"function of atom 4", &b.basis_atom, 6, 4, "function 7 belongs to atom 4 of 3"},
        {"function of atom 0", &b.basis_atom, 0, 0, "function 1 belongs to atom 0 of 3"},
        {"too many primitives", &bas::ncontract, 0, 99, "function 1 has 99 primitives"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int kept = (*c.table)[c.entry];
        (*c.table)[c.entry] = c.value;
        // failure_of hands control back after the refusal, which lets the entry be restored before
        // the next case. Otherwise a later case could fail on an earlier case's damage.
        const testing::Failure f = testing::failure_of([] { dipole(); });
        (*c.table)[c.entry] = kept;
        EXPECT_EQ(f.status, 1);
        EXPECT_NE(f.output.find(c.message), std::string::npos) << f.output;
    }
}

// pteval sums every primitive of the function: the analytic value and gradient by hand, their
// finite differences, and zero beyond the significance radius.
TEST(Pteval, ValueGradientAndRadius) {
    testing::prepare_job("6-31GS.BAS", testing::asymmetric_water, 10);
    zarku_gridpoints_module::allocate_sigrad_phi();
    // Must follow the allocation and precede pteval, which relies on these radii for its cutoff.
    zarku_gridpoints_module::get_sigrad();
    const auto itype = bas::itype_view();
    const auto aexp = bas::aexp_view();
    const auto dcoeff = bas::dcoeff_view();
    const double pt[3] = {0.35, -0.42, 0.61};
    // Reference value with no cutoff. A zero power gives a factor of 1 even when the point is
    // level with the atom, since std::pow(0, 0) is 1.
    auto value = [&](int ib, double x, double y, double z) {
        const double* A = &zarku_molspec_module::xyz[3 * (bas::zarku_basis.basis_atom[ib - 1] - 1)];
        const double d[3] = {x - A[0], y - A[1], z - A[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        double s = 0.0;
        for (int k = 1; k <= bas::ncontract[ib - 1]; ++k)
            s += dcoeff(k, ib) * std::exp(-aexp(k, ib) * r2);
        return std::pow(d[0], itype(1, ib)) * std::pow(d[1], itype(2, ib)) *
               std::pow(d[2], itype(3, ib)) * s;
    };
    // The central difference error scales as h squared, about 1e-10, and rounding adds roughly
    // 1e-16 / h = 1e-11; both stay well below the 1e-6 tolerance.
    const double h = 1e-5;
    for (int ib = 1; ib <= bas::nbasis; ++ib) {
        double v[4];
        pteval(pt[0], pt[1], pt[2], v[0], v[1], v[2], v[3], ib);
        EXPECT_NEAR(v[0], value(ib, pt[0], pt[1], pt[2]), 1e-12) << ib;
        for (int c = 0; c < 3; ++c) {
            // Both points start afresh for each axis, so only one coordinate is displaced at a
            // time.
            double p[3] = {pt[0], pt[1], pt[2]}, m[3] = {pt[0], pt[1], pt[2]};
            p[c] += h;
            m[c] -= h;
            const double fd = (value(ib, p[0], p[1], p[2]) - value(ib, m[0], m[1], m[2])) / (2 * h);
            EXPECT_NEAR(v[c + 1], fd, 1e-6 * std::max(1.0, std::abs(fd))) << ib << " " << c;
        }
        // Far beyond every radius: exactly zero.
        pteval(pt[0] + 40.0, pt[1], pt[2], v[0], v[1], v[2], v[3], ib);
        // v still holds the nearby results, so pteval must write the zeros itself. An exponent of
        // 0.2 at distance 40 would give about exp(-320), which a double can still hold, so an
        // exact zero there comes from the cutoff and not from underflow.
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[1], 0.0);
        EXPECT_EQ(v[2], 0.0);
        EXPECT_EQ(v[3], 0.0);
    }
    zarku_gridpoints_module::deallocate_sigrad_phi();
}

} // namespace
} // namespace zarku
