// Dynamics with the biasing layer switched on and no method asked for: the same trajectory,
// restart and energies as with it off, bit for bit; the layer's report after every energy print;
// and the option values it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kestro/api/tests/api_systems.h"
#include "kestro/api/tests/md_run_harness.h"
#include "kestro/sampling/nfe_kestro_hooks.h"
#include "kestro/sampling/nfe_kestro_proxy.h"

namespace {

using namespace kestro;
using namespace kestro::testing;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Biasing : public Engine_runs {
protected:
    void TearDown() override {
        nfe_kestro_hooks::on_kestro_exit();
        nfe_kestro_hooks::on_multikestro_exit();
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
}

TEST_F(Biasing, RefusesOtherSwitchValuesAndModesWrittenInSmallLetters) {
    const Run two = run("ala2_gas", options + ", infe=2", "two");
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.log.find("&cntrl: infe = 2 must be 0 or 1 (line 2"), std::string::npos) << two.log;
    // The files it reads must be there for the run to come to the mode: any readable file will
    // do.
    const std::string any = kestro::testing::topology_of("ala2_gas");
    const Run abmd = run("ala2_gas", options + ", infe=1", "abmd", "",
                         " &abmd\n mode = 'flooding', cv_file = '" + any + "', umbrella_file = '" +
                             any + "' /\n");
    EXPECT_EQ(abmd.status, 1);
    EXPECT_NE(abmd.log.find(" ** NFE-Error ** : unknown mode 'flooding'\n"), std::string::npos)
        << abmd.log;
    EXPECT_EQ(abmd.log.find("NSTEP"), std::string::npos);
}

// The end-to-end distance of the dipeptide (atoms 1 and 19) held near 4 A by a harmonic window
// that is linear beyond 1 and 20 A.
const std::string end_to_end =
    " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 19,\n"
    " anchor_position = 1.0, 4.0, 4.0, 20.0, anchor_strength = 2.0, 2.0 /\n";

TEST_F(Biasing, PinnedDistanceConservesTotalEnergyWithTheBias) {
    std::ofstream("nfe-pmd-cv") << end_to_end;
    const Run nve = run("ala2_gas",
                        "igb=6, cut=999.0, ntb=0, tempi=300.0, ig=71277, imin=0, ntc=1, "
                        "dt=0.0005, nstlim=4000, nscm=200, ntpr=1000, ntwe=2, infe=1",
                        "nve", "", " &pmd\n output_freq = 100 /\n");
    ASSERT_EQ(nve.status, 0) << nve.log;
    // The restraint works throughout (its energy is in the reports) ...
    const std::vector<double> bias = values_after(nve.log, " PMD  :");
    ASSERT_EQ(bias.size(), 5u) << nve.log;
    for (const double b : bias)
        EXPECT_GT(b, 0.1);
    // ... and the total with it is conserved within the bound of unbiased dynamics.
    std::vector<double> t, e;
    for (const Eng& r : energy_file("nve.en"))
        if (r.nstep >= 200) {
            t.push_back(r.t);
            e.push_back(r.etot);
        }
    ASSERT_EQ(e.size(), 1901u);
    const double drift = slope(t, e) * 1000.0; // kcal/mol/ns
    EXPECT_LT(std::abs(drift), 2.0) << drift;
    EXPECT_LT(rms_about_mean(e), 0.05);
    // One data line every 100 steps, from the first.
    const std::string out = bytes_of("nfe-pmd.dat");
    EXPECT_EQ(count(out, "\n"), 6 + 40) << out;
}

TEST_F(Biasing, PinnedMdRefusesWindowsOutOfOrderThroughTheProgram) {
    std::ofstream("nfe-pmd-cv") << " &colvar\n cv_type = 'DISTANCE', cv_ni = 2, cv_i = 1, 19,\n"
                                   " anchor_position = 1.0, 4.0, 3.0, 20.0 /\n";
    const Run bad = run("ala2_gas", options + ", infe=1", "bad", "", " &pmd\n /\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.log.find("\n ** NFE-Error ** : anchor_position 2 cannot be larger than "
                           "anchor_position 3\n\n"),
              std::string::npos)
        << bad.log;
    EXPECT_EQ(bad.log.find("NSTEP"), std::string::npos);
}

} // namespace
