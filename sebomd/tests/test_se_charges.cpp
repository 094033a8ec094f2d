// Charge sets and dipole from the converged density: totals conserved, MNDO leaves the Mulliken
// charges as they are, the nitrile and amine N terms of the AM1 model recomputed here from the
// density, and water's dipole and charges against a peer program's values.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "lib/units.h"
#include "sebomd/se_charges.h"
#include "sebomd/se_pairlist.h"
#include "sebomd/se_params.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro::sebomd;
using kestro::sebomd::testing::molecule;
using kestro::sebomd::testing::molecules;
using kestro::sebomd::testing::scf_heat;
using kestro::sebomd::testing::Scf_options;
using kestro::sebomd::testing::scf_setup;
using kestro::sebomd::testing::Se_system;

// Runs real SCFs on small molecules and checks the three charge sets and the dipole derived from
// the converged density. A test picks a Hamiltonian, converge_and_charge sets up the system,
// converges it and fills the charge sets, and chg reads them back. The density, charges and
// dipoles live in global records, so the order is fixed: set-up, SCF, charges, then dipole. The
// AM1 test rebuilds set 1 from the same density through cm1a_by_hand, while the water test
// compares with values read from a data file.
class Se_charges : public ::testing::Test {
protected:
    // The records are shared by the whole process, so switches and results of one test must not
    // reach the next.
    void TearDown() override { reset_records(); }
};

// Sets count from 0 and atoms from 1. The sets lie one after another with a stride of maxatm, not
// of the atom count, so atom 3 of set 1 is at index maxatm + 2.
double chg(int set, int atom) {
    return se_xyzcrd.chgs[static_cast<std::size_t>(set * maxatm + atom - 1)];
}

// Can be called repeatedly in a loop, since scf_setup resets the records and so clears the
// previous Hamiltonian switch. The charges come last because they are built from the density the
// SCF leaves behind. The return type is void because the ASSERT macros require it.
void converge_and_charge(const Se_system& s, const Scf_options& o) {
    ASSERT_TRUE(scf_setup(s, o));
    std::int32_t err = 0;
    scf_heat(&err);
    ASSERT_EQ(err, 0);
    se_atmchg();
}

const Se_system methylamine = molecule(
    {6, 7, 1, 1, 1, 1, 1}, {0,    0,     0,     1.47,  0,   0,    -0.36, 1.03, 0,     -0.37, -0.51,
                            0.89, -0.35, -0.52, -0.88, 1.8, 0.94, 0.05,  1.79, -0.47, 0.82});
// Hydronium, net charge +1.
const Se_system hydronium =
    molecule({8, 1, 1, 1}, {0, 0, 0.1, 0.97, 0, -0.2, -0.485, 0.84, -0.2, -0.485, -0.84, -0.2});

TEST_F(Se_charges, EverySetSumsToTheNetCharge) {
    std::vector<std::pair<Se_system, int>> systems = {{hydronium, 1}, {methylamine, 0}};
    for (const auto& m : molecules())
        systems.emplace_back(molecule(m.z, m.xyz), 0);
    for (const char* h : {"MNDO", "AM1", "PM3"})
        for (const auto& [s, charge] : systems) {
            SCOPED_TRACE(std::string(h) + " atoms " + std::to_string(s.atnum.size()));
            Scf_options o;
            o.hamiltonian = h;
            o.charge = charge;
            converge_and_charge(s, o);
            double sum[3] = {0, 0, 0};
            for (int set = 0; set < 3; ++set)
                for (std::size_t a = 1; a <= s.atnum.size(); ++a)
                    sum[set] += chg(set, static_cast<int>(a));
            // The Mulliken sum is held to the net charge only loosely. The other two sets are held
            // to the Mulliken sum far more tightly, because their corrections move charge between
            // atoms and must cancel in the total.
            EXPECT_NEAR(sum[0], charge, 1e-8);
            EXPECT_NEAR(sum[1], sum[0], 1e-12);
            EXPECT_NEAR(sum[2], sum[0], 1e-12);
        }
}

TEST_F(Se_charges, MndoKeepsTheMullikenChargesInEverySet) {
    Scf_options o;
    o.hamiltonian = "MNDO";
    converge_and_charge(molecule({8, 1, 1}, {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0}), o);
    for (int a = 1; a <= 3; ++a) {
        // Exact equality is meant: with no correction applied, the values must be the same
        // numbers, not merely close.
        EXPECT_EQ(chg(1, a), chg(0, a));
        EXPECT_EQ(chg(2, a), chg(0, a));
    }
}

