// Mulliken charges and the QM dipole of hand-made densities, orbitals and coordinates against
// their closed forms, and the charge table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qm2_struct.h"
#include "kestro/qmmm/qmmm_nml.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "lib/tests/unit_capture.h"
#include "xjq/qm2_mulliken.h"
#include "xjq/tests/record_fill.h"

namespace kestro {
namespace {

using qmmm_module::qm2_params;
using qmmm_module::qm2_struct;
using qmmm_module::qmmm_struct;

using qmmm_test::fill;

// Water-like region: O with s, px, py, pz (orbitals 1-4), two H (5, 6); 2 doubly occupied MOs.
constexpr int norbs = 6;
constexpr double dd_oxygen = 0.35; // s-p separation (bohr)

void water(std::vector<std::int32_t> orbitals = {4, 1, 1}) {
    const int n = static_cast<int>(orbitals.size());
    std::vector<std::int32_t> range;
    int next = 1;
    for (const int k : orbitals) {
        range.push_back(next);
        range.push_back(next + k - 1);
        next += k;
    }
    const int nb = next - 1;
    fill(qm2_params.atom_norbs, orbitals);
    fill(qm2_params.atom_orb_range, range);
    std::vector<double> core(static_cast<std::size_t>(n), 1.0);
    core[0] = 6;
    fill(qm2_params.atom_core_chg, core);
    std::vector<double> mp(static_cast<std::size_t>(6 * n), 0.0);
    mp[0] = dd_oxygen;
    fill(qm2_params.atom_multipole, mp);
    std::vector<std::int32_t> diag;
    for (int k = 1; k <= nb; ++k)
        diag.push_back(k * (k + 1) / 2);
    fill(qm2_params.tri_diag, diag);
    qm2_struct.norbs = nb;
    qmmm_struct.nquant_plus_nlink = n;
    qmmm_module::qmmm_nml.qmtheory = {};
}

TEST(Qm2CalcMulliken, CoreChargeLessTheDiagonalPopulation) {
    water();
    // Packed density with its diagonal at k(k+1)/2; off-diagonal entries must not count.
    std::vector<double> p(norbs * (norbs + 1) / 2, 0.37);
    const double diag[norbs] = {1.8, 1.5, 1.6, 1.7, 0.6, 0.8};
    for (int k = 1; k <= norbs; ++k)
        p[static_cast<std::size_t>(k * (k + 1) / 2 - 1)] = diag[k - 1];
    fill(qm2_struct.density_matrix, p);
    const double expect[3] = {6 - (1.8 + 1.5 + 1.6 + 1.7), 1 - 0.6, 1 - 0.8};
    for (int i = 1; i <= 3; ++i) {
        double q = 99;
        qm2_calc_mulliken(i, q);
        EXPECT_NEAR(q, expect[i - 1], 1e-15) << i;
    }
}

std::string dipole_lines(double x, double y, double z) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "  QM DIPOLE %9.3f%9.3f%9.3f%9.3f\n", x, y, z,
                  std::sqrt(x * x + y * y + z * z));
    return std::string(" ") + "          " + "       X    " + "    Y    " + "    Z    " +
           " TOTAL  \n" + buf;
}

std::string dipole_of(const std::vector<double>& coords) {
    testing::Unit_capture log(6);
    qm2_calc_dipole(coords);
    return log.text();
}

// Two closed-shell MOs over the six orbitals, column by column.
void orbitals() {
    fill(qm2_struct.mo_coefficients,
         std::vector<double>{0.8, 0.3,  -0.2, 0.1, 0.3, 0.2,                    // MO 1
                             0.1, -0.5, 0.4,  0.6, 0.2, -0.3,                   // MO 2
                             0.5, 0.5,  0.5,  0.5, 0.5, 0.5,                    // MO 3, empty
                             0,   0,    0,    0,   0,   0,    0, 0, 0, 0, 0, 0, // MOs 4, 5
                             0,   0,    0,    0,   0,   0});
    qm2_struct.closed_count = 2;
}

