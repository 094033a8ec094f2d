// SCC-DFTB dispersion with hand-made element tables: the neighbour column of each atom, the pair
// combination rules, the pair energy by hand and its gradient by central differences, per-atom
// values from DISP.INP, the refusals, and the dispersion energy counted once in the SCC step.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "xjq/qm2_dftb_dispersion.h"
#include "xjq/tests/dftb_scc_region.h"
#include "xjq/tests/dftb_test_outcome.h"

namespace kestro {
namespace {

namespace m = qm2_dftb_module;
using dftb_test::Scc_setup;

// h1 by column 1.0 + 0.1 col + 0.01 z, h2 1.5 + 0.2 col, Ni0 0.8 + 0.1 z.
std::string element_line(const std::string& sym, int z) {
    std::string l = sym;
    for (int c = 0; c < 4; ++c)
        l += " " + std::to_string(1.0 + 0.1 * c + 0.01 * z);
    // The h2 values follow commas and the others blanks, so the reader must take both separators.
    // For oxygen (z = 8) the line holds h1 = 1.08, 1.18, 1.28, 1.38, h2 = 1.5, 1.7, 1.9, 2.1 and
    // Ni0 = 1.6.
    for (int c = 0; c < 4; ++c)
        l += ", " + std::to_string(1.5 + 0.2 * c);
    return l + " " + std::to_string(0.8 + 0.1 * z) + "\n";
}

// Fixture for the dispersion tests. load() only reads the element or per-atom values; a test must
// then call dispersion_params to choose columns and fill the pair tables before it uses
// dispersion_energy or dispersion_grad.
class Dftb_dispersion : public ::testing::Test {
protected:
    void load(const Scc_setup& c, const std::string& table) {
        const std::string dir = scratch.path() + "/slko";
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/DISPERSION.INP_ONCHSP") << table;
        dftb_test::prepare_scc_region(c, dir);
        qmmm_module::qmmm_nml.dftb_disper = 1;
        // The outcome is kept and not asserted here, because some tests expect the load itself to
        // be refused.
        load_result = dftb_test::run([] { qm2_dftb_load::qm2_dftb_load_params(0); });
    }
    void TearDown() override {
        qmmm_module::qmmm_nml.dftb_disper = 0;
        dftb_test::release_scc_region();
    }
    testing::Scratch_folder scratch{"dftb_disp"};
    dftb_test::Outcome load_result{};
};

// Hydrogen appears twice: the first line must win, since the second would give h1 near 2 and Ni0 =
// 10.7. The Cl line belongs to no atom of these tests and has to be skipped.
const std::string table = "Cl 9 9 9 9 9 9 9 9 9\n" + element_line("O", 8) + element_line("H", 1) +
                          element_line("C", 6) + element_line("H", 99);

TEST_F(Dftb_dispersion, NeighbourColumnsAndPairRules) {
    // C with one H at 1.1 A, an H at exactly 1.2 A from the C, an O far away.
    Scc_setup c{{6, 1, 1, 8}, {0, 0, 0, 1.1, 0, 0, 0, 1.2, 0, 5, 5, 5}};
    load(c, table);
    ASSERT_EQ(load_result.status, -1) << load_result.out;
    qm2_dftb_dispersion::dispersion_params(4, {m::izp_str.izp.data(), 4});
    auto& d = m::dispfile;
    // The column is the neighbour count plus one. Carbon has hydrogens at 1.1 and exactly 1.2 A,
    // so the limit is inclusive and it takes column 3: h1 = 1.0 + 0.2 + 0.06 = 1.26, h2 = 1.9. The
    // hydrogens are 1.63 A apart and count only the carbon; the oxygen has no neighbour.
    const int nei[4] = {3, 2, 2, 1};
    const int z[4] = {6, 1, 1, 8};
    for (int a = 1; a <= 4; ++a) {
        EXPECT_EQ(d.disp_nei(a), nei[a - 1]) << a;
        EXPECT_DOUBLE_EQ(d.disp_hh1(a), 1.0 + 0.1 * (nei[a - 1] - 1) + 0.01 * z[a - 1]) << a;
        EXPECT_DOUBLE_EQ(d.disp_hh2(a), 1.5 + 0.2 * (nei[a - 1] - 1)) << a;
        EXPECT_DOUBLE_EQ(d.disp_ni(a), 0.8 + 0.1 * z[a - 1]) << a;
    }
    // Equal atoms (the two hydrogens): C6 = 15.714 h1^2 / (2 sqrt(h1/Ni)) and R0 = h2.
    const double h1 = d.disp_hh1(2), ni = d.disp_ni(2);
    EXPECT_NEAR(m::dispertmp.disp_c6(2 + 4 * 2), 15.714 * h1 * h1 / (2 * std::sqrt(h1 / ni)),
                1e-12);
    EXPECT_NEAR(m::dispertmp.disp_r0(2 + 4 * 2), d.disp_hh2(2), 1e-15);
    // Unequal pair C-O: the combination rules.
    const double c6 =
        15.714 * d.disp_hh1(1) * d.disp_hh1(4) /
        (std::sqrt(d.disp_hh1(1) / d.disp_ni(1)) + std::sqrt(d.disp_hh1(4) / d.disp_ni(4)));
    const double h2c = d.disp_hh2(1), h2o = d.disp_hh2(4);
    // Index 1 + 4 * 3 is element (1, 4) and index 4 is element (4, 1): both triangles must be
    // filled with the same value.
    EXPECT_NEAR(m::dispertmp.disp_c6(1 + 4 * 3), c6, 1e-12);
    EXPECT_NEAR(m::dispertmp.disp_c6(4), c6, 1e-12);
    // With h2 = 1.9 for C and 1.5 for O this is 10.234 / 5.86 = 1.746, weighted towards the larger
    // radius.
    EXPECT_NEAR(m::dispertmp.disp_r0(1 + 4 * 3),
                (h2c * h2c * h2c + h2o * h2o * h2o) / (h2c * h2c + h2o * h2o), 1e-15);
    // The trace: four atom lines, two header lines, ten pair lines.
    std::ifstream chek("DISP.CHEK");
    int lines = 0;
    for (std::string l; std::getline(chek, l);)
        ++lines;
    // Ten pair lines for four atoms is 4 * 5 / 2, so each atom is also paired with itself.
    EXPECT_EQ(lines, 16);
}

TEST_F(Dftb_dispersion, PairEnergyByHandAndGradientByCentralDifferences) {
    Scc_setup c{{8, 1, 6}, {0, 0, 0, 1.9, 0.4, -0.3, -1.2, 2.1, 0.6}};
    load(c, table);
    ASSERT_EQ(load_result.status, -1) << load_result.out;
    // Fills disp_c6 and disp_r0, which both the tested routine and the hand sum below read. It is
    // not called again for the displaced geometries, so the parameters stay fixed during the
    // differences.
    qm2_dftb_dispersion::dispersion_params(3, {m::izp_str.izp.data(), 3});
    auto& x = qmmm_module::qmmm_struct.qm_positions;
    // A view of the live positions, so the displacements made below reach dispersion_energy
    // without a copy.
    const std::span<const double> xs(x.data(), 9);
    qm2_dftb_dispersion::dispersion_energy(3, xs);
    double by_hand = 0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j < i; ++j) {
            double r2 = 0;
            for (int k = 0; k < 3; ++k)
                r2 += (xs[3 * (i - 1) + k] - xs[3 * (j - 1) + k]) *
                      (xs[3 * (i - 1) + k] - xs[3 * (j - 1) + k]);
            const double r = std::sqrt(r2);
            const double r0 = m::dispertmp.disp_r0(i + 3 * (j - 1));
            const double c6 = m::dispertmp.disp_c6(i + 3 * (j - 1));
            // The damping factor goes to zero at short range and to one far away; at r = R0 it is
            // (1 - exp(-3))^4, about 0.815.
            by_hand -= c6 * std::pow(1 - std::exp(-3 * std::pow(r / r0, 7)), 4) / std::pow(r, 6);
        }
    // The hand sum is in eV; 27.21 turns it into the hartree of edisp.
    EXPECT_NEAR(m::disper.edisp, by_hand / 27.21, 1e-14);
    ASSERT_LT(m::disper.edisp, 0.0);
    std::vector<double> g(9, 0);
    // Taken at the undisplaced geometry, before the loop below starts to move coordinates.
    qm2_dftb_dispersion::dispersion_grad(3, g);
    for (int k = 0; k < 9; ++k) {
        const double x0 = x.data()[k], h = 1e-5;
        x.data()[k] = x0 + h;
        qm2_dftb_dispersion::dispersion_energy(3, xs);
        const double ep = m::disper.edisp;
        x.data()[k] = x0 - h;
        qm2_dftb_dispersion::dispersion_energy(3, xs);
        const double em = m::disper.edisp;
        x.data()[k] = x0;
        // hartree per A to hartree per bohr.
        EXPECT_NEAR(g[k], (ep - em) / (2 * h) * 0.529177249, 1e-9) << k;
    }
}

TEST_F(Dftb_dispersion, CountedOnceInTheSccEnergy) {
    Scc_setup c{{8, 1, 1}, {0, 0, 0, 0.96, 0.05, 0, -0.27, 0.91, 0.1}};
    load(c, table);
    ASSERT_EQ(load_result.status, -1) << load_result.out;
    // The run with dispersion comes first and edisp is saved at once, before the flag is cleared
    // for the second run. No reload is needed between them.
    const double with = dftb_test::scc_energy();
    const double edisp = m::disper.edisp;
    qmmm_module::qmmm_nml.dftb_disper = 0;
    const double without = dftb_test::scc_energy();
    // 627.48981 turns hartree into kcal/mol. A term added twice, or left out of the total, would
    // miss this by the whole of edisp.
    EXPECT_NEAR(with - without, edisp * 627.48981, 1e-9);
    EXPECT_LT(edisp, 0.0);
}

TEST_F(Dftb_dispersion, PerAtomValuesFromDispInp) {
    // One line per atom in atom order, holding h1, h2 and Ni; the two lines use different
    // separators on purpose of the check below on atom 2.
    std::ofstream("DISP.INP") << "1.1 1.6 0.9\n1.2, 1.7, 1.0\n";
    std::ofstream("DISP.CHEK") << "kept\n";
    Scc_setup c{{8, 1}, {0, 0, 0, 0.97, 0, 0}};
    // The element table is unreadable text, so a successful load shows that the values came from
    // DISP.INP.
    load(c, "not a table\n");
    ASSERT_EQ(load_result.status, -1) << load_result.out;
    EXPECT_NE(load_result.out.find("Parameters read from DISP.INP file:"), std::string::npos);
    qm2_dftb_dispersion::dispersion_params(2, {m::izp_str.izp.data(), 2});
    EXPECT_DOUBLE_EQ(m::dispfile.disp_hh2(2), 1.7);
    EXPECT_NEAR(m::dispertmp.disp_r0(1 + 2 * 1),
                (1.6 * 1.6 * 1.6 + 1.7 * 1.7 * 1.7) / (1.6 * 1.6 + 1.7 * 1.7), 1e-15);
    std::ifstream chek("DISP.CHEK");
    std::string first;
    std::getline(chek, first);
    // With per-atom input an existing DISP.CHEK keeps its content; no trace is written over it.
    EXPECT_EQ(first, "kept");
}

TEST_F(Dftb_dispersion, Refusals) {
    {
        // Nitrogen has no line in the table, so the refusal already comes from the load.
        Scc_setup c{{8, 1, 7}, {0, 0, 0, 0.97, 0, 0, 3, 0, 0}};
        load(c, table);
        EXPECT_EQ(load_result.status, 1);
        EXPECT_NE(load_result.out.find(" Dispersion parameters for atom N not found."),
                  std::string::npos)
            << load_result.out;
        EXPECT_NE(load_result.out.find("Missing dispersion parameter."), std::string::npos);
        dftb_test::release_scc_region();
    }
    {
        // A carbon with four hydrogens within 1.2 A.
        Scc_setup c{{6, 1, 1, 1, 1}, {0, 0, 0, 1.0, 0, 0, -1.0, 0, 0, 0, 1.0, 0, 0, -1.0, 0}};
        // Here the load succeeds and dispersion_params refuses: four neighbours would need a fifth
        // column, and the table has four. The hydrogens are at least 1.41 A apart, so they do not
        // count one another.
        load(c, table);
        ASSERT_EQ(load_result.status, -1) << load_result.out;
        const auto o = dftb_test::run([] {
            qm2_dftb_dispersion::dispersion_params(5, {m::izp_str.izp.data(), 5});
        });
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.out.find("QM atom 1 has 4 neighbours within 1.2 Angstroms;"), std::string::npos)
            << o.out;
        dftb_test::release_scc_region();
    }
    {
        // A zero parameter (h1 of column 1 of oxygen).
        Scc_setup c{{8, 1}, {0, 0, 0, 3.0, 0, 0}};
        // The atoms are 3 A apart, so oxygen has no neighbour and takes column 1, the only zero in
        // its line.
        load(c, "O 0 1 1 1 1 1 1 1 1\n" + element_line("H", 1));
        ASSERT_EQ(load_result.status, -1) << load_result.out;
        const auto o = dftb_test::run([] {
            qm2_dftb_dispersion::dispersion_params(2, {m::izp_str.izp.data(), 2});
        });
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.out.find(" WARNING: a parameter is 0.0 for atom   1"), std::string::npos)
            << o.out;
    }
}

} // namespace
} // namespace kestro
