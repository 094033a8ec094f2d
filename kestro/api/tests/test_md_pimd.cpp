// Path integrals and semiclassical initial conditions through the engine program: one bead on
// one process group moves as the classical system does and reports into pimdout; an
// ilscivr run starts from the velocities of its sample file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/core/memory.h"
#include "kestro/methods/pimd_vars.h"

namespace {

using namespace kestro;
using namespace kestro::testing;
namespace mm = memory_module;

const std::string gas = "igb=6, cut=999.0, ntb=0, imin=0, ntc=1, dt=0.001, temp0=300.0, ";

class Md_pimd : public Engine_runs {};

TEST_F(Md_pimd, OneBeadMovesAsTheClassicalSystemAndReports) {
    ASSERT_EQ(run("ala2_gas", gas + "ntt=0, tempi=300.0, ig=11, nstlim=20, ntxo=2", "warm").status,
              0);
    const std::string warm = scratch_.path() + "/warm.rst";
    const std::string opts = gas + "irest=1, ntx=5, ntt=3, gamma_ln=5.0, ig=99, nscm=0, "
                                   "nstlim=30, ntpr=10, ntwx=10, ";
    const Run classical = run("ala2_gas", opts + "ipimd=0", "classical", warm);
    ASSERT_EQ(classical.status, 0) << classical.log;
    const auto x0 = netcdf_frames("classical.crd", "coordinates", 22);
    const Run pimd = run("ala2_gas", opts + "ipimd=1", "pimd", warm);
    ASSERT_EQ(pimd.status, 0) << pimd.log.substr(pimd.log.size() > 3000 ? pimd.log.size() - 3000
                                                                        : 0);
    const auto x1 = netcdf_frames("pimd.crd", "coordinates", 22);
    ASSERT_EQ(x0.size(), 3u);
    ASSERT_EQ(x1.size(), x0.size());
    for (std::size_t k = 0; k < x0.size(); ++k)
        for (std::size_t d = 0; d < x0[k].size(); ++d)
            ASSERT_NEAR(x1[k][d], x0[k][d], 1e-12 * std::max(1.0, std::abs(x0[k][d])))
                << "frame " << k << ", " << d;
    for (const char* line :
         {"THIS IS A PRIMITIVE PIMD RUN\nParameters:\n", "number of beads           =      1\n",
          "number of classical atoms =     22\n", "temperature (Kelvin)      =   300.00\n"})
        EXPECT_NE(pimd.log.find(line), std::string::npos) << line;
    const std::string report = slurp("pimdout");
    EXPECT_EQ(count(report, " NSTEP ="), 3) << report;
    // The report's potential energy is the run log's.
    const std::vector<double> log_e = values_after(pimd.log, "EPtot      = ");
    const std::vector<double> rep_e = values_after(report, "EPtot      = ");
    ASSERT_EQ(rep_e.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(rep_e[k], log_e[k]) << k;
    EXPECT_EQ(pimd_vars::ipimd, 1);
    EXPECT_TRUE(pimd_vars::real_mass.empty()); // released after the run
}

// The semiclassical start: the run's first velocities are those the sample file records, and the
// series count moves on from run to run.
TEST_F(Md_pimd, SemiclassicalRunsStartFromTheirSample) {
    const std::string opts = gas + "ntt=0, nstlim=2, ntpr=1, ntwv=-1, ntwx=1, ntxo=1, ilscivr=1, "
                                   "icorf_lsc=2, ig=5, ";
    const Run first = run("ala2_gas", opts + "tempi=0.0", "lsc");
    ASSERT_EQ(first.status, 0) << first.log.substr(first.log.size() > 3000 ? first.log.size() - 3000
                                                                           : 0);
    const std::vector<std::string> r = lines_of(slurp("LSC_rhoa.dat"));
    // The count, positions and velocities (7 lines of ten each), the masses, 66 modes.
    ASSERT_EQ(r.size(), 1u + 7 + 7 + 1 + 66);
    EXPECT_EQ(std::stoi(r[0]), 1);
    // Modes as beta hbar omega: the fastest are the C-H stretches near 3000 cm^-1 (14.4 at
    // 300 K); six are the free molecule's translations and rotations, near zero.
    std::vector<double> modes;
    for (std::size_t k = 16; k < r.size(); ++k)
        modes.push_back(std::stod(r[k]));
    EXPECT_GT(modes.back(), 13.0);
    EXPECT_LT(modes.back(), 16.5);
    int soft = 0;
    for (const double w : modes)
        soft += std::abs(w) < 0.6 ? 1 : 0;
    EXPECT_GE(soft, 6);
    const Run second = run("ala2_gas", opts + "tempi=0.0", "lsc2");
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(std::stoi(lines_of(slurp("LSC_rhoa.dat"))[0]), 2);
}

} // namespace
