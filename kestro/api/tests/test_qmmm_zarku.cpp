// QM/MM through the library with the in-process QM engine: the dipeptide's ACE methyl group as a
// HF/STO-3G region capped by a link atom, among the MM point charges of the rest. The forces of
// one call against central differences of the total energy over every coordinate check the QM
// gradient, the point-charge gradient and the link-atom split together.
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
#include "kestro/qmmm/qmmm_input_options.h"
#include "kestro/qmmm/qmmm_module.h"
#include "kestro/qmmm/zarku_module.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

using testing::name_field;
using testing::restart_coordinates;
using testing::topology_of;

class Qmmm_zarku : public testing::Api_test {};

TEST_F(Qmmm_zarku, MethylRegionForcesMatchCentralDifferences) {
    testing::Scratch_folder folder("qmmm_zarku");
    std::filesystem::copy(std::filesystem::path(KESTRO_TEST_DATA) / "basis", "basis",
                          std::filesystem::copy_options::recursive);
    ::setenv("ZARKU_BASIS", (std::filesystem::current_path() / "basis").c_str(), 1);
    testing::Unit_input mdin(
        5, " &zarku method='HF', basis='STO-3G', denserms=1e-10, reuse_dmx=.false. /\n");
    testing::Unit_capture log(6);

    std::vector<double> x = restart_coordinates("ala2_gas");
    const int natom = static_cast<int>(x.size() / 3);
    kestro_api::Kestro_input in = testing::gas_input();
    in.ifqnt = 1;
    auto options = std::make_unique<qmmm_module::Qmmm_input_options>();
    ext_qm_kestro_input_(options.get());
    options->qmmask = "@1-4";
    options->qm_theory = "ZARKU";
    options->qmcut = 99;
    std::int32_t ierr = -1;
    ext_kestro_setup_(name_field(topology_of("ala2_gas")).c_str(), x.data(),
                      std::array<double, 6>{0, 0, 0, 90, 90, 90}.data(), &in, options.get(),
                      &ierr);
    ASSERT_EQ(ierr, 0) << log.text();
    const auto& s = qmmm_module::qmmm_struct;
    ASSERT_EQ(s.nquant, 4);
    ASSERT_EQ(s.nlink, 1);

    const testing::Energy e0 = testing::energy(natom);
    // A methane-like region among charges: the HF energy of about -40 hartree.
    EXPECT_NEAR(e0.pot.scf / 627.509469433585, -39.7, 0.5) << log.text();
    const double h = 1e-4;
    double worst = 0, scale = 0;
    for (int c = 0; c < 3 * natom; ++c) {
        std::vector<double> p = x, m = x;
        p[c] += h;
        m[c] -= h;
        ext_set_positions_(p.data());
        const double ep = testing::energy(natom).pot.tot;
        ext_set_positions_(m.data());
        const double em = testing::energy(natom).pot.tot;
        worst = std::max(worst, std::abs(-(ep - em) / (2 * h) - e0.f[c]));
        scale = std::max(scale, std::abs(e0.f[c]));
    }
    RecordProperty("largest_difference", std::to_string(worst));
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(worst, 5e-4) << "largest force " << scale;
    // The job's files live in the scratch folder: the job ends before the folder goes.
    zarku_module::zarku_finalize();
    ::unsetenv("ZARKU_BASIS");
}

} // namespace
} // namespace kestro
