// The SCF against the NDDO engine: with the NDDO engine's six-Gaussian overlaps handed to the
// diatomic block and its Bohr radius, the heats of seven molecules under five Hamiltonians, ten
// waters and a trialanine agree with that engine's tightly converged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qmmm_struct.h"
#include "sebomd/se_diatomic.h"
#include "sebomd/se_records.h"
#include "sebomd/tests/se_scf_run.h"
#include "xjq/qm2_h1elec.h"
#include "xjq/tests/nddo_scf_run.h"

namespace {

using namespace kestro;
using namespace kestro::sebomd;
using sebomd::testing::molecule;
using sebomd::testing::Molecule;
using sebomd::testing::molecules;
using sebomd::testing::scf_heat;
using sebomd::testing::Scf_options;
using sebomd::testing::scf_setup;

constexpr double nddo_bohr = 1.8897259885789233; // bohr per Å of the NDDO engine

class Se_nddo_peer : public ::testing::Test {
protected:
    void TearDown() override {
        set_overlap_block({});
        reset_records();
        qmmm_test::release_region();
    }
};

// The NDDO engine's overlap block of two atoms of the region set up: its resonance block with
// every resonance sum set to 2 (use_nddo_overlaps) is S itself.
void nddo_overlap(const Sto_atom& a, const Sto_atom& b, double R, std::span<double, 81> s) {
    const auto& rs = qmmm_module::qmmm_struct;
    const auto type = [&](int z) {
        const auto* begin = rs.qm_type_atomic_numbers.begin();
        return static_cast<int>(std::find(begin, begin + rs.qm_type_count, z) - begin) + 1;
    };
    std::array<double, 81> block{};
    const double rb = R * nddo_bohr;
    qm2_h1elec(qmmm_module::qm2_params, rs.qm_type_count, rb * rb, a.xyz, b.xyz, a.norbs, b.norbs,
               block, type(a.z), type(b.z));
    for (int nu = 0; nu < b.norbs; ++nu)
        for (int mu = 0; mu < a.norbs; ++mu)
            s[static_cast<std::size_t>(9 * nu + mu)] = block[static_cast<std::size_t>(9 * nu + mu)];
}

// SEBOMD's diatomic blocks from the NDDO engine's overlaps.
void use_nddo_overlaps() {
    auto& prm = qmmm_module::qm2_params;
    for (auto* b : {&prm.beta_ss, &prm.beta_sp, &prm.beta_pp})
        for (double& v : *b)
            v = 2.0;
    set_overlap_block(nddo_overlap);
}

TEST_F(Se_nddo_peer, HeatsEqualTheNddoEnginesWithItsOverlaps) {
    struct Method {
        const char* sebomd;
        const char* nddo;
    };
    const Method methods[] = {
        {"MNDO", "MNDO"}, {"AM1", "AM1"}, {"PM3", "PM3"}, {"RM1", "RM1"}, {"PM3PDDG", "PDDG-PM3"}};
    for (const Method& m : methods)
        for (const Molecule& mol : molecules()) {
            SCOPED_TRACE(std::string(m.sebomd) + " " + mol.name);
            std::string log;
            ASSERT_TRUE(qmmm_test::scf_region(mol.z, mol.xyz, m.nddo, 0, {}, &log)) << log;
            qmmm_test::tight_scf();
            const double nddo = qmmm_test::heat();
            use_nddo_overlaps();
            Scf_options o;
            o.hamiltonian = m.sebomd;
            ASSERT_TRUE(scf_setup(molecule(mol.z, mol.xyz), o));
            se_bohr = 1 / nddo_bohr;
            std::int32_t ierror = -1;
            const double heat = scf_heat(&ierror);
            ASSERT_EQ(ierror, 0);
            EXPECT_NEAR(heat, nddo, 1e-8);
            set_overlap_block({});
            qmmm_test::release_region();
        }
}

// The peer program's heats of the same systems (tests/data/nddo/mopac_real_sizes.txt gives its
// version and input): method and system name to heat.
std::map<std::string, double> peer_heats() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nddo/mopac_real_sizes.txt");
    std::map<std::string, double> heats;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string kind, method, system;
        double v = 0;
        if (ls >> kind >> method >> system >> v && kind == "heat")
            heats[method + " " + system] = v;
    }
    return heats;
}

// Ten waters of the water box and the trialanine: the two engines differ by their overlaps
// alone (the NDDO engine's six-Gaussian fits against exact Slater overlaps); with the peer
// program's Bohr radius SEBOMD's heat is the peer's, which integrates Slater overlaps too.
TEST_F(Se_nddo_peer, RealSizesDifferByTheOverlapExpansionAlone) {
    const std::map<std::string, double> peer = peer_heats();
    ASSERT_EQ(peer.size(), 4u);
    const std::pair<const char*, qm_systems::Atoms> systems[] = {
        {"water10", qm_systems::box_water_cluster(10)}, {"trialanine", qm_systems::trialanine()}};
    for (const auto& [name, atoms] : systems)
        for (const char* method : {"PM3", "AM1"}) {
            SCOPED_TRACE(std::string(method) + " " + name);
            const sebomd::testing::Se_system sys = sebomd::testing::from_atoms(atoms);
            std::string log;
            ASSERT_TRUE(qmmm_test::scf_region(atoms.z, atoms.xyz, method, 0, {}, &log)) << log;
            qmmm_test::tight_scf();
            const double nddo = qmmm_test::heat();
            Scf_options o;
            o.hamiltonian = method;
            use_nddo_overlaps();
            ASSERT_TRUE(scf_setup(sys, o));
            EXPECT_NEAR(scf_heat(), nddo, 1e-6);
            set_overlap_block({});
            ASSERT_TRUE(scf_setup(sys, o));
            se_bohr = 0.529167;
            // Beyond water the peer's overlap rule for nearly equal exponents differs a little
            // (the SCF tests take it apart).
            EXPECT_NEAR(scf_heat(), peer.at(std::string(method) + " " + name),
                        std::string(name) == "water10" ? 1e-4 : 0.005);
            qmmm_test::release_region();
        }
}

} // namespace
