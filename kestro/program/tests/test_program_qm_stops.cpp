// The engine program stopped by SEBOMD or by the NDDO QM/MM engine: the reason reaches standard
// error, not only the run log, and the status is not 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/api/tests/api_systems.h"
#include "kestro/program/tests/program_process.h"
#include "lib/tests/temp_files.h"

namespace {

using kestro::testing::slurp;
using kestro::testing::spit;

// Runs the engine as a child process, so that its exit status and standard error can be checked as
// a user would meet them. Each case writes md.in into the test's folder, starts the program there
// on the ala2_gas system, waits for it to end and searches the captured standard error. The &cntrl
// part is the same for all cases, so the QM groups appended to it alone decide which stop is
// reached.
class ProgramQmStops : public kestro::testing::Temp_dir_test {};

TEST_F(ProgramQmStops, ReasonReachesStandardError) {
    struct Case {
        const char* name;
        std::string groups;              // after &cntrl
        std::vector<std::string> reason; // each on standard error
    };
    const std::string sebomd = " &qmmm qm_theory = 'SEBOMD' /\n";
    // The odd counts come from the charge alone: 58 valence electrons less charge 1 give 57, and
    // the NDDO region's 30 less qmcharge 1 give 29. A dpmax of 0.0 leaves the SCF no tolerance to
    // meet, so it runs to its 1000 iterations.
    const Case cases[] = {
        {"SEBOMD, odd electron count",
         sebomd + " &sebomd charge = 1 /\n",
         {" ODD NUMBER OF ELECTRONS IS NOT ALLOWED FOR A CLOSED-SHELL CALCULATION",
          " -- electron count 57 (valence electrons less the net charge 1, option charge of "
          "&sebomd), orbital count 52",
          "Error during SEBOMD calculation"}},
        {"SEBOMD, SCF without convergence",
         sebomd + " &sebomd dpmax = 0.0, fullscf = 1 /\n",
         {" no convergence in scf calculation", " -- after 1000 iterations",
          "Error during SEBOMD calculation",
          " -- the SCF found no energy for the atoms' positions of this step: check the "
          "coordinates"}},
        {"SEBOMD, unknown correction",
         sebomd + " &sebomd modif = 'pif2' /\n",
         {"ERROR: modif keyword 'pif2' IS NOT RECOGNIZED"}},
        {"NDDO engine, odd electron count",
         " &qmmm qmmask = ':2', qm_theory = 'PM3', qmcharge = 1 /\n",
         {"QMMM: System specified with odd number of electrons (   29)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(path("md.in"), "dipeptide\n &cntrl imin = 1, maxcyc = 1, ntb = 0, cut = 999.0, ntpr = "
                            "1, ifqnt = 1 /\n" +
                                c.groups);
        const pid_t pid = kestro::testing::start_program(
            dir.string(),
            {"-O", "-i", "md.in", "-o", "md.out", "-p", kestro::testing::topology_of("ala2_gas"),
             "-c", kestro::testing::system_dir("ala2_gas") + "/system.crd", "-r", "md.rst"});
        const kestro::testing::Ended end = kestro::testing::wait_for(pid);
        EXPECT_TRUE(end.exited);
        // The status must be exactly 1; another non-zero status fails the case too.
        EXPECT_EQ(end.status, 1);
        const std::string err = slurp(path("stderr"));
        // Fragments are searched one by one, so neither their order nor the text between them is
        // fixed.
        for (const std::string& line : c.reason)
            EXPECT_NE(err.find(line), std::string::npos) << line << "\nstandard error:\n" << err;
    }
}

} // namespace
