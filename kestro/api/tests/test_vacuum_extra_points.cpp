// Four-site waters in vacuum (igb 6): the extra points sit on their frames and pass their forces
// on as on the plain nonbonded road without a box, so both roads give the same run step by step,
// minimisation, dynamics and rigid waters alike.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kestro/api/tests/md_run_harness.h"

namespace {

using namespace kestro::testing;

// The lines of a run log with the total, kinetic and potential energies.
std::string energy_lines(const std::string& log) {
    std::istringstream in(log);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind(" Etot", 0) == 0 || line.find("   NSTEP       ENERGY") == 0 ||
            (line.size() > 8 && line.rfind("      ", 0) == 0 && line.find("E+") != line.npos))
            out += line + "\n";
    return out;
}

class Vacuum_extra_points : public Engine_runs {};

TEST_F(Vacuum_extra_points, FourSiteWaterRunsAsOnThePlainRoad) {
    struct Case {
        const char* name;
        std::string options;
    };
    const Case cases[] = {
        {"minimisation", "imin=1, maxcyc=5, ntpr=1"},
        {"dynamics", "imin=0, nstlim=20, dt=0.001, ntpr=5, ntt=0, tempi=0.0"},
        {"rigid waters", "imin=0, nstlim=20, dt=0.002, ntpr=5, ntt=0, tempi=0.0, ntc=2, ntf=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run vacuum = run("water4_cluster", "ntb=0, cut=99.0, igb=6, " + c.options, "gb6");
        ASSERT_EQ(vacuum.status, 0) << vacuum.log;
        const Run plain = run("water4_cluster", "ntb=0, cut=99.0, igb=0, " + c.options, "plain");
        ASSERT_EQ(plain.status, 0) << plain.log;
        const std::string energies = energy_lines(plain.log);
        EXPECT_FALSE(energies.empty());
        EXPECT_EQ(energy_lines(vacuum.log), energies);
    }
}

} // namespace
