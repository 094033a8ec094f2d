// Dynamics of a QM/MM system through the engine's MD loop: the dipeptide with its alanine residue
// as an MNDO region capped by two link atoms, 400 steps of 0.5 fs at constant energy from 300 K.
// The total energy fluctuates far less than the kinetic energy and does not drift.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/md_access.h"
#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_energies.h"
#include "kestro/md/runmd.h"
#include "kestro/qmmm/qmmm_module.h"
#include "lib/tests/temp_files.h"
#include "lib/tests/unit_capture.h"

namespace kestro {
namespace {

namespace api = kestro_api;
using Qmmm_md = testing::Temp_dir_test;

// The dipeptide in vacuum with its alanine residue as the MNDO region; the set-up's flag.
std::int32_t set_up_alanine_region(std::int32_t printdipole) {
    const std::vector<double> x = testing::restart_coordinates("ala2_gas");
    api::Kestro_input in = testing::gas_input();
    in.ifqnt = 1;
    auto qm = std::make_unique<qmmm_module::Qmmm_input_options>();
    ext_qm_kestro_input_(qm.get());
    qm->qmmask = ":2";
    qm->qm_theory = "MNDO";
    qm->qmcut = 99;
    qm->scfconv = 1e-10;
    qm->tight_p_conv = 1;
    qm->verbosity = 0;
    qm->printdipole = printdipole;
    std::int32_t ierr = -1;
    const double no_box[6] = {0, 0, 0, 90, 90, 90};
    ext_kestro_setup_(testing::name_field(testing::topology_of("ala2_gas")).c_str(), x.data(),
                      no_box, &in, qm.get(), &ierr);
    return ierr;
}

TEST_F(Qmmm_md, ConstantEnergyRunKeepsTheTotal) {
    ASSERT_EQ(set_up_alanine_region(0), 0);
    const testing::Md_energies e = testing::constant_energy_run(dir.string(), 400);
    ASSERT_GE(e.total.size(), 399u);
    const double ratio = testing::spread(e.total) / testing::spread(e.kinetic);
    RecordProperty("total_over_kinetic_fluctuation", std::to_string(ratio));
    EXPECT_LT(ratio, 0.02);
    EXPECT_LT(std::abs(testing::half_means_drift(e.total)), 0.02 * testing::spread(e.kinetic));
    ext_kestro_cleanup_();
}

// With printdipole the QM dipole follows each energy report of the run.
TEST_F(Qmmm_md, DipoleAtEachEnergyReport) {
    testing::Unit_capture log(6);
    ASSERT_EQ(set_up_alanine_region(1), 0) << log.text();
    std::int32_t ierr = -1;
    api::md_options("&cntrl nstlim = 6, dt = 0.0005, ntpr = 2, mdinfo = '" + path("run.info") +
                        "', restrt = '" + path("run.rst") + "' /",
                    ierr);
    ASSERT_EQ(ierr, 0);
    const std::size_t before = log.text().size();
    const api::Md_arrays a = api::md_arrays();
    std::int32_t erstop = -1, qsetup = 1;
    runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc, a.conp,
          a.skip, a.nsp, a.tma, erstop, qsetup);
    api::md_close_files();
    EXPECT_EQ(erstop, 0);
    const std::string run = log.text().substr(before);
    // Reports at steps 0, 2, 4 and 6 before the averages, each followed by the dipole.
    const std::string body = run.substr(0, run.find("A V E R A G E S"));
    std::size_t reports = 0, dipoles = 0;
    for (std::size_t p = body.find(" NSTEP ="); p != std::string::npos;
         p = body.find(" NSTEP =", p + 1))
        ++reports;
    for (std::size_t p = body.find("  QM DIPOLE "); p != std::string::npos;
         p = body.find("  QM DIPOLE ", p + 1))
        ++dipoles;
    EXPECT_EQ(reports, 4u) << body;
    EXPECT_EQ(dipoles, reports) << body;
    ext_kestro_cleanup_();
}

} // namespace
} // namespace kestro