TEST(Qm2CalcDipole, ChargesAndSpPolarisationInClosedForm) {
    water();
    orbitals();
    const std::vector<double> q = {-0.6, 0.25, 0.35};
    fill(qm2_struct.scf_mchg, q);
    const std::vector<double> r = {0.1, 0.2, -0.3, 0.96, 0.0, 0.1, -0.24, 0.93, 0.0};
    // T_c = 2 sum_m C(s, m) C(p_c, m) over the two occupied MOs.
    const double t[3] = {2 * (0.8 * 0.3 + 0.1 * -0.5), 2 * (0.8 * -0.2 + 0.1 * 0.4),
                         2 * (0.8 * 0.1 + 0.1 * 0.6)};
    double mu[3];
    for (int c = 0; c < 3; ++c) {
        mu[c] = -dd_oxygen * 5.0834945371894236 * t[c];
        for (int i = 0; i < 3; ++i)
            mu[c] += 4.80320586986292 * q[static_cast<std::size_t>(i)] *
                     r[static_cast<std::size_t>(3 * i + c)];
    }
    EXPECT_EQ(dipole_of(r), dipole_lines(mu[0], mu[1], mu[2]));

    // A neutral region keeps its dipole when moved rigidly.
    std::vector<double> moved = r;
    for (std::size_t k = 0; k < moved.size(); ++k)
        moved[k] += k % 3 == 0 ? 12.5 : k % 3 == 1 ? -3.25 : 7.0;
    EXPECT_EQ(dipole_of(moved), dipole_of(r));

    // SCC-DFTB: charges only, also with an atom of nine orbitals.
    qmmm_module::qmmm_nml.qmtheory.DFTB = 1;
    double charge_only[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
            charge_only[c] += 4.80320586986292 * q[static_cast<std::size_t>(i)] *
                              r[static_cast<std::size_t>(3 * i + c)];
    EXPECT_EQ(dipole_of(r), dipole_lines(charge_only[0], charge_only[1], charge_only[2]));
    qm2_params.atom_norbs(1) = 9;
    EXPECT_EQ(dipole_of(r), dipole_lines(charge_only[0], charge_only[1], charge_only[2]));
    // NDDO with an atom carrying d orbitals: nothing at all.
    qmmm_module::qmmm_nml.qmtheory.DFTB = 0;
    EXPECT_EQ(dipole_of(r), "");
}

TEST(Qm2CalcDipole, HydrogensAndAnEmptyRegion) {
    // Hydrogens (one orbital each) add only their charge term.
    water({1, 1});
    qm2_struct.closed_count = 1;
    fill(qm2_struct.mo_coefficients, std::vector<double>{0.7, 0.7, 0.7, -0.7});
    fill(qm2_struct.scf_mchg, std::vector<double>{0.5, -0.5});
    const std::vector<double> r = {0, 0, 0, 0.74, 0, 0};
    EXPECT_EQ(dipole_of(r), dipole_lines(-0.5 * 0.74 * 4.80320586986292, 0, 0));
    qmmm_struct.nquant_plus_nlink = 0;
    EXPECT_EQ(dipole_of({}), dipole_lines(0, 0, 0));
}

TEST(Qm2PrintCharges, MullikenTable) {
    const std::vector<double> q = {-0.8344, 0.41724, 0.41724, 0.0004};
    const std::vector<std::int32_t> z = {8, 1, 1, 17};
    testing::Unit_capture log(6);
    qm2_print_charges(1250, 0, 4, q, z);
    EXPECT_EQ(log.text(), "    Atomic Charges for Step    1250 :\n"
                          "  Atom    Element       Mulliken Charge\n"
                          "     1      O                 -0.834\n"
                          "     2      H                  0.417\n"
                          "     3      H                  0.417\n"
                          "     4      Cl                 0.000\n"
                          " Total Mulliken Charge =       0.000\n");
    // The total is the sum of the unrounded charges: 0.4175 + 0.4175 prints 0.835.
    testing::Unit_capture log2(6);
    qm2_print_charges(3, 0, 2, std::vector<double>{0.4175, 0.4175},
                      std::vector<std::int32_t>{1, 1});
    EXPECT_NE(log2.text().find(" Total Mulliken Charge =       0.835\n"), std::string::npos);
}

} // namespace
} // namespace kestro
