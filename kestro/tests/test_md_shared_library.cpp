// Dynamics run by a program linked to the shared engine library, through its exported calls only:
// the set-up, the run's settings, the engine's arrays handed to the MD loop. The dipeptide in the
// gas phase at constant energy, 500 ps of 0.5 fs steps from 300 K: the drift of the total energy
// stays below 0.002 kT per ns per degree of freedom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/api/exports.h"
#include "kestro/api/exports_lifecycle.h"
#include "kestro/api/exports_records.h"
#include "kestro/api/md_access.h"
#include "kestro/md/runmd.h"
#include "kestro/tests/gas_dipeptide.h"
#include "lib/tests/temp_files.h"
#include "lib/units.h"

namespace {

namespace api = kestro::kestro_api;
using Shared_library_md = kestro::testing::Temp_dir_test;

struct Record {
    double t, etot;
};

// Time and total energy of the energy file's L0 lines.
std::vector<Record> totals(const std::string& path) {
    std::vector<Record> r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("L0 ") || line.find("Nsteps") != std::string::npos)
            continue;
        std::istringstream s(line.substr(3));
        int nstep = 0;
        Record e{};
        s >> nstep >> e.t >> e.etot;
        r.push_back(e);
    }
    return r;
}

TEST_F(Shared_library_md, GasPhaseDipeptideKeepsItsEnergy) {
    kestro::testing::set_up_gas_dipeptide();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::int32_t natom = 22;
    std::int32_t ierr = -1;

    const int nstlim = 1000000, nscm = 1000;
    const std::string en = path("run.en");
    api::md_options("&cntrl nstlim = " + std::to_string(nstlim) +
                        ", dt = 0.0005, tempi = 300.0, ig = 71277, nscm = " + std::to_string(nscm) +
                        ", ntpr = " + std::to_string(nstlim / 4) + ", ntwe = 20, mden = '" + en +
                        "', mdinfo = '" + path("run.info") + "' /",
                    ierr);
    ASSERT_EQ(ierr, 0);
    const api::Md_arrays a = api::md_arrays();
    ASSERT_EQ(a.natom, natom);
    std::int32_t erstop = -1, qsetup = 1;
    kestro::runmd(a.xx, a.ix, a.ih, a.ipairs, a.x, a.winv, a.amass, a.f, a.v, a.vold, a.xr, a.xc,
                  a.conp, a.skip, a.nsp, a.tma, erstop, qsetup);
    api::md_close_files();
    EXPECT_EQ(erstop, 0);
    const api::Md_result done = api::md_result();
    EXPECT_NEAR(done.t, nstlim * 0.0005, 1e-6); // t summed step by step
    EXPECT_EQ(done.start_mode, 4);
    EXPECT_GT(done.average_temperature, 100.0);
    EXPECT_LT(done.average_temperature, 400.0);

    // Least-squares drift of the total energy after the first removal of the rotation.
    const std::vector<Record> e = totals(en);
    ASSERT_EQ(static_cast<int>(e.size()), nstlim / 20);
    double n = 0, st = 0, se = 0, stt = 0, ste = 0;
    for (const Record& r : e)
        if (r.t > nscm * 0.0005 + 1e-9) {
            n += 1;
            st += r.t;
            se += r.etot;
            stt += r.t * r.t;
            ste += r.t * r.etot;
        }
    const double drift = (n * ste - st * se) / (n * stt - st * st) * 1000.0; // kcal/mol/ns
    RecordProperty("drift_kcal_per_mol_ns", std::to_string(drift));
    // 0.002 kT per ns for each of the 60 degrees of freedom at 300 K.
    EXPECT_LT(std::abs(drift), 0.002 * 0.0019872 * 300.0 * 60);
    ext_kestro_cleanup_();
}

} // namespace
