// The SCF against the NDDO engine: with the NDDO engine's six-Gaussian overlaps handed to the
// diatomic block and its Bohr radius, the heats of seven molecules under five Hamiltonians
// agree with that engine's tightly converged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

// The NDDO engine's overlap block of two atoms of the region just set up: its resonance block
// with every resonance sum set to 2 is S itself.
void use_nddo_overlaps() {
    auto& prm = qmmm_module::qm2_params;
    for (auto* b : {&prm.beta_ss, &prm.beta_sp, &prm.beta_pp})
        for (double& v : *b)
            v = 2.0;
    set_overlap_block([](const Sto_atom& a, const Sto_atom& b, double R, std::span<double, 81> s) {
        const auto& rs = qmmm_module::qmmm_struct;
        const auto type = [&](int z) {
            const auto* begin = rs.qm_type_atomic_numbers.begin();
            return static_cast<int>(std::find(begin, begin + rs.qm_type_count, z) - begin) + 1;
        };
        std::array<double, 81> block{};
        const double rb = R * nddo_bohr;
        qm2_h1elec(qmmm_module::qm2_params, rs.qm_type_count, rb * rb, a.xyz, b.xyz, a.norbs,
                   b.norbs, block, type(a.z), type(b.z));
        for (int nu = 0; nu < b.norbs; ++nu)
            for (int mu = 0; mu < a.norbs; ++mu)
                s[static_cast<std::size_t>(9 * nu + mu)] =
                    block[static_cast<std::size_t>(9 * nu + mu)];
    });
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

} // namespace
