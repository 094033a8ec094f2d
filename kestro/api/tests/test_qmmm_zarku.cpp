// QM/MM through the library with the in-process QM engine: the dipeptide's ACE methyl group as a
// HF/STO-3G region capped by a link atom, among the MM point charges of the rest. The forces of
// one call against central differences of the total energy over every coordinate check the QM
// gradient, the point-charge gradient and the link-atom split together. A methyl region on the
// Ewald-library road, the dipeptide placed in a cubic cell for the library's long-range terms
// while the MM terms stay those of the gas phase: each term's forces are its energy's gradient,
// so the check holds for the sum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/core/ew_cntrl.h"
#include "kestro/core/unitcell_rec.h"
#include "kestro/qmmm/qmmm_input_options.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/tests/unit_capture.h"
#include "xjq/lydmod.h"
#include "zarku/src/modules/zarku_lyd.h"

namespace kestro {
namespace {

using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;

class Qmmm_zarku : public testing::Api_test {
protected:
    void SetUp() override {
        std::filesystem::copy(std::filesystem::path(KESTRO_TEST_DATA) / "basis", "basis",
                              std::filesystem::copy_options::recursive);
        ::setenv("ZARKU_BASIS", (std::filesystem::current_path() / "basis").c_str(), 1);
    }
    void TearDown() override {
        // The job's files live in the scratch folder: the job ends before the folder goes.
        if (zarku_module::job.job_open())
            zarku_module::zarku_finalize();
        lydmod::use_lyd = false;
        ::unsetenv("ZARKU_BASIS");
        testing::Api_test::TearDown();
    }

    // The dipeptide in the gas phase with a methyl group (its carbon and three hydrogens) as the
    // HF/STO-3G region.
    void set_up_methyl_region(const char* mask) {
        x = restart_coordinates("ala2_gas");
        natom = static_cast<int>(x.size() / 3);
        kestro_api::Kestro_input in = testing::gas_input();
        in.ifqnt = 1;
        auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
        ext_qm_kestro_input_(options.get());
        options->qmmask = mask;
        options->qm_theory = "ZARKU";
        options->qmcut = qmcut;
        std::int32_t ierr = -1;
        ext_kestro_setup_(name_field(topology_of("ala2_gas")).c_str(), x.data(),
                          std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in, options.get(),
                          &ierr);
        ASSERT_EQ(ierr, 0) << log.text();
        const auto& s = qmmm_module::qmmm_struct;
        ASSERT_EQ(s.nquant, 4);
        ASSERT_EQ(s.nlink, 1);
    }

    // Largest difference between the forces f and central differences of the total energy over
    // every coordinate; scale gets the largest force.
    double central_difference_worst(const std::vector<double>& f, double& scale) {
        const testing::Force_check r = testing::full_force_check(x, testing::Energy{{}, f}, natom);
        scale = r.scale;
        RecordProperty("largest_difference", std::to_string(r.worst));
        return r.worst;
    }

    testing::Scratch_folder folder{"qmmm_zarku"};
    testing::Unit_input mdin{
        5, " &zarku method='HF', basis='STO-3G', denserms=1e-10, reuse_dmx=.false. /\n"};
    testing::Unit_capture log{6};
    std::vector<double> x;
    int natom = 0;
    double qmcut = 99;
};

TEST_F(Qmmm_zarku, MethylRegionForcesMatchCentralDifferences) {
    set_up_methyl_region("@1-4"); // of ACE
    const testing::Energy e0 = testing::energy(natom);
    // A methane-like region among charges: the HF energy of about -40 hartree.
    EXPECT_NEAR(e0.pot.scf / 627.509469433585, -39.7, 0.5) << log.text();
    double scale = 0;
    EXPECT_LT(central_difference_worst(e0.f, scale), 5e-4) << "largest force " << scale;
    EXPECT_GT(scale, 1.0);
}

TEST_F(Qmmm_zarku, MethylRegionOnTheEwaldLibraryRoadForcesMatchCentralDifferences) {
    // Alanine's side chain: its link partner CA carries a small charge, so the region's MM
    // charge is close to qmcharge 0 (the ACE methyl's carbonyl partner would fail the check).
    qmcut = 8;
    set_up_methyl_region("@11-14");
    ewald::unitcell.ucell = {30, 0, 0, 0, 30, 0, 0, 0, 30};
    ewald::pme_size.nfft1 = ewald::pme_size.nfft2 = ewald::pme_size.nfft3 = 32;
    ewald::pme_size.order = 6;
    ewald::pme_pars_real.ew_coeff = 0.35;
    lydmod::use_lyd = true;
    const testing::Energy e0 = testing::energy(natom);
    const std::string text = log.text();
    ASSERT_NE(text.find(" lyd: Charge information after modifications."), std::string::npos)
        << text;
    EXPECT_TRUE(zarku::zarku_lyd_module::zarku_lyd.enabled);
    EXPECT_NEAR(e0.pot.scf / 627.4877045781687, -39.7, 0.5) << text;
    // The near field within 8 A went to the QM engine; the QM atoms and the link partner are
    // not among it.
    EXPECT_GT(lydmod::lyd_nmm, 0);
    EXPECT_LE(lydmod::lyd_nmm, natom - 5);
    double scale = 0;
    EXPECT_LT(central_difference_worst(e0.f, scale), 5e-4) << "largest force " << scale;
    EXPECT_GT(scale, 1.0);
    ewald::unitcell = {};
    ewald::pme_size = {};
    ewald::pme_pars_real = {};
}

} // namespace
} // namespace kestro
