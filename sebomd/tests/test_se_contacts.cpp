// Divide and conquer by residues keeps every close contact between residues: folded fragments of
// the villin headpiece (two strands held together by a side chain's hydrogen bond, a helical
// turn with a water hydrogen-bonded to a lysine) hold each pair of atoms of different residues
// within the contact radius together in a subsystem where one of them is core, and then give
// the whole-system heat and gradient at the default buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sebomd/se_gradient.h"
#include "sebomd/se_records.h"
#include "sebomd/se_subsystems.h"
#include "sebomd/tests/se_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;
using sebomd::testing::Se_system;

class Se_contacts : public ::testing::Test {
protected:
    void TearDown() override { reset_records(); }
};

using sebomd::testing::atom_distance;

// Residues 1-3 and 13-15: the N-terminal strand against the turn after the first helix, Asp 3
// and Arg 14 charged; Arg 14's guanidinium donates to Leu 1's carbonyl oxygen (1.83 Å) across
// residue centres 6.95 Å apart.
Se_system two_strands() {
    return sebomd::testing::villin_fragment({1, 2, 3, 13, 14, 15});
}
// Residues 22-26 of the second helix and a water accepting from Lys 24's NZ, whose residue
// centre lies 6.5 Å from the water.
Se_system helix_water() {
    Se_system s = sebomd::testing::villin_fragment({22, 23, 24, 25, 26});
    // Lys 24, the third residue: N H CA HA CB HB2 HB3 CG HG2 HG3 CD HD2 HD3 CE HE2 HE3 NZ HZ1..3
    const std::size_t lys = static_cast<std::size_t>(s.res_first[2] - 1);
    sebomd::testing::add_water(s, lys + 16, lys + 19);
    return s;
}

struct Fragment {
    const char* name;
    Se_system (*system)();
    std::int32_t charge;
};
const Fragment fragments[] = {
    {"two strands", two_strands, 1},
    {"helix with a water", helix_water, 1},
};

// The pairs of atoms of different residues within the contact radius that no subsystem holds
// with one of them core and the other in the core or the inner buffer, where the density
// assembly counts the pair, as (atom, atom), from 1.
std::vector<std::array<std::int32_t, 2>> uncovered_contacts(const Se_system& s) {
    const Se_subsys& ss = se_subsys;
    const std::size_t n = s.atnum.size();
    std::vector<std::int32_t> residue(n);
    for (std::size_t r = 0; r + 1 < s.res_first.size(); ++r)
        for (std::int32_t a = s.res_first[r]; a < s.res_first[r + 1]; ++a)
            residue[static_cast<std::size_t>(a - 1)] = static_cast<std::int32_t>(r);
    std::vector<char> covered(n * n, 0);
    std::vector<std::int32_t> layer(n);
    for (std::int32_t k = 1; k <= ss.subsys_count; ++k) {
        std::fill(layer.begin(), layer.end(), -1);
        for (std::int32_t e = ss.subsys_atom_start(k); e < ss.subsys_atom_start(k + 1); ++e)
            layer[static_cast<std::size_t>(ss.subsys_atom(e) - 1)] = ss.subsys_layer(e);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (layer[i] == 0 && (layer[j] == 0 || layer[j] == 1))
                    covered[i * n + j] = covered[j * n + i] = 1;
    }
    std::vector<std::array<std::int32_t, 2>> open;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (residue[i] != residue[j] && covered[i * n + j] == 0 &&
                atom_distance(s, i, j) < se_contact_radius)
                open.push_back(
                    {static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(j + 1)});
    return open;
}

// By residue centres and the bond closure alone the donor and the acceptor of each fragment's
// hydrogen bond never met in a subsystem at the default buffer; now no contact is left open, at
// any buffer.
TEST_F(Se_contacts, ResidueSubsystemsHoldEveryContact) {
    for (const Fragment& f : fragments)
        for (const auto& [d1, d2] : {std::array{6.0, 0.0}, {4.0, 0.0}, {2.0, 3.0}, {8.0, 0.0}}) {
            SCOPED_TRACE(std::string(f.name) + ", dbuff1 " + std::to_string(d1) + ", dbuff2 " +
                         std::to_string(d2));
            const Se_system s = f.system();
            Scf_options o;
            o.method = 2;
            o.dbuff1 = d1;
            o.dbuff2 = d2;
            o.charge = f.charge;
            ASSERT_TRUE(scf_setup(s, o));
            std::int32_t err = 0;
            se_setbox();
            se_gensub(err);
            ASSERT_EQ(err, 0);
            for (const auto& [a, b] : uncovered_contacts(s))
                ADD_FAILURE() << "atoms " << a << " and " << b << " ("
                              << atom_distance(s, static_cast<std::size_t>(a - 1),
                                               static_cast<std::size_t>(b - 1))
                              << " A) in no subsystem together";
        }
}

// At the default buffer residue subsystems give the whole-system heat and gradient, with the
// common Fermi level in a gap. Before the contacts were closed: the two strands -9.4 kcal/mol
// (PM3) and -5.5 (AM1) off, gradients off by 5.7 and 4.2 kcal/(mol A); the helix with its water
// +9.5 and +6.7, gradients off by 36 and 31.
TEST_F(Se_contacts, DefaultBufferGivesTheWholeSystemHeatAndGradient) {
    for (const Fragment& f : fragments)
        for (const char* hamiltonian : {"PM3", "AM1"}) {
            SCOPED_TRACE(std::string(f.name) + ", " + hamiltonian);
            const Se_system s = f.system();
            const std::size_t n3 = s.xyz.size();
            Scf_options o;
            o.hamiltonian = hamiltonian;
            o.dpmax = 1e-8;
            o.charge = f.charge;
            o.diag_routine = 3;
            ASSERT_TRUE(scf_setup(s, o));
            std::int32_t ierror = -1;
            const double whole = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            std::vector<double> gw(n3), gd(n3);
            se_gcart(gw.data());
            o.method = 2;
            ASSERT_TRUE(scf_setup(s, o));
            std::string log;
            const double dc = scf_heat(&ierror, &log);
            ASSERT_EQ(ierror, 0) << log;
            EXPECT_EQ(log.find("Fermi level"), std::string::npos) << log;
            se_gcart(gd.data());
            EXPECT_NEAR(dc, whole, 0.05);
            double worst = 0;
            for (std::size_t k = 0; k < n3; ++k)
                worst = std::max(worst, std::abs(gd[k] - gw[k]));
            EXPECT_LT(worst, 0.05);
        }
}

} // namespace
