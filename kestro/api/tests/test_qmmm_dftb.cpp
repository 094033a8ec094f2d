// SCC-DFTB QM/MM through the library with hand-made Slater-Koster files for H, C, N and O: the
// dipeptide's alanine residue (two link atoms) among the MM point charges; the forces on every
// atom equal central differences of the total energy.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro {
namespace {

using Record = qmmm_module::Qmmm_input_options;

class Qmmm_dftb : public testing::Api_test {
protected:
    void TearDown() override {
        testing::Api_test::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir = testing::temp_path("dftb_ala2");
};

TEST_F(Qmmm_dftb, AlanineRegionForcesAreCentralDifferences) {
    dftb_test::write_set(dir, {1, 6, 7, 8});
    const std::vector<double> x = testing::restart_coordinates("ala2_gas");
    kestro_api::Kestro_input in = testing::gas_input();
    in.ifqnt = 1;
    auto qm = std::make_unique<Record>();
    ext_qm_kestro_input_(qm.get());
    qm->qmmask = ":2";
    qm->qm_theory = "DFTB";
    qm->dftb_slko_path = dir;
    qm->qmcut = 99;
    qm->scfconv = 1e-12;
    qm->tight_p_conv = 1;
    qm->verbosity = 0;
    std::int32_t ierr = -1;
    const double no_box[6] = {0, 0, 0, 90, 90, 90};
    ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_gas")).c_str(), x.data(),
                      no_box, &in, qm.get(), &ierr);
    ASSERT_EQ(ierr, 0);
    const int natom = 22;
    const testing::Energy e = testing::energy(natom);
    EXPECT_NE(e.pot.scf, 0.0);
    testing::expect_no_net_force(e, natom);
    const testing::Force_check r = testing::full_force_check(x, e, natom);
    RecordProperty("worst_over_largest_force", std::to_string(r.worst / r.scale));
    EXPECT_LT(r.worst, 1e-5 * r.scale);
}

// The dipeptide as the QM region in its water box under the k-vector QM Ewald sum, MM charges
// within 8 A: the forces on sampled atoms equal central differences of the total energy.
TEST_F(Qmmm_dftb, SolvatedDipeptideUnderQmEwaldForcesAreCentralDifferences) {
    dftb_test::write_set(dir, {1, 6, 7, 8});
    const std::vector<double> x = testing::restart_coordinates("ala2_water");
    const auto box = testing::restart_box("ala2_water");
    kestro_api::Kestro_input in;
    ext_pme_kestro_input_(&in);
    in.ifqnt = 1;
    auto qm = std::make_unique<Record>();
    ext_qm_kestro_input_(qm.get());
    qm->qmmask = ":1-3";
    qm->qm_theory = "DFTB";
    qm->dftb_slko_path = dir;
    qm->qmcut = 8;
    qm->qm_ewald = 1;
    qm->qm_pme = 0;
    qm->scfconv = 1e-12;
    qm->tight_p_conv = 1;
    qm->verbosity = 0;
    std::int32_t ierr = -1;
    ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_water")).c_str(), x.data(),
                      box.data(), &in, qm.get(), &ierr);
    ASSERT_EQ(ierr, 0);
    std::int32_t natom = 0;
    ext_kestro_natom_(&natom);
    ASSERT_GT(natom, 22);
    const testing::Energy e = testing::energy(natom);
    EXPECT_NE(e.pot.scf, 0.0);
    const testing::Force_check c = testing::sampled_force_check(x, e, natom);
    RecordProperty("worst_over_largest_force", std::to_string(c.worst / c.scale));
    EXPECT_LT(c.worst, 5e-5 * c.scale);
}

} // namespace
} // namespace kestro