// The model recomputed from the density blocks: bond indices, the AM1 nitrogen switch and the
// hydrogen terms, then CM1_k = q_k + B_k dq_k - sum B_kk' dq_k'.
std::vector<double> cm1a_by_hand(int n, double* n_coefficient) {
    const auto z = [](int a) { return se_fulsys.atnum[static_cast<std::size_t>(a - 1)]; };
    // Indexed from 1 and filled with zeros, so the diagonal and pairs without a density block
    // count as no bond.
    std::vector<std::vector<double>> b(static_cast<std::size_t>(n + 1),
                                       std::vector<double>(static_cast<std::size_t>(n + 1)));
    const std::int32_t npairs = se_bpairs.pair_start(n + 1) - 1;
    for (int i = 2; i <= n; ++i)
        for (int j = 1; j < i; ++j) {
            // Stays 0 when the pair is not in the list, which marks it as having no block to read.
            std::int32_t k = 0;
            se_ijfind(npairs, i, j, k);
            if (k == 0)
                continue;
            const int ni = se_elemnt().natorb[static_cast<std::size_t>(z(i))];
            const int nj = se_elemnt().natorb[static_cast<std::size_t>(z(j))];
            double s = 0;
            // The bond index is the sum of squares over the pair's block, 4 elements for C-H and
            // 16 for C-N.
            for (int m = 0; m < ni * nj; ++m) {
                const double p =
                    se_glbmat1.pdiat[static_cast<std::size_t>(se_glbmat2.block_start(k) - 1 + m)];
                s += p * p;
            }
            b[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = s;
            b[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = s;
        }
    std::vector<double> dq(static_cast<std::size_t>(n + 1)), bk(static_cast<std::size_t>(n + 1));
    for (int k = 1; k <= n; ++k) {
        double c = 0, d = 0, t = 0;
        for (int kp = 1; kp <= n; ++kp) {
            const double bb = b[static_cast<std::size_t>(k)][static_cast<std::size_t>(kp)];
            bk[static_cast<std::size_t>(k)] += bb;
            // Each bond of a hydrogen to N or O adds in proportion to its index: 0.9 to a nitrogen
            // gives 0.0765.
            if (z(k) == 1)
                d += (z(kp) == 7 ? 0.0850 : z(kp) == 8 ? 0.1447 : 0.0) * bb;
            // A smooth switch around a C-N bond index of 2.3: an index of 3 gives almost 1, an
            // index of 1 almost 0, and 2.3 exactly one half.
            if (z(k) == 7 && z(kp) == 6)
                t += 0.5 * std::tanh(10 * (bb - 2.3)) + 0.5;
        }
        if (z(k) == 7) {
            // A triple bond (t near 1) removes the charge-scaled term and leaves the shift of
            // -0.088; a single bond (t near 0) keeps the full 0.3846.
            c = 0.3846 - 0.3846 * t;
            d += -0.088 * t;
            *n_coefficient = c;
        }
        if (z(k) == 8)
            d += -0.0283;
        dq[static_cast<std::size_t>(k)] = c * chg(0, k) + d;
    }
    std::vector<double> cm1(static_cast<std::size_t>(n + 1));
    for (int k = 1; k <= n; ++k) {
        // Since b is symmetric, what one atom gains its partner loses. With an index of 1 and dq
        // of 0.1 and 0.02, the first atom gets +0.08 and the second -0.08.
        cm1[static_cast<std::size_t>(k)] =
            chg(0, k) + bk[static_cast<std::size_t>(k)] * dq[static_cast<std::size_t>(k)];
        for (int kp = 1; kp <= n; ++kp)
            cm1[static_cast<std::size_t>(k)] -=
                b[static_cast<std::size_t>(k)][static_cast<std::size_t>(kp)] *
                dq[static_cast<std::size_t>(kp)];
    }
    return cm1;
}

TEST_F(Se_charges, NitrileAndAmineNitrogenUnderAm1) {
    struct Case {
        const char* name;
        Se_system s;
        // These bounds prove that each molecule falls on its own side of the switch: at most 0.05
        // needs t above about 0.87, at least 0.38 needs t below about 0.012.
        double coefficient_min, coefficient_max;
    };
    const Case cases[] = {
        {"nitrile", molecule({1, 6, 7}, {-1.07, 0.02, 0, 0, 0, 0, 1.16, 0, 0.01}), 0.0, 0.05},
        {"amine", methylamine, 0.38, 0.3846},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scf_options o;
        o.hamiltonian = "AM1";
        converge_and_charge(c.s, o);
        const int n = static_cast<int>(c.s.atnum.size());
        // Starts below both ranges, so the lower bound fails if no nitrogen sets it.
        double coefficient = -1;
        const std::vector<double> expect = cm1a_by_hand(n, &coefficient);
        EXPECT_GE(coefficient, c.coefficient_min);
        EXPECT_LE(coefficient, c.coefficient_max);
        for (int a = 1; a <= n; ++a)
            EXPECT_NEAR(chg(1, a), expect[static_cast<std::size_t>(a)], 1e-6) << "atom " << a;
    }
}

TEST_F(Se_charges, PairTermTable) {
    struct Case {
        bool am1;
        int zlo, zhi;
        double d, c;
    };
    // Needs no SCF. The lower atomic number comes first in every row, and pairs of like elements
    // and 1-17 must give zero for both terms.
    const Case cases[] = {
        {true, 1, 6, 0, -0.020},    {false, 1, 7, 0, 0.274},
        {true, 6, 7, 0.086, 0.008}, {false, 7, 8, -0.043, -0.030},
        {true, 1, 17, 0, 0},        {true, 6, 6, 0, 0},
        {true, 7, 7, 0, 0},         {false, 1, 1, 0, 0},
        {true, 15, 16, -0.080, 0},
    };
    for (const Case& c : cases) {
        const Cm2_pair p = cm2_pair(c.am1, c.zlo, c.zhi);
        EXPECT_NEAR(p.d, c.d, 1e-7) << c.zlo << "-" << c.zhi;
        EXPECT_NEAR(p.c, c.c, 1e-7) << c.zlo << "-" << c.zhi;
    }
}

TEST_F(Se_charges, WaterDipoleAndChargesMatchThePeer) {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nddo/mopac_water_dipole.txt");
    ASSERT_TRUE(in.good());
    std::map<std::string, std::vector<double>> dipole, charges;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string kind, method;
        ls >> kind >> method;
        std::vector<double> v;
        // Reads numbers until the line ends: a dipole line needs x, y, z and the size, a charge
        // line one value per atom.
        for (double x = 0; ls >> x;)
            v.push_back(x);
        (kind == "dipole" ? dipole : charges)[method] = v;
    }
    // Guards the loop below, which would pass without checking anything if the file held no
    // dipoles.
    ASSERT_EQ(dipole.size(), 3U);
    for (const auto& [method, d] : dipole) {
        SCOPED_TRACE(method);
        Scf_options o;
        o.hamiltonian = method;
        converge_and_charge(molecule({8, 1, 1}, {0, 0, 0, 0.9572, 0, 0, -0.24, 0.9266, 0}), o);
        // Changed after the set-up has run, so the SCF and the charges are repeated to make the
        // density and charges belong to this value.
        se_bohr = 0.529167;
        std::int32_t err = 0;
        scf_heat(&err);
        se_atmchg();
        se_logic.prtsub = 1;
        kestro::testing::Unit_capture out(6);
        se_dipole();
        kestro::units::flush_all();
        double total[3] = {0, 0, 0};
        // The record holds three components per atom, so the molecular dipole is the sum over
        // water's three atoms.
        for (int a = 0; a < 3; ++a)
            for (int c = 0; c < 3; ++c)
                total[c] += se_xyzcrd.dipole[static_cast<std::size_t>(3 * a + c)];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(total[c], d[static_cast<std::size_t>(c)], 0.01);
        const double size =
            std::sqrt(total[0] * total[0] + total[1] * total[1] + total[2] * total[2]);
        EXPECT_NEAR(size, d[3], 0.01);
        for (int a = 1; a <= 3; ++a)
            EXPECT_NEAR(chg(0, a), charges[method][static_cast<std::size_t>(a - 1)], 2e-5);
        // The formatted line takes 71 characters when every number fits its 12 columns, so 80
        // leaves room for the terminator.
        char expect[80];
        std::snprintf(expect, sizeof expect, " DIPOLE Total=%12.6f X=%12.6f Y=%12.6f Z=%12.6f",
                      size, total[0], total[1], total[2]);
        EXPECT_EQ(out.text(), "\n" + std::string(expect) + "\n\n");
    }
}

// No s-p term for hydrogen: the dipole of H2 is its point charges alone.
TEST_F(Se_charges, HydrogenHasNoHybridTerm) {
    Scf_options o;
    o.hamiltonian = "PM3";
    // Neither atom is at the origin and no coordinate is zero, so each component has a position
    // factor to check. The comparison allows only a few units in the last place, so an added
    // hybrid term would show.
    converge_and_charge(molecule({1, 1}, {0.3, -0.2, 0.1, 0.3, -0.2, 0.84}), o);
    se_dipole();
    for (int a = 1; a <= 2; ++a)
        for (int c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(se_xyzcrd.dipole[static_cast<std::size_t>(3 * (a - 1) + c)],
                             4.803 * chg(0, a) *
                                 se_xyzcrd.xyz[static_cast<std::size_t>(3 * (a - 1) + c)]);
}

} // namespace
