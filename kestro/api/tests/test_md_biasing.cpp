// Dynamics with the biasing layer switched on and no method asked for: the same trajectory,
// restart and energies as with it off, bit for bit; the layer's report after every energy print;
// its restart hook once per restart written; and the option values and groups it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kestro/api/tests/md_run_harness.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

int restart_hooks = 0;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Biasing : public Engine_runs {
protected:
    void TearDown() override {
        nfe_kestro_hooks::abmd_on_mdwrit = nullptr;
        nfe_kestro_proxy::infe = 0;
        Engine_runs::TearDown();
    }
    const std::string options = "imin=0, nstlim=200, dt=0.001, ntt=3, gamma_ln=5.0, temp0=300.0, "
                                "tempi=300.0, ig=71277, igb=5, cut=999.0, ntb=0, ntc=1, "
                                "ntpr=50, ntwr=50, ntwx=20, ntwe=10, ioutfm=0";
};

TEST_F(Biasing, TheLayerWithoutMethodsLeavesTheRunUnchanged) {
    const Run off = run("ala2_gas", options + ", infe=0", "off");
    ASSERT_EQ(off.status, 0) << off.log;
    nfe_kestro_hooks::abmd_on_mdwrit = [] { ++restart_hooks; };
    restart_hooks = 0;
    const Run on = run("ala2_gas", options + ", infe=1", "on");
    ASSERT_EQ(on.status, 0) << on.log;
    for (const char* ext : {".rst", ".crd", ".en"}) {
        SCOPED_TRACE(ext);
        const std::string a = bytes_of(std::string("off") + ext),
                          b = bytes_of(std::string("on") + ext);
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }
    EXPECT_EQ(count(off.log, "NFE"), 0);
    // The starting print and one every 50 steps; none after the averages.
    const std::string report =
        "------------------------------------------------------------------------------\n\n"
        " NFE restraints:    SMD  :    0.000    PMD  :     0.000    ABMD :     0.000\n"
        "                    BBMD :    0.000    STSM :     0.000\n" +
        std::string(79, '=') + "\n";
    EXPECT_EQ(count(on.log, report), 5) << on.log;
    EXPECT_EQ(count(on.log, " NFE restraints:"), 5);
    // The log is the other's with the reports added (and the file names and option line).
    std::string stripped = on.log;
    for (std::size_t at; (at = stripped.find(report)) != std::string::npos;)
        stripped.erase(at + 80, report.size() - 80);
    EXPECT_EQ(count(stripped, "\n"), count(off.log, "\n"));
    // Restarts at steps 50, 100, 150 and 200.
    EXPECT_EQ(restart_hooks, 4);
}

TEST_F(Biasing, RefusesOtherSwitchValuesAndMethodsNotInTheEngine) {
    const Run two = run("ala2_gas", options + ", infe=2", "two");
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.log.find("\n  IFE (  2) must be 0 or 1.\n"), std::string::npos) << two.log;
    const Run pmd = run("ala2_gas", options + ", infe=1", "pmd", "", " &pmd\n /\n");
    EXPECT_EQ(pmd.status, 1);
    EXPECT_NE(pmd.log.find(" on_kestro_init: not implemented yet: pinned MD (&pmd)"),
              std::string::npos)
        << pmd.log;
    EXPECT_EQ(pmd.log.find("NSTEP"), std::string::npos);
}

} // namespace
